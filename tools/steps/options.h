// Option values in the units a user thinks in: plain and real numbers,
// #rrggbb colours, WxH sizes, X,Y positions and convolution kernels. Each
// parser gives false and a short reason for text it cannot take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace px::steps {

// How a resize treats a box of both sides, written after WxH as ImageMagick
// writes it: nothing fits inside keeping the proportions, '!' stretches to
// exactly W x H, '^' fills it (the smaller scale that covers the box).
enum class SizeFit { Inside, Exact, Fill };
// '>' resizes only a picture wider or taller than the box, '<' only one
// narrower and lower than it; otherwise the picture is left as it is.
enum class SizeOnly { Always, Shrink, Enlarge };

// A size: W x H, or one side with the other following the picture's
// proportions (0 stands for "follow"), or a percentage of the picture.
struct SizeSpec {
    int64_t width = 0;
    int64_t height = 0;
    double percent = 0;  // > 0 when given as N%
    SizeFit fit = SizeFit::Inside;
    SizeOnly only = SizeOnly::Always;
    bool Box() const { return width > 0 && height > 0; }  // both sides given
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

// A value as a message repeats it: cut to its first 60 characters, its
// length said, when longer than 80, so that a refused megabyte of someone's
// data is recognised without being printed whole; Quoted puts it in quotes.
std::string Brief(const std::string &text);
std::string Quoted(const std::string &text);

bool ParseInteger(const std::string &text, int64_t *out, std::string *why);
bool ParseReal(const std::string &text, double *out, std::string *why);
// #rrggbb or rrggbb, also #rgb; gives 0x00RRGGBB.
bool ParseColour(const std::string &text, uint32_t *rgb, std::string *why);
// WxH, Wx, xH or N%: an area, taken as written.
bool ParseSize(const std::string &text, SizeSpec *out, std::string *why);
// A size to scale to: ParseSize's words, then after WxH one of '!' or '^'
// and one of '>' or '<' (in either order), after Wx or xH only '>' or '<'.
bool ParseScale(const std::string &text, SizeSpec *out, std::string *why);
// X,Y (either may be negative).
bool ParsePoint(const std::string &text, Point *out, std::string *why);
// Rows separated by ';' or new lines, weights by ',' or blanks; '#' starts a
// comment that runs to the end of the line. At most 31 x 31.
bool ParseKernel(const std::string &text, Kernel *out, std::string *why);

// The size `wanted` asks for, applied to a picture of width x height, as an
// area: W x H as written (its fit ignored). A side that follows the
// proportions is rounded to nearest (halves up), at least 1, at most 10^12.
void ResolveSize(const SizeSpec &wanted, int64_t width, int64_t height, int64_t *out_width, int64_t *out_height);
// The size a resize to `wanted` gives a picture of width x height (both
// known), with the fit and the '>' '<' conditions; false when the picture is
// to be left as it is (the out sizes are then its own).
bool ScaledSize(const SizeSpec &wanted, int64_t width, int64_t height, int64_t *out_width, int64_t *out_height);
}  // namespace px::steps
