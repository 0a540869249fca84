// The thumbnail step and resize --fast-decode through the program: the sizes
// they give, their quality against a full decode filtered the same way, and
// resize's bytes without the option, which stay those of a full decode.
#include "tool_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace cli {
namespace {

// Something like a photograph, the same on every run: broad shading, edges,
// fine texture in places and a little sensor noise.
Rgba PhotoLike(int32_t width, int32_t height) {
    Rgba p;
    p.width = width;
    p.height = height;
    p.px.resize(static_cast<size_t>(width) * height * 4);
    uint32_t seed = 12345;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const double u = static_cast<double>(x) / width, v = static_cast<double>(y) / height;
            seed = seed * 1664525u + 1013904223u;
            const double noise = static_cast<double>(seed >> 24) / 255.0 * 6 - 3;
            const bool disc = (u - 0.6) * (u - 0.6) + (v - 0.4) * (v - 0.4) < 0.04;
            const bool texture = u < 0.3 && v > 0.5;
            const double fine = texture ? 20 * std::sin(x * 0.9) * std::sin(y * 0.7) : 0;
            double rgb[3] = {90 + 80 * std::sin(u * 5 + v), 110 + 60 * std::cos(v * 4), 70 + 50 * std::sin(u * v * 9)};
            for (int c = 0; c < 3; ++c) {
                if (disc) rgb[c] = 230 - 40 * c;
                const double value = rgb[c] + fine + noise;
                p.at(x, y)[c] = static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, value))));
            }
            p.at(x, y)[3] = 255;
        }
    return p;
}

double Psnr(const Rgba &a, const Rgba &b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    if (a.width != b.width || a.height != b.height) return 0;
    double squares = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.px.size(); ++i) {
        if (i % 4 == 3) continue;
        const double d = static_cast<double>(a.px[i]) - b.px[i];
        squares += d * d;
        ++n;
    }
    return squares == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / squares);
}

// FNV-1a over the pixels, for pinning a result.
uint64_t Digest(const Rgba &p) {
    uint64_t h = 14695981039346656037u;
    for (const uint8_t b : p.px) h = (h ^ b) * 1099511628211u;
    return h;
}

class Thumbnail : public ProgramTest {
protected:
    Rgba Run(const std::string &in, const std::vector<std::string> &steps) {
        std::vector<std::string> args = {in};
        args.insert(args.end(), steps.begin(), steps.end());
        args.insert(args.end(), {"-o", Path("out.png"), "--overwrite"});
        const Result r = Pixvane(args);
        EXPECT_EQ(r.code, 0) << r.err;
        return ReadPng(Path("out.png"));
    }
};

TEST_F(Thumbnail, ReadReducedItStaysWithin40DbOfTheFullDecodeFiltered) {
    const std::string in = Path("photo.jpg");
    WriteJpeg(in, PhotoLike(1600, 1200), 90);
    // Boxes that read the picture at 1/2, 1/4 and 1/8, and one that reads it
    // whole.
    for (const char *box : {"400x", "200x", "100x150", "x40", "900x"}) {
        SCOPED_TRACE(box);
        const Rgba thumbnail = Run(in, {"thumbnail", box});
        const Rgba full = Run(in, {"resize", std::string(box) + ">"});
        ASSERT_EQ(thumbnail.width, full.width);
        ASSERT_EQ(thumbnail.height, full.height);
        EXPECT_GE(Psnr(thumbnail, full), 40.0);
        EXPECT_TRUE(Run(in, {"resize", std::string(box) + ">", "--fast-decode"}) == thumbnail);
    }
    EXPECT_TRUE(Run(in, {"thumbnail", "900x"}) == Run(in, {"resize", "900x>"})) << "no reduction at 1.8x";
}

TEST_F(Thumbnail, SizedAsAFullReadWouldBe) {
    struct Case {
        int32_t width, height;
        std::vector<std::string> steps;
        int32_t out_width, out_height;
    } cases[] = {
        {800, 677, {"thumbnail", "50x"}, 50, 42},  // read at 1/8: 100 x 85, which alone would give 43
        {800, 677, {"thumbnail", "50x50"}, 50, 42},
        {677, 800, {"thumbnail", "50x50"}, 42, 50},
        {800, 677, {"thumbnail", "2000x2000"}, 800, 677},
        {800, 677, {"thumbnail", "25%"}, 200, 169},
        {800, 677, {"resize", "50x60", "--pad", "--fast-decode"}, 50, 60},
        {800, 677, {"resize", "50x50^", "--crop", "--fast-decode"}, 50, 50},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.steps[0] + " " + c.steps[1]);
        WriteJpeg(Path("in.jpg"), Pattern(c.width, c.height));
        const Rgba out = Run(Path("in.jpg"), c.steps);
        EXPECT_EQ(out.width, c.out_width);
        EXPECT_EQ(out.height, c.out_height);
    }
}

TEST_F(Thumbnail, APictureInsideTheBoxKeepsItsPixels) {
    WritePng(Path("in.png"), Pattern(60, 40), false);
    EXPECT_TRUE(Run(Path("in.png"), {"thumbnail", "60x40"}) == ReadPng(Path("in.png")));
    EXPECT_TRUE(Run(Path("in.png"), {"thumbnail", "100%"}) == ReadPng(Path("in.png")));
}

// Without --fast-decode resize gives the pixels of a full decode: the same
// bytes as libjpeg's whole picture resampled by the library, pinned so that
// a change of either shows.
TEST_F(Thumbnail, ResizeWithoutTheOptionKeepsTheBytesOfAFullDecode) {
    const std::string in = Path("photo.jpg");
    WriteJpeg(in, PhotoLike(640, 480), 90);
    const Rgba got = Run(in, {"resize", "80x"});
    DIBHandle full = ToDib(ReadJpeg(in));
    ASSERT_TRUE(full);
    DIBHandle scaled = ResampleDIBFiltered(full, 80, 60, PIXVANE_FILTER_LANCZOS3, 0);
    FreeDIBHandle(full);
    ASSERT_TRUE(scaled);
    const Rgba expected = FromDib(scaled);
    FreeDIBHandle(scaled);
    EXPECT_TRUE(got == expected) << "off by " << MaxDifference(got, expected);
    EXPECT_EQ(Digest(got), 0xfaa151ae49be815du) << std::hex << Digest(got);
}

}  // namespace
}  // namespace cli
