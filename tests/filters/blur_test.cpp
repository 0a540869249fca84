/*
 * Tests the box blur and the sharpening built on it against slow reference versions and
 * hand-worked rows. Of() copies an image into a plain Pixels value, ReferencePass() sums each
 * window from scratch, and ReferenceBlur() and ReferenceSharp() are built on that pass, so library
 * output can be compared byte for byte. The remaining tests pin down window sizes, line ends,
 * rounding losses, refused input and cleanup after failed allocations.
 */
#include "filters/blur.h"
#include "support/test_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using pxtest::Dib;
using pxtest::Grey;

namespace {

// Holds its own copy of the pixels, so it stays usable after the Dib it was taken from is gone, as
// with the temporary noise image in MatchesWindowsSummedAfresh.
struct Pixels {
    int32_t w, h;
    std::vector<uint32_t> p;
    uint32_t at(int32_t x, int32_t y) const { return p[static_cast<size_t>(y) * w + x]; }
};

Pixels Of(const Dib &d) { return {d.width(), d.height(), d.pixels()}; }

// One pass of a window of `size` pixels, each window summed afresh.
Pixels ReferencePass(const Pixels &in, int32_t size, bool along_rows) {
    Pixels out = in;
    const int32_t len = along_rows ? in.w : in.h;
    // The radius is at most half the line. On a line of one pixel it is 0, so each window is the
    // pixel itself and the pass changes nothing.
    const int32_t r = std::min(size / 2, len / 2);
    for (int32_t y = 0; y < in.h; ++y) {
        for (int32_t x = 0; x < in.w; ++x) {
            const int32_t i = along_rows ? x : y;
            const int32_t a = std::max(0, i - r), b = std::min(len - 1, i + r);
            uint32_t word = 0;
            for (int c = 0; c < 4; ++c) {
                uint32_t sum = 0;
                for (int32_t t = a; t <= b; ++t)
                    sum += ((along_rows ? in.at(t, y) : in.at(x, t)) >> (8 * c)) & 0xFF;
                const uint32_t count = static_cast<uint32_t>(b - a + 1);
                // The mean is taken by a rounded-down reciprocal, not by division, and can fall
                // one short: three bytes of 255 give 765 x 21845 >> 16 = 254. The product stays
                // within 255 x 65536, so 32 bits are enough.
                word |= ((sum * (65536u / count)) >> 16) << (8 * c);
            }
            out.p[static_cast<size_t>(y) * in.w + x] = word;
        }
    }
    return out;
}

// Rows go first, then columns. Each pass rounds down, so the order is part of the expected result.
Pixels ReferenceBlur(const Pixels &in, int32_t size) {
    return ReferencePass(ReferencePass(in, size, true), size, false);
}

// The sharpening rule on colour bytes; the fourth byte is the input's.
Pixels ReferenceSharp(const Pixels &in, int32_t size) {
    Pixels b = ReferenceBlur(in, size);
    for (size_t i = 0; i < in.p.size(); ++i) {
        // Taken from the input because the blur averages the fourth byte too: three bytes of 0x5A
        // would come out as 0x59.
        uint32_t word = in.p[i] & 0xFF000000u;
        for (int c = 0; c < 3; ++c) {
            const int s = (in.p[i] >> (8 * c)) & 0xFF, m = (b.p[i] >> (8 * c)) & 0xFF;
            // This is 1.9 x source - 0.9 x blurred in integers, cut toward zero before clamping:
            // 200 against 166 gives 2306000 / 10000 = 230.
            word |= static_cast<uint32_t>(std::clamp((s * 19000 - m * 9000) / 10000, 0, 255)) << (8 * c);
        }
        b.p[i] = word;
    }
    return b;
}

// A one-row image of grey levels with the given fourth byte.
Dib Row(const std::vector<uint32_t> &levels, uint32_t fourth = 0) {
    return pxtest::MakeImage(static_cast<int32_t>(levels.size()), 1,
                             [&](int32_t x, int32_t) { return Grey(levels[x]) | (fourth << 24); });
}

std::vector<uint32_t> Blues(const Dib &d) {
    std::vector<uint32_t> out;
    for (uint32_t p : d.pixels()) out.push_back(p & 0xFF);
    return out;
}

const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

}  // namespace

