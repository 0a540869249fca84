// The bilinear workers' vector passes against the rule, at every level.
#include "geometry/bilinear.h"
#include "geometry/bilinear_rule.h"
#include "core/simd.h"
#include "support/test_support.h"

#include <random>
#include <string>
#include <vector>

using pxtest::Dib;

TEST(BilinearVector, BothWorkersEqualTheRuleAtEveryLevel) {
    std::mt19937 rng(17);
    for (int round = 0; round < 150; ++round) {
        // Sizes around the vector widths, shrinking and growing, down to one
        // pixel; bytes at 0 and 255 reach the sums' ends.
        const int32_t w1 = 1 + static_cast<int32_t>(rng() % 50), h1 = 1 + static_cast<int32_t>(rng() % 9);
        const int32_t w2 = 1 + static_cast<int32_t>(rng() % 70), h2 = 1 + static_cast<int32_t>(rng() % 9);
        Dib in = round % 3 ? pxtest::Noise(w1, h1, rng()) : pxtest::MakeImage(w1, h1, [&](int32_t, int32_t) {
            return rng() % 2 ? 0xFFFFFFFFu : (rng() % 2 ? 0u : static_cast<uint32_t>(rng()));
        });
        const auto last = geotest::BilinearRule(in, w2, h2, true), first = geotest::BilinearRule(in, w2, h2, false);
        const std::string size = std::to_string(w1) + "x" + std::to_string(h1) + " to " + std::to_string(w2) + "x" +
                                 std::to_string(h2);
        for (px::Simd level : pxtest::kSimdLevels) {
            pxtest::ForcedSimd forced(level);
            Dib hf(BilinearHorizontalFirst(in, w2, h2)), vf(BilinearVerticalFirst(in, w2, h2));
            ASSERT_TRUE(hf && vf);
            ASSERT_EQ(hf.pixels(), last) << "level " << static_cast<int>(level) << ", " << size;
            ASSERT_EQ(vf.pixels(), first) << "level " << static_cast<int>(level) << ", " << size;
        }
    }
}

TEST(BilinearVector, WideRowsAtEveryLevel) {
    // Rows of many whole vectors, with tails, at the ratios the benchmarks use.
    struct Case {
        int32_t w1, h1, w2, h2;
    };
    for (Case c : {Case{384, 6, 192, 3}, Case{384, 6, 100, 4}, Case{389, 5, 768, 9}, Case{1000, 3, 333, 2}}) {
        Dib in = pxtest::Noise(c.w1, c.h1, static_cast<uint32_t>(c.w2));
        const auto last = geotest::BilinearRule(in, c.w2, c.h2, true), first = geotest::BilinearRule(in, c.w2, c.h2, false);
        for (px::Simd level : pxtest::kSimdLevels) {
            pxtest::ForcedSimd forced(level);
            Dib hf(BilinearHorizontalFirst(in, c.w2, c.h2)), vf(BilinearVerticalFirst(in, c.w2, c.h2));
            ASSERT_TRUE(hf && vf);
            EXPECT_EQ(hf.pixels(), last) << "level " << static_cast<int>(level) << ", to " << c.w2;
            EXPECT_EQ(vf.pixels(), first) << "level " << static_cast<int>(level) << ", to " << c.w2;
        }
    }
}

TEST(BilinearVector, ShrinksAcrossAtEveryLevel) {
    // Shrinking across reads only the columns the table names, both passes at
    // once; halving both ways is a sum of four bytes / 4. Widths of odd pixel
    // counts move each result row's alignment; rows past 1 KiB cover the
    // reading ahead, and its stop before a row's end.
    struct Case {
        int32_t w1, h1, w2, h2;
    };
    for (Case c : {Case{602, 8, 301, 4}, Case{4000, 2, 2000, 1}, Case{18, 2, 9, 1}, Case{2, 2, 1, 1},
                   Case{604, 6, 302, 5}, Case{605, 4, 302, 2}, Case{600, 4, 301, 2}, Case{1536, 7, 400, 2},
                   Case{1000, 5, 1000, 3}, Case{999, 3, 998, 7}, Case{64, 9, 3, 9}}) {
        Dib in = pxtest::Noise(c.w1, c.h1, static_cast<uint32_t>(c.w1 + c.h2));
        const auto last = geotest::BilinearRule(in, c.w2, c.h2, true), first = geotest::BilinearRule(in, c.w2, c.h2, false);
        for (px::Simd level : pxtest::kSimdLevels) {
            pxtest::ForcedSimd forced(level);
            Dib hf(BilinearHorizontalFirst(in, c.w2, c.h2)), vf(BilinearVerticalFirst(in, c.w2, c.h2));
            ASSERT_TRUE(hf && vf);
            EXPECT_EQ(hf.pixels(), last) << "level " << static_cast<int>(level) << ", " << c.w1 << " to " << c.w2;
            EXPECT_EQ(vf.pixels(), first) << "level " << static_cast<int>(level) << ", " << c.w1 << " to " << c.w2;
        }
    }
}
