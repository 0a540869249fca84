/*
 * Checks ResampleDIB and QuickResample against expectations worked out in the tests themselves.
 * ResampleDIB's scaled picture is compared with BilinearInterpolation at the fitted size, and the
 * area around it with the background word; QuickResample's pixels are looked up in the input
 * through recomputed indices. Results are held in Dib objects, while raw blocks are freed by hand.
 * The refusal tests read the live block count before the refused calls and expect the same count
 * afterwards, then run the calls again with allocations failing.
 */
#include "geometry/locks.h"
#include "support/test_support.h"

#include <cstring>
#include <vector>

using pxtest::Dib;

namespace {

// A COLORREF keeps red in its lowest byte and a pixel word keeps blue there, so these two
// constants are one colour with the bytes reversed. The three channels differ, so a missed swap
// changes the word.
constexpr COLORREF kColour = 0x00336699;             // red 0x99, green 0x66, blue 0x33
constexpr uint32_t kBackground = 0x00996633;         // as a pixel word, fourth byte 0

// Flips one bit in the last byte of an otherwise good 3x2 block. The handle is raw, so the caller
// must release it with GlobalFree.
HGLOBAL Damaged() {
    auto bytes = pxtest::Uniform(3, 2, 7).bytes();
    bytes.back() ^= 1;
    return pxtest::RawBlock(bytes);
}

}  // namespace

TEST(ResampleDIB, FitPlacesTheScaledPictureOnTheBackground) {
    struct Case {
        int32_t w1, h1, width, height;
        // The fitted size and its offset. Half the leftover, rounded down, goes to the left or
        // top: 640x480 into 300x300 gives 300x225, and of the 75 spare rows 37 lie above and 38
        // below.
        int32_t wf, hf, left, top;
    };
    const Case cases[] = {
        {200, 100, 100, 100, 100, 50, 0, 25},
        {100, 200, 100, 100, 50, 100, 25, 0},
        {640, 480, 300, 300, 300, 225, 0, 37},
        {640, 480, 800, 600, 800, 600, 0, 0},
        {1, 1000, 10, 10, 0, 10, 0, 0},  // fitted width 0: background alone
        {30, 10, 7, 5, 7, 2, 0, 1},      // odd leftovers: the extra row after the picture
        {10, 30, 5, 7, 2, 7, 1, 0},
    };
    for (const Case &c : cases) {
        Dib in = pxtest::Noise(c.w1, c.h1, static_cast<uint32_t>(c.w1 + c.h1));
        Dib out(ResampleDIB(in, c.width, c.height, 3, kColour));
        ASSERT_TRUE(out);
        ASSERT_EQ(out.width(), c.width);
        ASSERT_EQ(out.height(), c.height);
        EXPECT_EQ(IsValidDIBHandle(out), 1);
        // Stays null when the fitted width is 0 (1 * 10 / 1000 rounds down to 0), which makes
        // `inside` false everywhere and the whole result background.
        Dib picture(c.wf > 0 ? BilinearInterpolation(in, c.wf, c.hf) : nullptr);
        for (int32_t y = 0; y < c.height; ++y)
            for (int32_t x = 0; x < c.width; ++x) {
                const bool inside = picture && x >= c.left && x < c.left + c.wf && y >= c.top && y < c.top + c.hf;
                const uint32_t want = inside ? picture.at(x - c.left, y - c.top) : kBackground;
                ASSERT_EQ(out.at(x, y), want) << c.w1 << "x" << c.h1 << " into " << c.width << "x" << c.height
                                              << " at " << x << "," << y;
            }
        geotest::ExpectUnlocked(in);
    }
}

TEST(ResampleDIB, ModesStretchRefuseOrFill) {
    Dib in = pxtest::Noise(23, 17, 6);
    // Mode 1 ignores the proportions: 23x17 becomes 40x9, and the whole block must match, not just
    // the pixels.
    Dib stretch(ResampleDIB(in, 40, 9, 1, kColour)), plain(BilinearInterpolation(in, 40, 9));
    EXPECT_EQ(stretch.bytes(), plain.bytes());
    const long live = px::testing::LiveBlocks();
    EXPECT_EQ(ResampleDIB(in, 40, 9, 2, kColour), nullptr);
    EXPECT_EQ(px::testing::LiveBlocks(), live);
    // Modes outside 1 to 3 still succeed, giving a plain background of 6 * 4 = 24 pixels.
    for (int32_t mode : {0, 4, -1, INT32_MAX}) {
        Dib fill(ResampleDIB(in, 6, 4, mode, kColour));
        ASSERT_TRUE(fill) << mode;
        EXPECT_EQ(fill.pixels(), std::vector<uint32_t>(24, kBackground)) << mode;
    }
    geotest::ExpectUnlocked(in);
}