TEST(GetBlurWindowSize, SizesOfTheDocumentedSigmas) {
    struct Case {
        float sigma;
        int32_t size;  // 0: refused
    };
    // The sizes follow floor(sigma x 5 + 1.5) with the lowest bit set, up to 51. Sigma 0.49 gives
    // 3.95, so 3; 0.5 gives 4, so 5; -0.2 gives just under 0.5, so 0 and then 1. Sigma 10.1 comes
    // to 52, so 53, and is refused.
    const Case cases[] = {
        {0.0f, 1},   {-0.0f, 1},  {0.1f, 3},    {0.3f, 3},   {0.49f, 3},  {0.5f, 5},    {1.0f, 7},
        {2.0f, 11},  {9.9f, 51},  {10.0f, 51},  {10.1f, 0},  {10.5f, 0},  {-0.1f, 1},   {-0.2f, 1},
        {-1.0f, 0},  {kNaN, 0},   {-kNaN, 0},   {kInf, 0},   {-kInf, 0},  {1e30f, 0},   {-1e30f, 0},
        {std::numeric_limits<float>::max(), 0}, {std::numeric_limits<float>::denorm_min(), 1},
    };
    for (const auto &c : cases) EXPECT_EQ(GetBlurWindowSize(c.sigma), c.size) << c.sigma;
    // Every reachable size is odd, and each odd size from 1 to 51 is reached.
    std::vector<int32_t> seen;
    for (int i = 0; i <= 1000; ++i) {
        const int32_t size = GetBlurWindowSize(static_cast<float>(i) / 100.0f);
        EXPECT_EQ(size % 2, 1);
        // Only changes are recorded, so a size that came back after a different one would be
        // counted twice and push the total past 26.
        if (seen.empty() || seen.back() != size) seen.push_back(size);
    }
    EXPECT_EQ(seen.size(), 26u);
    EXPECT_EQ(seen.back(), 51);
}

TEST(BlurDIB, ZeroSigmaCopiesTheWholeBlock) {
    Dib in = pxtest::Noise(5, 4, 9);
    // Header fields a fresh image would not have are carried over too.
    auto *header = static_cast<uint8_t *>(GlobalLock(in));
    // Offsets 24 and 20 in the bitmap header are the horizontal resolution and the image size.
    // Comparing bytes() rather than pixels() below brings them into the test.
    const int32_t pels = 1234, size_image = -5 * 4 * 4;
    std::memcpy(header + 24, &pels, 4);
    std::memcpy(header + 20, &size_image, 4);
    GlobalUnlock(in);
    ASSERT_TRUE(IsValidDIBHandle(in));
    Dib out(BlurDIB(in, 0.0f));
    ASSERT_TRUE(out);
    EXPECT_EQ(out.bytes(), in.bytes());
    // A sigma need not be 0 to copy: 0.04 x 5 + 1.5 = 1.7 still gives a window of one pixel.
    Dib pass(BlurDIBPass(in, 0.04f, 0));
    EXPECT_EQ(pass.bytes(), in.bytes());
}

TEST(BlurDIB, MatchesWindowsSummedAfresh) {
    struct Shape {
        int32_t w, h;
    };
    // The shapes run from single pixels and single lines, where a pass has nothing to average, to
    // 60 x 53, where even the 51-pixel window fits uncut in both directions.
    for (Shape s : {Shape{1, 1}, Shape{1, 13}, Shape{13, 1}, Shape{2, 2}, Shape{4, 5}, Shape{17, 9},
                    Shape{60, 53}, Shape{120, 3}}) {
        const Pixels in = Of(pxtest::Noise(s.w, s.h, static_cast<uint32_t>(s.w * 1000 + s.h)));
        Dib input = pxtest::MakeImage(s.w, s.h, [&](int32_t x, int32_t y) { return in.at(x, y); });
        for (float sigma : {0.1f, 0.5f, 1.0f, 2.0f, 3.3f, 5.0f, 10.0f}) {
            // Worked out here instead of calling GetBlurWindowSize, so an error there cannot
            // cancel out. The arithmetic must be in double: 3.3f lies just below 3.3, giving
            // 17.9999998 and size 17, while float would round to 18 and give 19.
            const int32_t size = static_cast<int32_t>(std::floor(sigma * 5.0 + 1.5)) | 1;
            Dib rows(BlurDIBPass(input, sigma, 1));
            Dib columns(BlurDIBPass(input, sigma, 0));
            Dib both(BlurDIB(input, sigma));
            ASSERT_TRUE(rows && columns && both);
            EXPECT_EQ(rows.pixels(), ReferencePass(in, size, true).p) << s.w << "x" << s.h << " " << sigma;
            EXPECT_EQ(columns.pixels(), ReferencePass(in, size, false).p) << s.w << "x" << s.h << " " << sigma;
            EXPECT_EQ(both.pixels(), ReferenceBlur(in, size).p) << s.w << "x" << s.h << " " << sigma;
        }
    }
}

