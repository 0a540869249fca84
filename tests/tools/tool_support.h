// Helpers for driving the pixvane program: running it, a scratch folder, and
// pictures written and read with libpng, libjpeg and our own BMP code, apart
// from the program's.
#pragma once

#include "pixvane.h"
#include "steps.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sys/types.h>
#include <string>
#include <vector>

namespace cli {

// The steps that words name, parsed as the command parses them (each must
// parse).
std::vector<px::steps::Step> ParseSteps(const std::vector<std::string> &words);

struct Result {
    int code = -1;
    std::string out, err;
};

// Runs the program with `args`; stdin is empty, stdout and stderr are files
// (never a terminal).
Result Pixvane(const std::vector<std::string> &args);
// The same with `input` on standard input, through a pipe.
Result PixvaneWithInput(const std::vector<std::string> &args, const std::string &input);

// A run that goes on while the test watches it (and may signal it).
struct Running {
    pid_t pid = -1;
    std::string out_name, err_name;
};
// With `memory_kib`, under that limit of address space (ulimit -v); with
// `stderr_path` or `stdout_path`, that stream goes there (a terminal) instead.
Running Start(const std::vector<std::string> &args, const std::string &stdin_path = "/dev/null",
              long memory_kib = 0, const std::string &stderr_path = "", const std::string &stdout_path = "");
Result Wait(Running &run);

// A picture as files hold it: rows top first, four bytes red, green, blue,
// alpha (255 opaque).
struct Rgba {
    int32_t width = 0, height = 0;
    std::vector<uint8_t> px;
    uint8_t *at(int32_t x, int32_t y) { return &px[(static_cast<size_t>(y) * width + x) * 4]; }
    const uint8_t *at(int32_t x, int32_t y) const { return &px[(static_cast<size_t>(y) * width + x) * 4]; }
    bool operator==(const Rgba &o) const { return width == o.width && height == o.height && px == o.px; }
};

// A picture whose every pixel differs and whose corners are told apart: red
// grows to the right, green downwards, blue is a pattern; alpha 255 or
// varied.
Rgba Pattern(int32_t width, int32_t height, bool varied_alpha = false);

void WritePng(const std::string &path, const Rgba &picture, bool with_alpha);
Rgba ReadPng(const std::string &path);
void WriteJpeg(const std::string &path, const Rgba &picture, int quality = 95);
Rgba ReadJpeg(const std::string &path);
// 24- or 32-bit uncompressed, bottom-up or top-down. The fourth byte is
// written as 255 - alpha, the program's transparency.
void WriteBmp(const std::string &path, const Rgba &picture, int bits, bool top_down);
// 24- or 32-bit uncompressed; the fourth byte back to alpha as 255 - byte, or
// as it stands under a V4/V5 alpha mask.
Rgba ReadBmp(const std::string &path);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);

// The largest difference of any byte, or 255 when the sizes differ.
int MaxDifference(const Rgba &a, const Rgba &b);

// Library images: from and to the file form, row 0 the BOTTOM row, fourth
// byte 255 - alpha, as the program holds pictures.
DIBHandle ToDib(const Rgba &picture);
Rgba FromDib(DIBHandle image);

// A fresh folder per test, removed afterwards.
class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    // Names in the folder (sorted), to prove nothing else was left behind.
    std::vector<std::string> Listing(const std::string &sub = "") const;

    std::string dir_;
};

}  // namespace cli
