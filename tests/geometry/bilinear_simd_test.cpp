// The bilinear workers' vector passes against the rule, at every level.
#include "geometry/bilinear.h"
#include "store/simd.h"
#include "support/test_support.h"

#include <random>
#include <string>
#include <vector>

using pxtest::Dib;

namespace {

const px::Simd kLevels[] = {px::Simd::kPlain, px::Simd::kSse2, px::Simd::kAvx2};

struct ForcedLevel {
    explicit ForcedLevel(px::Simd level) { px::testing::ForceSimd(level); }
    ~ForcedLevel() { px::testing::UnforceSimd(); }
};

struct Tap {
    int32_t lo, hi, weight;  // weight of lo; hi gets 256 - weight
};

// Neighbours and weights from running positions; rows pair the last one with
// itself at full weight, columns at the weight the position gives.
std::vector<Tap> Taps(int32_t n1, int32_t n2, bool rows) {
    std::vector<Tap> taps;
    const double step = static_cast<double>(n1) / n2;
    double pos = step * 0.5 - 0.5;
    for (int32_t i = 0; i < n2; ++i) {
        const double at = pos < 0 ? 0.0 : pos;
        pos += step;
        const int32_t k = static_cast<int32_t>(at);
        int32_t weight = static_cast<int32_t>(((k + 1.0) - at) * 256.0 + 0.5);
        const int32_t lo = k < n1 ? k : n1 - 1;
        const int32_t hi = rows ? (k + 1 < n1 ? k + 1 : n1 - 1) : (lo + 1 < n1 ? lo + 1 : lo);
        if (rows && lo == hi) weight = 256;
        taps.push_back({lo, hi, weight});
    }
    return taps;
}

// Every result byte from the four-term sum; from_last numbers rows from the
// last stored row, in the input and in the result.
std::vector<uint32_t> Rule(const Dib &in, int32_t w2, int32_t h2, bool from_last) {
    const int32_t w1 = in.width(), h1 = in.height();
    const auto cols = Taps(w1, w2, false), rows = Taps(h1, h2, true);
    std::vector<uint32_t> out(static_cast<size_t>(w2) * h2);
    for (int32_t r = 0; r < h2; ++r) {
        const Tap &t = rows[r];
        const int32_t y0 = from_last ? h1 - 1 - t.lo : t.lo, y1 = from_last ? h1 - 1 - t.hi : t.hi;
        for (int32_t i = 0; i < w2; ++i) {
            const Tap &c = cols[i];
            uint32_t word = 0;
            for (int q = 0; q < 4; ++q) {
                auto b = [&](int32_t x, int32_t y) { return static_cast<int64_t>((in.at(x, y) >> (8 * q)) & 0xFF); };
                const int64_t sum = b(c.lo, y0) * c.weight * t.weight + b(c.hi, y0) * (256 - c.weight) * t.weight +
                                    b(c.lo, y1) * c.weight * (256 - t.weight) +
                                    b(c.hi, y1) * (256 - c.weight) * (256 - t.weight);
                word |= static_cast<uint32_t>(sum >> 16) << (8 * q);
            }
            out[static_cast<size_t>(from_last ? h2 - 1 - r : r) * w2 + i] = word;
        }
    }
    return out;
}

}  // namespace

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
        const auto last = Rule(in, w2, h2, true), first = Rule(in, w2, h2, false);
        const std::string size = std::to_string(w1) + "x" + std::to_string(h1) + " to " + std::to_string(w2) + "x" +
                                 std::to_string(h2);
        for (px::Simd level : kLevels) {
            ForcedLevel forced(level);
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
        const auto last = Rule(in, c.w2, c.h2, true), first = Rule(in, c.w2, c.h2, false);
        for (px::Simd level : kLevels) {
            ForcedLevel forced(level);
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
        const auto last = Rule(in, c.w2, c.h2, true), first = Rule(in, c.w2, c.h2, false);
        for (px::Simd level : kLevels) {
            ForcedLevel forced(level);
            Dib hf(BilinearHorizontalFirst(in, c.w2, c.h2)), vf(BilinearVerticalFirst(in, c.w2, c.h2));
            ASSERT_TRUE(hf && vf);
            EXPECT_EQ(hf.pixels(), last) << "level " << static_cast<int>(level) << ", " << c.w1 << " to " << c.w2;
            EXPECT_EQ(vf.pixels(), first) << "level " << static_cast<int>(level) << ", " << c.w1 << " to " << c.w2;
        }
    }
}
