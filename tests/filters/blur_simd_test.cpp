// The blur's vector row pass against the running-mean rule, at every level.
#include "filters/blur.h"
#include "core/simd.h"
#include "support/test_support.h"

#include <algorithm>
#include <random>
#include <vector>

using pxtest::Dib;

namespace {

// Each pixel of each row the mean of its window i - r .. i + r cut at the
// ends, as (sum x floor(65536 / count)) >> 16, all four bytes.
std::vector<uint32_t> RowPassRule(const Dib &in, float sigma) {
    const int32_t w = in.width(), h = in.height();
    const int32_t r = std::min(GetBlurWindowSize(sigma) / 2, w / 2);
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const int32_t a = std::max(0, x - r), b = std::min(w - 1, x + r);
            uint32_t word = 0;
            for (int c = 0; c < 4; ++c) {
                uint32_t sum = 0;
                for (int32_t k = a; k <= b; ++k) sum += (in.at(k, y) >> (8 * c)) & 0xFF;
                const uint32_t count = static_cast<uint32_t>(b - a + 1);
                const uint32_t mean = count == 1 ? sum : (sum * (65536u / count)) >> 16;
                word |= mean << (8 * c);
            }
            out.push_back(word);
        }
    return out;
}

}  // namespace

TEST(BlurVector, RowPassEqualsTheRuleAtEveryLevel) {
    std::mt19937 rng(23);
    for (int round = 0; round < 300; ++round) {
        // Widths from one pixel to beyond the widest window (51), sigmas
        // giving every window size.
        const int32_t w = 1 + static_cast<int32_t>(rng() % 130), h = 1 + static_cast<int32_t>(rng() % 3);
        const float sigma = static_cast<float>(rng() % 1001) / 100.0f;
        Dib in = round % 2 ? pxtest::Noise(w, h, rng()) : pxtest::Uniform(w, h, 0xFFFFFFFFu);
        const auto want = RowPassRule(in, sigma);
        for (px::Simd level : pxtest::kSimdLevels) {
            pxtest::ForcedSimd forced(level);
            Dib out(BlurDIBPass(in, sigma, 1));
            ASSERT_TRUE(out);
            ASSERT_EQ(out.pixels(), want) << "level " << static_cast<int>(level) << ", width " << w << ", sigma "
                                          << sigma;
        }
    }
}

TEST(BlurVector, WholeBlurIsTheSameAtEveryLevel) {
    // BlurDIB and SharpDIB over both passes: every level gives the plain bytes.
    Dib in = pxtest::Noise(97, 23, 5);
    for (float sigma : {0.5f, 1.0f, 2.0f, 10.0f}) {
        std::vector<uint32_t> blur_plain, sharp_plain;
        for (px::Simd level : pxtest::kSimdLevels) {
            pxtest::ForcedSimd forced(level);
            Dib blur(BlurDIB(in, sigma)), sharp(SharpDIB(in, sigma));
            ASSERT_TRUE(blur && sharp);
            if (level == px::Simd::kPlain) {
                blur_plain = blur.pixels();
                sharp_plain = sharp.pixels();
            }
            EXPECT_EQ(blur.pixels(), blur_plain) << "level " << static_cast<int>(level) << ", sigma " << sigma;
            EXPECT_EQ(sharp.pixels(), sharp_plain) << "level " << static_cast<int>(level) << ", sigma " << sigma;
        }
    }
}
