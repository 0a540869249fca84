/*
 * Checks the rectangle test and the red-eye correction by exact numbers on small images built in
 * memory. Single colours go through RedAfter, which corrects a one-pixel image and hands back the
 * red level; the larger-image test then uses it as the reference for pixels inside a rectangle.
 * The remaining tests cover refused arguments, which must leave the image bytes as they were, and
 * sizes that do not fit in 16 bits.
 */
#include "support/test_support.h"

#include <cstdint>

using pxtest::Dib;
using pxtest::Rgb;

namespace {

// Right and bottom are exclusive in these tests, so Rect(0, 0, 1, 1) covers one pixel.
RECT Rect(LONG l, LONG t, LONG r, LONG b) { return RECT{l, t, r, b}; }

uint32_t RedAfter(uint32_t pixel) {
    Dib img = pxtest::Uniform(1, 1, pixel);
    RECT all = Rect(0, 0, 1, 1);
    EXPECT_EQ(DeRedEye(img, &all), 1);
    return (img.at(0, 0) >> 16) & 0xFF;
}

}  // namespace

TEST(IsRectInRect, InsideNonEmptyAndSharedEdges) {
    struct Case {
        RECT inner, outer;
        int32_t want;
    };
    // Shared edges count as inside, while an empty inner or reversed outer rectangle gives 0. In
    // the last case right minus left does not fit in 32 bits, so an answer worked out from widths
    // could go wrong where comparing edges does not.
    const Case cases[] = {
        {Rect(2, 2, 5, 5), Rect(0, 0, 10, 10), 1},   {Rect(0, 0, 10, 10), Rect(0, 0, 10, 10), 1},
        {Rect(8, 8, 12, 12), Rect(0, 0, 10, 10), 0}, {Rect(3, 3, 3, 5), Rect(0, 0, 10, 10), 0},
        {Rect(3, 5, 4, 5), Rect(0, 0, 10, 10), 0},   {Rect(-1, 0, 2, 2), Rect(0, 0, 10, 10), 0},
        {Rect(20, 20, 30, 30), Rect(0, 0, 10, 10), 0}, {Rect(2, 2, 5, 5), Rect(5, 5, 2, 2), 0},
        {Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), Rect(INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX), 1},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsRectInRect(&c.inner, &c.outer), c.want)
            << c.inner.left << "," << c.inner.top << "," << c.inner.right << "," << c.inner.bottom;
    RECT r = Rect(0, 0, 1, 1);
    EXPECT_EQ(IsRectInRect(nullptr, &r), 0);
    EXPECT_EQ(IsRectInRect(&r, nullptr), 0);
    EXPECT_EQ(IsRectInRect(nullptr, nullptr), 0);
}

TEST(DeRedEye, DocumentedPixels) {
    struct Case {
        uint32_t r, g, b, red;
    };
    // The last colour keeps its red of 140, while 255,0,0 loses all of it.
    const Case cases[] = {
        {200, 90, 90, 92}, {250, 100, 100, 50}, {180, 70, 60, 70}, {255, 50, 50, 136}, {255, 0, 0, 0},
        {230, 70, 60, 68}, {255, 60, 40, 56},   {200, 0, 255, 22}, {140, 110, 110, 140},
    };
    for (const auto &c : cases) EXPECT_EQ(RedAfter(Rgb(c.r, c.g, c.b)), c.red) << c.r << "," << c.g << "," << c.b;
    // Greys have no saturation, so they fall below the limit of 50 and keep their red.
    for (uint32_t g = 0; g < 256; ++g) EXPECT_EQ(RedAfter(pxtest::Grey(g)), g);
}

TEST(DeRedEye, RedTestThresholds) {
    // Neighbouring colours on either side of each limit: hues 16 and 181 and
    // saturation 50 qualify; 17, 180 and 49 do not.
    struct Case {
        uint32_t pixel, hue, sat, red;
    };
    // Red can also rise: at hue 181 it goes from 77 to 102.
    const Case cases[] = {
        {Rgb(225, 101, 27), 16, 200, 75}, {Rgb(225, 105, 27), 17, 200, 225},
        {Rgb(77, 27, 225), 181, 200, 102}, {Rgb(72, 27, 225), 180, 200, 72},
        {Rgb(152, 102, 102), 0, 50, 130}, {Rgb(152, 103, 103), 0, 49, 152},
    };
    for (const auto &c : cases) {
        // The shift drops lightness and leaves hue above saturation: 16 and 200 give 0x10C8.
        // Asserting this first proves that the colour really sits beside the limit it is meant to
        // probe.
        ASSERT_EQ(RGBtoHSL(c.pixel) >> 8, (c.hue << 8) | c.sat) << std::hex << c.pixel;
        EXPECT_EQ(RedAfter(c.pixel), c.red) << "hue " << c.hue << " sat " << c.sat;
    }
}