TEST(BlurDIB, WindowsAtLineEnds) {
    // R = 1: the ends average two pixels (sum x 32768 >> 16), the rest three.
    EXPECT_EQ(Blues(Dib(BlurDIB(Row({10, 20, 40, 80}), 0.1f))), (std::vector<uint32_t>{15, 23, 46, 60}));
    // On a line of 4 the radius 3 of sigma 1 is cut to 2: position 0 averages
    // positions 0..2, positions 1 and 2 all four.
    EXPECT_EQ(Blues(Dib(BlurDIB(Row({10, 20, 40, 80}), 1.0f))), (std::vector<uint32_t>{23, 37, 37, 46}));
    // Lines of one pixel keep their values in that pass.
    Dib column = pxtest::Noise(1, 6, 2), row = pxtest::Noise(6, 1, 3);
    EXPECT_EQ(Dib(BlurDIBPass(column, 2.0f, 1)).pixels(), column.pixels());
    EXPECT_EQ(Dib(BlurDIBPass(row, 2.0f, 0)).pixels(), row.pixels());
}

TEST(BlurDIB, WhiteSquareLosesALevelPerThreePixelMean) {
    Dib white = pxtest::Uniform(6, 6, 0xFFFFFFFFu);
    Dib out(BlurDIB(white, 0.1f));
    ASSERT_TRUE(out);
    // Two-pixel means at the ends are exact, three-pixel means lose a level. The row pass leaves
    // 255 at the ends and 254 between; away from the top and bottom the column pass lowers these
    // to 254 and 253. The multiplication below repeats the level in all four bytes.
    const uint32_t edge[6] = {255, 254, 254, 254, 254, 255}, inner[6] = {254, 253, 253, 253, 253, 254};
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x)
            EXPECT_EQ(out.at(x, y), ((y == 0 || y == 5) ? edge[x] : inner[x]) * 0x01010101u) << x << "," << y;
}

TEST(BlurDIB, RefusesInvalidImagesAndSigmas) {
    Dib in = pxtest::Noise(4, 4, 1);
    auto bytes = in.bytes();
    bytes[14] = 24;  // 24 bits per pixel
    HGLOBAL bad = pxtest::RawBlock(bytes);
    // Counted after `bad` is allocated, so the later live + 1 stands for `widest` alone and any
    // block left by a refused call would show.
    const long live = px::testing::LiveBlocks();
    for (DIBHandle h : {static_cast<DIBHandle>(nullptr), static_cast<DIBHandle>(bad)}) {
        EXPECT_EQ(BlurDIB(h, 1.0f), nullptr);
        EXPECT_EQ(SharpDIB(h, 1.0f), nullptr);
        EXPECT_EQ(BlurDIBPass(h, 1.0f, 1), nullptr);
        EXPECT_EQ(BlurDIBPass(h, 1.0f, 0), nullptr);
    }
    for (float sigma : {-1.0f, 10.1f, 10.5f, kNaN, kInf, -kInf, 3e38f}) {
        EXPECT_EQ(BlurDIB(in, sigma), nullptr) << sigma;
        EXPECT_EQ(BlurDIBPass(in, sigma, 1), nullptr) << sigma;
        EXPECT_EQ(BlurDIBPass(in, sigma, 0), nullptr) << sigma;
    }
    // SharpDIB blurs at half its sigma: 20 is the widest, 20.2 beyond.
    for (float sigma : {-2.0f, 20.2f, 21.0f, kNaN, kInf}) EXPECT_EQ(SharpDIB(in, sigma), nullptr) << sigma;
    Dib widest(SharpDIB(in, 20.0f));
    EXPECT_TRUE(widest);
    EXPECT_EQ(px::testing::LiveBlocks(), live + 1);
    GlobalFree(bad);
}

