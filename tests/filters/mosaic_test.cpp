#include "support/test_support.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <vector>

using pxtest::Dib;

namespace {

// Each block's mean from its own pixels; fourth bytes kept.
std::vector<uint32_t> Reference(const Dib &in, int32_t s) {
    const int32_t w = in.width(), h = in.height();
    std::vector<uint32_t> out = in.pixels();
    for (int32_t by = 0; by < h; by += s) {
        for (int32_t bx = 0; bx < w; bx += s) {
            const int32_t ex = std::min(w, bx + s), ey = std::min(h, by + s);
            uint64_t sum[3] = {0, 0, 0}, count = 0;
            for (int32_t y = by; y < ey; ++y)
                for (int32_t x = bx; x < ex; ++x, ++count)
                    for (int c = 0; c < 3; ++c) sum[c] += (in.at(x, y) >> (8 * c)) & 0xFF;
            for (int32_t y = by; y < ey; ++y)
                for (int32_t x = bx; x < ex; ++x) {
                    uint32_t &p = out[static_cast<size_t>(y) * w + x];
                    p &= 0xFF000000u;
                    for (int c = 0; c < 3; ++c) p |= static_cast<uint32_t>(sum[c] / count) << (8 * c);
                }
        }
    }
    return out;
}

}  // namespace

TEST(Mosiac, MatchesBlockMeans) {
    Dib in = pxtest::Noise(7, 5, 12);
    for (int32_t s : {1, 2, 3, 4, 5, 6, 7, 8, 100}) {
        Dib out(Mosiac(in, s));
        ASSERT_TRUE(out);
        EXPECT_EQ(out.pixels(), Reference(in, s)) << s;
    }
    // Block size 1 is a copy, fourth bytes included.
    EXPECT_EQ(Dib(Mosiac(in, 1)).pixels(), in.pixels());
}

TEST(Mosiac, BlockLayoutFromTheFirstColumnAndRow) {
    // 7 x 5 with blocks of 3: columns 3, 3, 1 wide, rows 3 and 2 high; the
    // corner block (column 6, rows 3 and 4) holds 2 pixels.
    Dib in = pxtest::MakeImage(7, 5, [](int32_t x, int32_t y) { return static_cast<uint32_t>(x * 10 + y) | 0xC0000000u; });
    Dib out(Mosiac(in, 3));
    ASSERT_TRUE(out);
    auto blue = [&](int32_t x, int32_t y) { return out.at(x, y) & 0xFF; };
    EXPECT_EQ(blue(0, 0), 11u);  // columns 0..2 (mean 10), rows 0..2 (mean 1)
    EXPECT_EQ(blue(5, 2), 41u);
    EXPECT_EQ(blue(6, 0), 61u);
    EXPECT_EQ(blue(6, 3), 63u);  // (63 + 64) / 2, truncated
    EXPECT_EQ(blue(6, 4), 63u);
    EXPECT_EQ(blue(2, 4), 13u);  // (10 x 3 x 2 + 3 x 3 + 4 x 3) / 6 = 13.5
    for (int32_t y = 0; y < 5; ++y)
        for (int32_t x = 0; x < 7; ++x) EXPECT_EQ(out.at(x, y) >> 24, 0xC0u);
    // Means truncate: blue 10 and 11 become 10 and 10.
    Dib pair = pxtest::MakeImage(2, 1, [](int32_t x, int32_t) { return 10u + static_cast<uint32_t>(x); });
    EXPECT_EQ(Dib(Mosiac(pair, 2)).pixels(), (std::vector<uint32_t>{10, 10}));
}

TEST(Mosiac, BlocksLargerThanTheImageTakeItsMean) {
    Dib in = pxtest::Noise(6, 4, 3);
    const auto whole = Reference(in, 6);
    for (int32_t s : {6, 7, 1000, INT32_MAX}) EXPECT_EQ(Dib(Mosiac(in, s)).pixels(), whole) << s;
}

TEST(Mosiac, SumsOfHugeBlocksDoNotWrap) {
    // 3000 x 3000 white pixels: 9 million, past what a signed 32-bit sum of
    // 255s holds (8,421,504 pixels).
    Dib in(AllocDIBHandle(3000, 3000));
    ASSERT_TRUE(in);
    std::memset(in.bits(), 0xFF, size_t{3000} * 3000 * 4);
    Dib out(Mosiac(in, 3000));
    ASSERT_TRUE(out);
    for (uint32_t p : {out.at(0, 0), out.at(1234, 2345), out.at(2999, 2999)}) EXPECT_EQ(p, 0xFFFFFFFFu);
}

TEST(Mosiac, RefusesInvalidArgumentsAndFailsCleanly) {
    Dib in = pxtest::Noise(5, 5, 8);
    auto bytes = in.bytes();
    bytes[16] = 3;  // compressed
    HGLOBAL bad = pxtest::RawBlock(bytes);
    const long live = px::testing::LiveBlocks();
    EXPECT_EQ(Mosiac(nullptr, 2), nullptr);
    EXPECT_EQ(Mosiac(bad, 2), nullptr);
    // No block of 0 pixels or fewer exists.
    for (int32_t s : {0, -1, -3, INT32_MIN}) EXPECT_EQ(Mosiac(in, s), nullptr) << s;
    EXPECT_EQ(px::testing::LiveBlocks(), live);
    GlobalFree(bad);
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return Mosiac(in, 2); });
}
