/*
 * Checks Emboss against a per-pixel rule: a third of the channel-sum difference between a pixel
 * and its right neighbour, times the strength, plus 128, clamped to a byte. Hand-worked rows pin
 * down rounding and saturation, while Reference recomputes whole images for many strengths. Levels
 * reduces results to one byte per pixel and checks on the way that they are grey.
 */
#include "support/test_support.h"

#include <algorithm>
#include <climits>
#include <vector>

using pxtest::Dib;
using pxtest::Grey;

namespace {

// The relief straight from the rule, in 64 bits.
std::vector<uint32_t> Reference(const Dib &in, int32_t strength) {
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < in.height(); ++y) {
        for (int32_t x = 0; x < in.width(); ++x) {
            // The last column has no right neighbour, so it stays at the neutral 128 whatever the
            // strength.
            if (x == in.width() - 1) {
                out.push_back(Grey(128));
                continue;
            }
            auto sum = [](uint32_t p) { return int((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF)); };
            const int d = sum(in.at(x, y)) - sum(in.at(x + 1, y));
            // Dividing before multiplying matters: d = 2 at strength 100 gives 128, not 194. The
            // quotient lies within -255..255, so even INT32_MIN as strength fits the 64-bit
            // product.
            out.push_back(Grey(static_cast<uint32_t>(std::clamp<int64_t>(int64_t{d / 3} * strength + 128, 0, 255))));
        }
    }
    return out;
}

std::vector<uint32_t> Levels(const Dib &d) {
    std::vector<uint32_t> out;
    for (uint32_t p : d.pixels()) {
        EXPECT_EQ(p, Grey(p & 0xFF));  // grey, fourth byte 0
        out.push_back(p & 0xFF);
    }
    return out;
}

}  // namespace

TEST(Emboss, DocumentedRows) {
    const uint32_t levels[4] = {10, 40, 40, 0};
    Dib row = pxtest::MakeImage(4, 1, [&](int32_t x, int32_t) { return Grey(levels[x]) | 0x77000000u; });
    // Channel sums are 30, 120, 120, 0, so the thirds of the steps are -30, 0 and 40; strength 4
    // takes the last to 288, clamped to 255.
    EXPECT_EQ(Levels(Dib(Emboss(row, 1))), (std::vector<uint32_t>{98, 128, 168, 128}));
    EXPECT_EQ(Levels(Dib(Emboss(row, 4))), (std::vector<uint32_t>{8, 128, 255, 128}));
    // d / 3 truncates toward zero: steps of -2..2 give no relief.
    struct Case {
        int d;
        uint32_t want;
    };
    for (Case c : {Case{-4, 127}, Case{-3, 127}, Case{-2, 128}, Case{-1, 128}, Case{0, 128}, Case{1, 128},
                   Case{2, 128}, Case{3, 129}, Case{4, 129}}) {
        // Blue of the left pixel minus red of the right one.
        const uint32_t left = c.d > 0 ? static_cast<uint32_t>(c.d) : 0u;
        const uint32_t right = c.d < 0 ? static_cast<uint32_t>(-c.d) << 16 : 0u;
        Dib pair = pxtest::MakeImage(2, 1, [&](int32_t x, int32_t) { return x == 0 ? left : right; });
        EXPECT_EQ(Levels(Dib(Emboss(pair, 1)))[0], c.want) << "step " << c.d;
    }
}

TEST(Emboss, FlatResults) {
    Dib noise = pxtest::Noise(7, 4, 1);
    EXPECT_EQ(Levels(Dib(Emboss(noise, 0))), std::vector<uint32_t>(28, 128));
    EXPECT_EQ(Levels(Dib(Emboss(pxtest::Uniform(5, 3, 0xFF334455u), 9))), std::vector<uint32_t>(15, 128));
    // In an image one column wide every pixel is in the last column.
    EXPECT_EQ(Levels(Dib(Emboss(pxtest::Noise(1, 6, 2), 3))), std::vector<uint32_t>(6, 128));
}

TEST(Emboss, MatchesTheRuleForAnyStrength) {
    Dib in = pxtest::Noise(31, 9, 4);
    // Extremes saturate by the sign of the step instead of wrapping.
    for (int32_t strength : {1, -1, 2, -3, 7, 100, 127, 128, 129, -128, -129, 1 << 24, INT32_MAX, INT32_MIN}) {
        Dib out(Emboss(in, strength));
        ASSERT_TRUE(out);
        EXPECT_EQ(out.pixels(), Reference(in, strength)) << strength;
    }
    // The sums 0, 27, 0 give thirds of -9 and 9, so the two extreme strengths saturate in opposite
    // directions.
    Dib step = pxtest::MakeImage(3, 1, [](int32_t x, int32_t) { return x == 1 ? Grey(9) : 0u; });
    EXPECT_EQ(Levels(Dib(Emboss(step, INT32_MAX))), (std::vector<uint32_t>{0, 255, 128}));
    EXPECT_EQ(Levels(Dib(Emboss(step, INT32_MIN))), (std::vector<uint32_t>{255, 0, 128}));
}

TEST(Emboss, RefusesInvalidImagesAndFailsCleanly) {
    Dib in = pxtest::Noise(6, 5, 3);
    auto bytes = in.bytes();
    bytes.resize(bytes.size() - 4);  // the block ends before its guard word
    HGLOBAL bad = pxtest::RawBlock(bytes);
    EXPECT_EQ(Emboss(nullptr, 1), nullptr);
    EXPECT_EQ(Emboss(bad, 1), nullptr);
    GlobalFree(bad);
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return Emboss(in, 2); });
}