TEST(SharpDIB, DocumentedRows) {
    Dib row = Row({100, 100, 200, 200, 200, 100, 100}, 0x5A);
    EXPECT_EQ(Blues(Dib(BlurDIB(row, 0.2f))), (std::vector<uint32_t>{100, 133, 166, 199, 166, 133, 100}));
    Dib sharp(SharpDIB(row, 0.4f));
    ASSERT_TRUE(sharp);
    // SharpDIB halves 0.4 to the 0.2 blurred above. At the step, 100 against 133 gives 70 and 200
    // against 166 gives 230; the middle 200 against 199 stays 200.
    const uint32_t want[7] = {100, 70, 230, 200, 230, 70, 100};
    for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(sharp.at(x, 0), Grey(want[x]) | 0x5A000000u) << x;
    // Clamping both ways: 200 against a blurred 66 is 320, 0 against 66 is
    // below 0.
    EXPECT_EQ(Blues(Dib(SharpDIB(Row({0, 0, 200, 0, 0}), 0.4f))), (std::vector<uint32_t>{0, 0, 255, 0, 0}));
}

TEST(SharpDIB, UniformGreyDoesNotStayUniform) {
    Dib grey = pxtest::Uniform(5, 5, Grey(128));
    Dib blurred(BlurDIB(grey, 1.0f)), sharp(SharpDIB(grey, 2.0f));
    ASSERT_TRUE(blurred && sharp);
    // On a line of five the radius is cut to 2, so windows hold 3, 4, 5, 4, 3 pixels. Only the
    // four-pixel mean is exact: the row pass gives 127, 128, 127, 128, 127, and the five-pixel
    // column mean at the centre takes one more. Sharpening turns that loss into a gain: 128
    // against 126 is 129.
    const uint32_t b[5] = {126, 127, 126, 127, 126}, s[5] = {129, 128, 129, 128, 129};
    for (int32_t x = 0; x < 5; ++x) {
        EXPECT_EQ(blurred.at(x, 2), Grey(b[x])) << x;
        EXPECT_EQ(sharp.at(x, 2), Grey(s[x])) << x;
    }
}

TEST(SharpDIB, MatchesTheRuleOnNoise) {
    for (float sigma : {0.2f, 0.9f, 2.0f, 7.0f, 20.0f}) {
        Dib in = pxtest::Noise(23, 17, 77);
        // SharpDIB blurs at half its sigma, so the window is that of sigma / 2: 20 gives 51, the
        // widest.
        const int32_t size = static_cast<int32_t>(std::floor(double(sigma * 0.5f) * 5.0 + 1.5)) | 1;
        Dib out(SharpDIB(in, sigma));
        ASSERT_TRUE(out);
        EXPECT_EQ(out.pixels(), ReferenceSharp(Of(in), size).p) << sigma;
    }
}

TEST(BlurDIB, EveryAllocationFailureIsClean) {
    // Including the failure of the second pass and of each pass's scratch,
    // after the first pass's image exists.
    Dib in = pxtest::Noise(9, 8, 3);
    // Sigma 0 covers the one-pixel window that copies the image, sigma 1 the seven-pixel window
    // that has to sum.
    for (float sigma : {0.0f, 1.0f}) {
        pxtest::ExpectEveryAllocationFailureIsClean([&] { return BlurDIB(in, sigma); });
        pxtest::ExpectEveryAllocationFailureIsClean([&] { return SharpDIB(in, sigma); });
        pxtest::ExpectEveryAllocationFailureIsClean([&] { return BlurDIBPass(in, sigma, 0); });
        pxtest::ExpectEveryAllocationFailureIsClean([&] { return BlurDIBPass(in, sigma, 1); });
    }
}
