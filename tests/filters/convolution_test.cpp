#include "support/test_support.h"

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

using pxtest::Dib;
using pxtest::Grey;

namespace {

// The filter straight from its formula, taps clamped to the nearest edge
// pixel, sums in 64 bits.
std::vector<uint32_t> Reference(const Dib &in, const std::vector<int32_t> &kernel, int32_t n,
                                int32_t divisor, int32_t offset) {
    const int32_t w = in.width(), h = in.height(), m = n / 2;
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            int64_t sum[3] = {0, 0, 0};
            for (int32_t j = -m; j <= n - 1 - m; ++j) {
                for (int32_t k = -m; k <= n - 1 - m; ++k) {
                    const uint32_t p = in.at(std::clamp(x + j, 0, w - 1), std::clamp(y + k, 0, h - 1));
                    const int64_t wt = kernel[static_cast<size_t>(k + m) * n + (j + m)];
                    for (int c = 0; c < 3; ++c) sum[c] += wt * ((p >> (8 * c)) & 0xFF);
                }
            }
            uint32_t word = 0;
            for (int c = 0; c < 3; ++c) {
                int64_t v = (divisor != 0 ? sum[c] / divisor : sum[c]) + offset;
                word |= static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)) << (8 * c);
            }
            out.push_back(word);
        }
    }
    return out;
}

std::vector<uint32_t> Filter(const Dib &in, const std::vector<int32_t> &kernel, int32_t n,
                             int32_t divisor, int32_t offset) {
    Dib out(DIBFilter(in, kernel.empty() ? nullptr : kernel.data(), n, divisor, offset));
    EXPECT_TRUE(out);
    if (!out) return {};
    EXPECT_EQ(out.width(), in.width());
    EXPECT_EQ(out.height(), in.height());
    return out.pixels();
}

// A one-weight kernel of size n with weight 1 at (row, column).
std::vector<int32_t> Tap(int32_t n, int32_t row, int32_t column) {
    std::vector<int32_t> k(static_cast<size_t>(n) * n, 0);
    k[static_cast<size_t>(row) * n + column] = 1;
    return k;
}

}  // namespace

TEST(DIBFilter, DocumentedKernels) {
    Dib noise = pxtest::Noise(9, 7, 11);
    // Identity, with divisor 0 or 1: the colour bytes, fourth bytes cleared.
    for (int32_t divisor : {0, 1}) {
        auto out = Filter(noise, {1}, 1, divisor, 0);
        auto in = noise.pixels();
        for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out[i], in[i] & 0x00FFFFFFu) << i;
    }
    // Negation: 0 everywhere without an offset, 255 - v with 255.
    auto zero = Filter(noise, {-1}, 1, 0, 0);
    auto negative = Filter(noise, {-1}, 1, 0, 255);
    for (size_t i = 0; i < zero.size(); ++i) {
        EXPECT_EQ(zero[i], 0u);
        EXPECT_EQ(negative[i], ~noise.pixels()[i] & 0x00FFFFFFu);
    }
    // A 3x3 mean truncates; ones without a divisor clamp above 255.
    const std::vector<int32_t> ones(9, 1);
    auto mean = Filter(noise, ones, 3, 9, 0);
    for (int32_t y = 1; y < 6; ++y) {
        for (int32_t x = 1; x < 8; ++x) {
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx) sum += (noise.at(x + dx, y + dy) >> (8 * c)) & 0xFF;
                EXPECT_EQ((mean[y * 9 + x] >> (8 * c)) & 0xFF, static_cast<uint32_t>(sum / 9)) << x << "," << y;
            }
        }
    }
    EXPECT_EQ(Filter(pxtest::Uniform(5, 5, Grey(28)), ones, 3, 0, 0)[12], Grey(252));
    EXPECT_EQ(Filter(pxtest::Uniform(5, 5, Grey(30)), ones, 3, 0, 0)[12], Grey(255));
}

