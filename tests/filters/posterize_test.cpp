#include "support/test_support.h"

#include <climits>
#include <cstdlib>
#include <vector>

using pxtest::Dib;

namespace {

// The rule as written for a reader: the levels are k x 255 / n for k = 0 .. n
// (n = levels - 1); a byte takes the one nearest to it, whose value is then
// rounded to a byte, halves up. Distances are compared scaled by n, exactly.
uint32_t PlainLevel(uint32_t c, int32_t levels) {
    const int64_t n = levels - 1;
    int64_t best = 0;
    for (int64_t k = 1; k <= n; ++k)
        if (std::llabs(int64_t{c} * n - k * 255) < std::llabs(int64_t{c} * n - best * 255)) best = k;
    return static_cast<uint32_t>((2 * best * 255 + n) / (2 * n));  // floor(value + 1/2)
}

std::vector<uint32_t> Reference(const Dib &in, int32_t levels) {
    std::vector<uint32_t> out;
    for (uint32_t p : in.pixels())
        out.push_back((p & 0xFF000000u) | PlainLevel(p & 0xFF, levels) | PlainLevel((p >> 8) & 0xFF, levels) << 8 |
                      PlainLevel((p >> 16) & 0xFF, levels) << 16);
    return out;
}

// Every byte value once in each colour, each row's three channels shifted
// against each other, and fourth bytes of every kind.
Dib EveryByte() {
    return pxtest::MakeImage(256, 3, [](int32_t x, int32_t y) {
        const uint32_t b = static_cast<uint32_t>(x), g = (b + 85 * (y + 1)) & 0xFF, r = (b + 170 * (y + 1)) & 0xFF;
        return b | g << 8 | r << 16 | ((b * 7 + 3) & 0xFF) << 24;
    });
}

}  // namespace

TEST(Posterize, MatchesThePlainRuleAtEveryLevelCount) {
    const Dib in = EveryByte();
    for (int32_t levels = 2; levels <= 256; ++levels) {
        Dib out(Posterize(in, levels));
        ASSERT_TRUE(out) << levels;
        EXPECT_EQ(out.pixels(), Reference(in, levels)) << levels;
    }
}

TEST(Posterize, DocumentedLevels) {
    struct Case {
        int32_t levels;
        uint32_t in, want;
    };
    for (Case c : {Case{2, 127, 0}, Case{2, 128, 255}, Case{3, 63, 0}, Case{3, 64, 128}, Case{3, 191, 128},
                   Case{3, 192, 255}, Case{4, 42, 0}, Case{4, 43, 85}, Case{4, 212, 170}, Case{4, 213, 255}}) {
        Dib one = pxtest::Uniform(1, 1, c.in << 16 | 0x5A000000u);
        Dib out(Posterize(one, c.levels));
        ASSERT_TRUE(out);
        EXPECT_EQ(out.at(0, 0), c.want << 16 | 0x5A000000u) << c.levels << " levels, " << c.in;
    }
    // 256 levels change nothing, fourth bytes included.
    const Dib noise = pxtest::Noise(9, 7, 5);
    EXPECT_EQ(Dib(Posterize(noise, 256)).pixels(), noise.pixels());
}

// Invalid images are the robustness table's to try, as for every operation.
TEST(Posterize, RefusesLevelsOutOfRangeAndFailsCleanly) {
    Dib in = pxtest::Noise(6, 5, 3);
    for (int32_t levels : {INT32_MIN, -1, 0, 1, 257, INT32_MAX}) EXPECT_EQ(Posterize(in, levels), nullptr) << levels;
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return Posterize(in, 4); });
}