TEST(DeRedEye, ChangesOnlyRedInsideTheRectangle) {
    Dib img = pxtest::MakeImage(12, 9, [](int32_t x, int32_t y) {
        return Rgb(200 + static_cast<uint32_t>(x), 30 + static_cast<uint32_t>(y), 40) | 0xC3000000u;
    });
    const auto before = img.pixels();
    RECT r = Rect(3, 2, 9, 7);
    ASSERT_EQ(DeRedEye(img, &r), 1);
    const auto after = img.pixels();
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 12; ++x) {
            // Pixels are stored row by row, 12 to a row. The mask leaves out the red byte, so the
            // fourth byte 0xC3 must survive as well as green and blue.
            const uint32_t was = before[y * 12 + x], now = after[y * 12 + x];
            EXPECT_EQ(now & 0xFF00FFFFu, was & 0xFF00FFFFu) << x << "," << y;
            const bool inside = x >= 3 && x < 9 && y >= 2 && y < 7;
            if (inside)
                EXPECT_EQ((now >> 16) & 0xFF, RedAfter(was)) << x << "," << y;
            else
                EXPECT_EQ(now, was) << x << "," << y;
        }
    EXPECT_EQ(IsValidDIBHandle(img), 1);
}

TEST(DeRedEye, RefusesBadArgumentsAndLeavesTheImage) {
    Dib img = pxtest::Uniform(4, 3, Rgb(255, 0, 0));
    const auto before = img.bytes();
    // Against a 4 x 3 image: one column too wide, one row too high, a negative left, no width, no
    // height, and reversed edges.
    const RECT refused[] = {Rect(0, 0, 5, 3), Rect(0, 0, 4, 4), Rect(-1, 0, 2, 2), Rect(2, 0, 2, 3),
                            Rect(0, 1, 4, 1), Rect(3, 2, 1, 1)};
    for (const auto &r : refused) EXPECT_EQ(DeRedEye(img, &r), 0) << r.left << "," << r.top << "," << r.right;
    EXPECT_EQ(DeRedEye(img, nullptr), 0);
    EXPECT_EQ(img.bytes(), before);

    // The copy differs from a good image in one byte, so nothing else can be the reason for its
    // refusal.
    auto bytes = before;
    bytes[16] = 1;  // compressed
    HGLOBAL bad = pxtest::RawBlock(bytes);
    DIBHandle freed = AllocDIBHandle(4, 3);
    FreeDIBHandle(freed);
    RECT one = Rect(0, 0, 1, 1);
    for (DIBHandle h : {DIBHandle{}, bad, freed}) EXPECT_EQ(DeRedEye(h, &one), 0);
    GlobalFree(bad);

    // The same image must still be correctable after all the refusals.
    RECT all = Rect(0, 0, 4, 3);
    EXPECT_EQ(DeRedEye(img, &all), 1);
    for (uint32_t p : img.pixels()) EXPECT_EQ(p, Rgb(0, 0, 0));
}

TEST(DeRedEye, WideImagesUseTheirFullSize) {
    // 70,000 x 2: the rows are 70,000 pixels long, not 70,000 mod 65,536.
    const uint32_t red = Rgb(255, 0, 0);
    Dib wide = pxtest::Uniform(70000, 2, red);
    // Taken modulo 65,536 the width would be 4,464, and this rectangle would be refused as
    // outside. Checking both rows also catches a write that lands at a wrong row offset.
    RECT row1 = Rect(69990, 1, 70000, 2);
    ASSERT_EQ(DeRedEye(wide, &row1), 1);
    for (int32_t x = 0; x < 70000; ++x) {
        ASSERT_EQ(wide.at(x, 0), red) << x;
        ASSERT_EQ(wide.at(x, 1), x >= 69990 ? 0u : red) << x;
    }
    RECT past = Rect(0, 0, 70001, 1);
    EXPECT_EQ(DeRedEye(wide, &past), 0);
    // Exactly 65,536 high: a modulo height would be 0 and refuse everything.
    Dib tall = pxtest::Uniform(1, 65536, red);
    RECT last = Rect(0, 65535, 1, 65536);
    ASSERT_EQ(DeRedEye(tall, &last), 1);
    EXPECT_EQ(tall.at(0, 65535), 0u);
    EXPECT_EQ(tall.at(0, 65534), red);
}
