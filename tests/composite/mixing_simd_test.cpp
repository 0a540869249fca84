// The vector alpha blend against the one-by-one rule, at every level.
#include "core/simd.h"
#include "mixing_rule.h"
#include "support/test_support.h"

#include <random>
#include <vector>

using pxtest::Dib;

namespace {

// The blend pair by pair in the fixed order over pixel arrays; `src` may be
// `dst`, and then reads see earlier writes.
void Reference(const std::vector<uint32_t> *src, int32_t sw, int32_t sh, std::vector<uint32_t> *dst, int32_t dw,
               int32_t dh, int32_t x, int32_t y) {
    for (int32_t ty = std::max(0, y); ty < std::min(dh, y + sh); ++ty)
        for (int32_t tx = std::max(0, x); tx < std::min(dw, x + sw); ++tx) {
            const uint32_t s = (*src)[static_cast<size_t>((ty - y) * sw + (tx - x))];
            uint32_t &d = (*dst)[static_cast<size_t>(ty * dw + tx)];
            d = mixtest::BlendPixel(s, d);
        }
}

}  // namespace

TEST(MixingVector, AlphaBlendEqualsTheRuleAtEveryLevel) {
    std::mt19937 rng(7);
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        for (int round = 0; round < 300; ++round) {
            const int32_t sw = 1 + static_cast<int32_t>(rng() % 40), sh = 1 + static_cast<int32_t>(rng() % 5);
            const int32_t dw = 1 + static_cast<int32_t>(rng() % 40), dh = 1 + static_cast<int32_t>(rng() % 5);
            const int32_t x = static_cast<int32_t>(rng() % 50) - 20, y = static_cast<int32_t>(rng() % 8) - 3;
            Dib s = pxtest::Noise(sw, sh, rng()), d = pxtest::Noise(dw, dh, rng());
            // Fourth bytes 0 and 255 as well as between.
            if (round % 3 == 0) s.set(0, 0, s.at(0, 0) | 0xFF000000u);
            if (round % 3 == 1) s.set(0, 0, s.at(0, 0) & 0x00FFFFFFu);
            const std::vector<uint32_t> src = s.pixels();
            std::vector<uint32_t> want = d.pixels();
            Reference(&src, sw, sh, &want, dw, dh, x, y);
            DIBMixingWithAlphaBlend(s, d, x, y);
            ASSERT_EQ(d.pixels(), want) << static_cast<int>(level) << ": " << sw << "x" << sh << " on " << dw << "x"
                                        << dh << " at " << x << "," << y;
        }
    }
}

TEST(MixingVector, AlphaBlendOntoItselfKeepsTheFixedOrderAtEveryOffset) {
    // Offsets of 1 to 7 pixels are where a vector would read a pixel that it
    // writes itself; every offset, either way, must give the ordered result.
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -19; dx <= 19; ++dx) {
                Dib d = pxtest::Noise(37, 4, static_cast<uint32_t>(100 + dx + 50 * dy));
                std::vector<uint32_t> want = d.pixels();
                Reference(&want, 37, 4, &want, 37, 4, dx, dy);
                DIBMixingWithAlphaBlend(d, d, dx, dy);
                ASSERT_EQ(d.pixels(), want) << static_cast<int>(level) << " at " << dx << "," << dy;
            }
    }
}