TEST(ResampleDIB, RatiosEqualInSinglePrecisionStillFit) {
    // 1/16780112 and 1/16780113 are one single-precision value: the ratios
    // compare equal and the height from the width would be one row more than
    // the result holds. The picture is held to the result's height.
    const int32_t h = 16780112;
    Dib in = pxtest::Uniform(1, 1, 0x01020304);
    // The argument is evaluated before reset lets go of the old image, so the 1x1 input is still
    // there while it is being enlarged.
    in.reset(QuickResample(in, 1, h + 1));
    ASSERT_TRUE(in);
    in.set(0, h, 0xAABBCCDD);  // a last row that shows in the scaled picture
    Dib out(ResampleDIB(in, 1, h, 3, kColour));
    ASSERT_TRUE(out);
    EXPECT_EQ(IsValidDIBHandle(out), 1) << "the guard word behind the pixels is intact";
    Dib picture(BilinearInterpolation(in, 1, h));
    EXPECT_EQ(out.pixels(), picture.pixels());
}

TEST(ResampleDIB, RefusesAndFailsCleanly) {
    Dib in = pxtest::Noise(16, 12, 3);
    HGLOBAL bad = Damaged();
    const long live = px::testing::LiveBlocks();
    // One mode for each way of making a result: stretch, fit and background alone. Mode 2 would
    // prove nothing here, since it gives null for good input too.
    for (int32_t mode : {1, 3, 0}) {
        EXPECT_EQ(ResampleDIB(nullptr, 5, 5, mode, 0), nullptr);
        EXPECT_EQ(ResampleDIB(bad, 5, 5, mode, 0), nullptr);
        EXPECT_EQ(ResampleDIB(in, 0, 5, mode, 0), nullptr);
        EXPECT_EQ(ResampleDIB(in, 5, -3, mode, 0), nullptr);
        // 40000 * 40000 pixels still fit in an int32_t, but at four bytes each they need 6.4e9
        // bytes, more than 32 bits can count.
        EXPECT_EQ(ResampleDIB(in, 40000, 40000, mode, 0), nullptr);
    }
    GlobalFree(bad);
    EXPECT_EQ(px::testing::LiveBlocks(), live);
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return ResampleDIB(in, 20, 7, 1, kColour); });
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return ResampleDIB(in, 20, 7, 0, kColour); });
    // Fit: a picture that found no memory is a failure, not a bare background.
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return ResampleDIB(in, 20, 7, 3, kColour); });
    geotest::ExpectUnlocked(in);
}

// The source index is the result index times input size / result size, cut to an integer. From 2
// to 4 the ratio is 0.5, giving 0, 0, 1, 1; from 4 to 2 it is 2, giving 0, 2.
TEST(QuickResample, DocumentedValues) {
    const uint32_t A = 0xFF000001, B = 0x7F000002;
    Dib two = pxtest::MakeImage(2, 1, [&](int32_t x, int32_t) { return x ? B : A; });
    Dib up(QuickResample(two, 4, 1));
    EXPECT_EQ(up.pixels(), (std::vector<uint32_t>{A, A, B, B}));
    Dib four = pxtest::MakeImage(4, 1, [](int32_t x, int32_t) { return 0x10203040u + x; });
    Dib down(QuickResample(four, 2, 1));
    EXPECT_EQ(down.pixels(), (std::vector<uint32_t>{0x10203040u, 0x10203042u}));

    // 14 / 40 in single precision is slightly below 0.35.
    Dib cols = pxtest::MakeImage(14, 1, [](int32_t x, int32_t) { return static_cast<uint32_t>(x); });
    Dib wide(QuickResample(cols, 40, 1));
    EXPECT_EQ(wide.at(18, 0), 6u);
    EXPECT_EQ(wide.at(19, 0), 6u);
    // An exact 0.35 would give 20 * 0.35 = 7; the single-precision ratio gives 6.9999999, cut to
    // 6. The product has to be taken in double, as single precision would round it back to 7.
    EXPECT_EQ(wide.at(20, 0), 6u);
    EXPECT_EQ(wide.at(21, 0), 7u);
}

