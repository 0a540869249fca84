// Option values in the units a user thinks in: plain and real numbers,
// #rrggbb colours, WxH sizes, X,Y positions and convolution kernels. Each
// parser gives false and a short reason for text it cannot take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A size: W x H, or one side with the other following the picture's
// proportions (0 stands for "follow"), or a percentage of the picture.
struct SizeSpec {
    int64_t width = 0;
    int64_t height = 0;
    double percent = 0;  // > 0 when given as N%
};

struct Point {
    int64_t x = 0;
    int64_t y = 0;
};

// Square kernel, weights row after row, TOP row first as the user wrote it.
struct Kernel {
    int32_t n = 0;
    std::vector<int32_t> weights;
};

bool ParseInteger(const std::string &text, int64_t *out, std::string *why);
bool ParseReal(const std::string &text, double *out, std::string *why);
// #rrggbb or rrggbb, also #rgb; gives 0x00RRGGBB.
bool ParseColour(const std::string &text, uint32_t *rgb, std::string *why);
// WxH, Wx, xH or N%.
bool ParseSize(const std::string &text, SizeSpec *out, std::string *why);
// X,Y (either may be negative).
bool ParsePoint(const std::string &text, Point *out, std::string *why);
// Rows separated by ';' or new lines, weights by ',' or blanks; '#' starts a
// comment that runs to the end of the line. At most 31 x 31.
bool ParseKernel(const std::string &text, Kernel *out, std::string *why);

// The size `wanted` asks for, applied to a picture of width x height.
void ResolveSize(const SizeSpec &wanted, int64_t width, int64_t height, int64_t *out_width, int64_t *out_height);