TEST(DIBFilter, DivisorAndOffsetArithmetic) {
    struct Case {
        int32_t weight, divisor, offset;
        uint32_t want;
    };
    // The sum is the weight times a pixel of value 1.
    const Case cases[] = {
        {7, -2, 0, 0},     // -3, clamped
        {-7, -2, 0, 3},    // truncated toward zero
        {10, 4, 100, 102}, // the offset after the division
        {7, 2, 0, 3},
        {-7, 2, 0, 0},
        {1, 0, 300, 255},
    };
    Dib one = pxtest::Uniform(3, 3, Grey(1) | 0xAB000000u);
    for (const auto &c : cases)
        EXPECT_EQ(Filter(one, {c.weight}, 1, c.divisor, c.offset)[4], Grey(c.want))
            << c.weight << " / " << c.divisor << " + " << c.offset;
}

TEST(DIBFilter, KernelOrientation) {
    Dib in = pxtest::Noise(6, 5, 4);
    auto up = Filter(in, Tap(3, 0, 1), 3, 0, 0);     // (x, y - 1)
    auto right = Filter(in, Tap(3, 1, 2), 3, 0, 0);  // (x + 1, y)
    std::vector<int32_t> square(4, 1);
    auto even = Filter(in, square, 2, 0, 0);
    for (int32_t y = 1; y < 4; ++y) {
        for (int32_t x = 1; x < 5; ++x) {
            EXPECT_EQ(up[y * 6 + x], in.at(x, y - 1) & 0x00FFFFFFu);
            EXPECT_EQ(right[y * 6 + x], in.at(x + 1, y) & 0x00FFFFFFu);
            for (int c = 0; c < 3; ++c) {
                uint32_t sum = 0;
                for (auto [dx, dy] : {std::pair{-1, -1}, {0, -1}, {-1, 0}, {0, 0}})
                    sum += (in.at(x + dx, y + dy) >> (8 * c)) & 0xFF;
                EXPECT_EQ((even[y * 6 + x] >> (8 * c)) & 0xFF, std::min(sum, 255u));
            }
        }
    }
}

TEST(DIBFilter, TapsOutsideTheImageTakeTheNearestEdgePixel) {
    Dib in = pxtest::Noise(4, 3, 8);
    // A tap one row up reads row 0 itself in row 0; one column right reads
    // the last column itself in the last column.
    auto up = Filter(in, Tap(3, 0, 1), 3, 0, 0);
    auto right = Filter(in, Tap(3, 1, 2), 3, 0, 0);
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(up[x], in.at(x, 0) & 0x00FFFFFFu);
    for (int32_t y = 0; y < 3; ++y) EXPECT_EQ(right[y * 4 + 3], in.at(3, y) & 0x00FFFFFFu);
    // A far corner tap of a kernel wider than the image: the corner pixel.
    auto corner = Filter(in, Tap(9, 8, 8), 9, 0, 0);
    for (uint32_t p : corner) EXPECT_EQ(p, in.at(3, 2) & 0x00FFFFFFu);
}

TEST(DIBFilter, MatchesTheFormulaForAnyKernel) {
    std::mt19937 rng(5);
    struct Shape {
        int32_t w, h;
    };
    for (Shape s : {Shape{1, 1}, Shape{1, 9}, Shape{9, 1}, Shape{2, 3}, Shape{13, 11}, Shape{40, 7}}) {
        Dib in = pxtest::Noise(s.w, s.h, static_cast<uint32_t>(s.w * 100 + s.h));
        for (int32_t n : {1, 2, 3, 4, 5, 7, 12}) {
            std::vector<int32_t> kernel(static_cast<size_t>(n) * n);
            for (auto &k : kernel) k = static_cast<int32_t>(rng() % 21) - 10;
            const int32_t divisor = static_cast<int32_t>(rng() % 9) - 4;
            const int32_t offset = static_cast<int32_t>(rng() % 257) - 128;
            EXPECT_EQ(Filter(in, kernel, n, divisor, offset), Reference(in, kernel, n, divisor, offset))
                << s.w << "x" << s.h << " n " << n << " divisor " << divisor;
        }
    }
}