TEST(QuickResample, EveryPixelComesFromTheTables) {
    for (auto [w1, h1, w2, h2] : {std::tuple{14, 9, 40, 31}, {40, 31, 14, 9}, {7, 7, 3, 20}, {5, 1, 1, 5}, {3, 8, 3, 2}}) {
        Dib in = pxtest::Noise(w1, h1, static_cast<uint32_t>(w1 * h1));
        Dib out(QuickResample(in, w2, h2));
        ASSERT_TRUE(out);
        // Divided in double, then rounded to float; the products below are in double again.
        // Changing any of these precisions can move an index by one.
        const float fx = static_cast<float>(static_cast<double>(w1) / w2);
        const float fy = static_cast<float>(static_cast<double>(h1) / h2);
        for (int32_t j = 0; j < h2; ++j)
            for (int32_t i = 0; i < w2; ++i) {
                const auto x = static_cast<int32_t>(i * static_cast<double>(fx));
                const auto y = static_cast<int32_t>(j * static_cast<double>(fy));
                ASSERT_EQ(out.at(i, j), in.at(x, y)) << w1 << "x" << h1 << " to " << w2 << "x" << h2 << " at " << i << "," << j;
            }
        EXPECT_EQ(IsValidDIBHandle(out), 1);
        geotest::ExpectUnlocked(in);
    }
}

TEST(QuickResample, SameSizeCopiesWithinBothBlocks) {
    Dib in = pxtest::Noise(9, 4, 11);
    Dib same(QuickResample(in, 9, 4));
    EXPECT_EQ(same.bytes(), in.bytes());

    // A caller's block longer than its pixels: the copy stops at the end of
    // the result block.
    auto bytes = in.bytes();
    bytes.resize(bytes.size() + 64, 0xEE);
    HGLOBAL longer = pxtest::RawBlock(bytes);
    ASSERT_EQ(IsValidDIBHandle(longer), 1);
    Dib copy(QuickResample(longer, 9, 4));
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy.pixels(), in.pixels());
    EXPECT_EQ(IsValidDIBHandle(copy), 1);
    GlobalFree(longer);
}

// Rounding raises a ratio by at most one part in 2^24, and the last index overshoots only if the
// rise is at least one part in n - 1. So a result side must exceed 2^24 for this to happen.
TEST(QuickResample, IndicesHeldInsideBeyondTwoToThe24) {
    // 257 / 16816906 rounds up in single precision far enough that the last
    // result index would reach 257, one past the last input pixel.
    const int32_t n = 16816906;
    Dib row = pxtest::MakeImage(257, 1, [](int32_t x, int32_t) { return 0x1000u + x; });
    Dib wide(QuickResample(row, n, 1));
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide.at(n - 1, 0), 0x1000u + 256);
    EXPECT_EQ(wide.at(0, 0), 0x1000u);
    // Frees about 67 MB before the tall result of the same size is made.
    wide.reset();
    Dib column = pxtest::MakeImage(1, 257, [](int32_t, int32_t y) { return 0x2000u + y; });
    Dib tall(QuickResample(column, 1, n));
    ASSERT_TRUE(tall);
    EXPECT_EQ(tall.at(0, n - 1), 0x2000u + 256);
    EXPECT_EQ(tall.at(0, 0), 0x2000u);
}

TEST(QuickResample, RefusesAndFailsCleanly) {
    Dib in = pxtest::Noise(10, 6, 2);
    HGLOBAL bad = Damaged();
    const long live = px::testing::LiveBlocks();
    EXPECT_EQ(QuickResample(nullptr, 3, 3), nullptr);
    EXPECT_EQ(QuickResample(bad, 3, 3), nullptr);
    for (auto [w, h] : {std::pair{0, 3}, {3, 0}, {-2, 3}, {3, INT32_MIN}, {40000, 40000}, {INT32_MAX, 2}})
        EXPECT_EQ(QuickResample(in, w, h), nullptr) << w << "x" << h;
    GlobalFree(bad);
    EXPECT_EQ(px::testing::LiveBlocks(), live);
    // 25x4 takes the scaling path and 10x6, the input's own size, the copying path, so failed
    // allocations are tried in both.
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return QuickResample(in, 25, 4); });
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return QuickResample(in, 10, 6); });
    geotest::ExpectUnlocked(in);
}