TEST(DIBFilter, SumsBeyond32BitsAreExact) {
    // Weights whose sums leave 32 bits are summed in 64: the quotient is the
    // exact one. Here each sum is INT32_MAX x (a - b), divided back.
    Dib in = pxtest::Noise(7, 6, 21);
    std::vector<int32_t> kernel(9, 0);
    kernel[3] = INT32_MAX;
    kernel[5] = -INT32_MAX;
    auto out = Filter(in, kernel, 3, INT32_MAX, 128);
    EXPECT_EQ(out, Reference(in, kernel, 3, INT32_MAX, 128));
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 1; x < 6; ++x)
            for (int c = 0; c < 3; ++c) {
                const int a = (in.at(x - 1, y) >> (8 * c)) & 0xFF, b = (in.at(x + 1, y) >> (8 * c)) & 0xFF;
                EXPECT_EQ(static_cast<int>((out[y * 7 + x] >> (8 * c)) & 0xFF), std::clamp(128 + a - b, 0, 255));
            }
    // Every weight at the extremes, and offsets that would wrap a 32-bit add.
    const std::vector<int32_t> big(16, INT32_MIN);
    EXPECT_EQ(Filter(in, big, 4, -3, 7), Reference(in, big, 4, -3, 7));
    EXPECT_EQ(Filter(in, {1}, 1, 1, INT32_MAX), std::vector<uint32_t>(42, Grey(255)));
    EXPECT_EQ(Filter(in, {-1}, 1, 1, INT32_MIN), std::vector<uint32_t>(42, Grey(0)));
}

TEST(DIBFilter, KernelsWithoutTaps) {
    Dib in = pxtest::Noise(3, 2, 1);
    struct Case {
        int32_t n, divisor, offset;
        uint32_t want;
    };
    for (Case c : {Case{0, 0, 300, 255}, Case{0, 0, -5, 0}, Case{0, 7, 77, 77}, Case{-3, 0, 12, 12},
                   Case{INT32_MIN, 0, 255, 255}}) {
        // No kernel is read, so none need be given.
        Dib out(DIBFilter(in, nullptr, c.n, c.divisor, c.offset));
        ASSERT_TRUE(out) << c.n;
        EXPECT_EQ(out.pixels(), std::vector<uint32_t>(6, Grey(c.want))) << c.n << " offset " << c.offset;
    }
}

TEST(DIBFilter, RefusesInvalidArguments) {
    Dib in = pxtest::Noise(3, 3, 2);
    const int32_t one = 1;
    auto bytes = in.bytes();
    bytes[bytes.size() - 2] ^= 1;  // damaged guard word
    HGLOBAL bad = pxtest::RawBlock(bytes);
    const long live = px::testing::LiveBlocks();
    EXPECT_EQ(DIBFilter(nullptr, &one, 1, 0, 0), nullptr);
    EXPECT_EQ(DIBFilter(bad, &one, 1, 0, 0), nullptr);
    EXPECT_EQ(DIBFilter(in, nullptr, 1, 0, 0), nullptr);
    // Beyond any kernel a caller can hold: refused before the kernel is read.
    EXPECT_EQ(DIBFilter(in, &one, 4097, 0, 0), nullptr);
    EXPECT_EQ(DIBFilter(in, &one, INT32_MAX, 0, 0), nullptr);
    EXPECT_EQ(px::testing::LiveBlocks(), live);
    GlobalFree(bad);
}

TEST(DIBFilter, LargestKernelSizeIsAccepted) {
    // 4096 is the bound: such a kernel is applied like any other (one weight
    // here, at the window's centre, so the result is a copy).
    Dib in = pxtest::Uniform(1, 1, 0xFF123456u);
    EXPECT_EQ(Filter(in, Tap(4096, 2048, 2048), 4096, 0, 0), std::vector<uint32_t>{0x123456u});
}

TEST(DIBFilter, EveryAllocationFailureIsClean) {
    Dib in = pxtest::Noise(8, 5, 3);
    const std::vector<int32_t> small(9, 1);
    const std::vector<int32_t> wide(9, INT32_MAX);
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return DIBFilter(in, small.data(), 3, 9, 0); });
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return DIBFilter(in, wide.data(), 3, INT32_MAX, 0); });
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return DIBFilter(in, nullptr, 0, 0, 9); });
}
