// DIBFilter's vector loops against the formula, at every level.
#include "core/simd.h"
#include "support/test_support.h"

#include <algorithm>
#include <climits>
#include <random>
#include <vector>

using pxtest::Dib;

namespace {

// The filter from its formula: taps clamped to the nearest edge pixel, sums
// in 64 bits, the fourth byte 0.
std::vector<uint32_t> Formula(const Dib &in, const std::vector<int32_t> &kernel, int32_t n, int32_t divisor,
                              int32_t offset) {
    const int32_t w = in.width(), h = in.height(), m = n / 2;
    std::vector<uint32_t> out;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            int64_t sum[3] = {0, 0, 0};
            for (int32_t k = 0; k < n; ++k)
                for (int32_t j = 0; j < n; ++j) {
                    const uint32_t p = in.at(std::clamp(x + j - m, 0, w - 1), std::clamp(y + k - m, 0, h - 1));
                    const int64_t wt = kernel[static_cast<size_t>(k) * n + j];
                    for (int c = 0; c < 3; ++c) sum[c] += wt * ((p >> (8 * c)) & 0xFF);
                }
            uint32_t word = 0;
            for (int c = 0; c < 3; ++c) {
                const int64_t v = (divisor != 0 ? sum[c] / divisor : sum[c]) + offset;
                word |= static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)) << (8 * c);
            }
            out.push_back(word);
        }
    return out;
}

void ExpectFormulaAtEveryLevel(const Dib &in, const std::vector<int32_t> &kernel, int32_t n, int32_t divisor,
                               int32_t offset) {
    const std::vector<uint32_t> want = Formula(in, kernel, n, divisor, offset);
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        Dib out(DIBFilter(in, kernel.data(), n, divisor, offset));
        ASSERT_TRUE(out);
        ASSERT_EQ(out.pixels(), want) << "level " << static_cast<int>(level) << ", " << in.width() << "x"
                                      << in.height() << ", n " << n << ", divisor " << divisor << ", offset "
                                      << offset;
    }
}

// Images whose bytes are mostly at the ends, so that sums reach their bounds
// and the clamps are taken on both sides.
Dib Extremes(int32_t w, int32_t h, std::mt19937 &rng) {
    return pxtest::MakeImage(w, h, [&](int32_t, int32_t) {
        uint32_t word = 0;
        for (int c = 0; c < 4; ++c) {
            const uint32_t r = rng() % 4;
            word |= (r == 0 ? 0u : r == 1 ? 255u : rng() & 0xFFu) << (8 * c);
        }
        return word;
    });
}

const int32_t kDivisors[] = {0, 1, -1, 2, -3, 7, 9, 25, -128, 255, 32767, -32767, 32768, -32768, 40000,
                             INT32_MAX, INT32_MIN};
const int32_t kOffsets[] = {0, 5, -5, 128, 255, -255, 32767, -32767, 32768, -32768, 65536, -65537, 70000,
                            INT32_MAX, INT32_MIN};

}  // namespace

TEST(DIBFilterVector, RandomKernelsEqualTheFormula) {
    std::mt19937 rng(91);
    for (int round = 0; round < 400; ++round) {
        // Widths around the vector widths (4 and 8 pixels) and their edges.
        const int32_t w = 1 + static_cast<int32_t>(rng() % 45), h = 1 + static_cast<int32_t>(rng() % 5);
        const int32_t sizes[] = {1, 2, 3, 4, 5, 6, 7, 9, 11};
        const int32_t n = sizes[rng() % 9];
        // Weights of every kind: +-1 (the groups without a multiply), small
        // and up to 128, with a magnitude sum mostly within 128, where the
        // vector loops take the kernel, and sometimes just beyond.
        std::vector<int32_t> kernel(static_cast<size_t>(n) * n, 0);
        const int32_t budget = round % 5 == 0 ? 129 + static_cast<int32_t>(rng() % 40) : 128;
        int32_t used = 0;
        const int32_t taps = 1 + static_cast<int32_t>(rng() % (n * n));
        for (int32_t t = 0; t < taps && used < budget; ++t) {
            const uint32_t kind = rng() % 4;
            int32_t wt = kind == 0 ? 1 : kind == 1 ? -1 : static_cast<int32_t>(rng() % 33) - 16;
            if (round % 7 == 0) wt = static_cast<int32_t>(rng() % 257) - 128;
            wt = std::clamp(wt, used - budget, budget - used);
            kernel[rng() % kernel.size()] += wt;
            used = 0;
            for (int32_t v : kernel) used += v < 0 ? -v : v;
            if (used > budget) kernel.assign(kernel.size(), 0), used = 0;
        }
        const int32_t divisor = round % 2 ? kDivisors[rng() % std::size(kDivisors)]
                                          : static_cast<int32_t>(rng() % 41) - 20;
        const int32_t offset = round % 3 ? kOffsets[rng() % std::size(kOffsets)]
                                         : static_cast<int32_t>(rng() % 601) - 300;
        Dib in = round % 2 ? Extremes(w, h, rng) : pxtest::Noise(w, h, rng());
        ExpectFormulaAtEveryLevel(in, kernel, n, divisor, offset);
        if (HasFatalFailure()) return;
    }
}

TEST(DIBFilterVector, SumsAtTheEndsOfSixteenBits) {
    // Magnitudes summing to 128, the most the vector loops take: on 255 and 0
    // the sums reach +-32640, past what a 16-bit add of the offset can hold.
    std::mt19937 rng(3);
    struct Case {
        std::vector<int32_t> kernel;
        int32_t n;
    };
    const Case cases[] = {
        {{128}, 1},
        {{-128}, 1},
        {{64, -64, 0, 0}, 2},
        {{-1, 127, 0, 0, 0, 0, 0, 0, 0}, 3},
        {std::vector<int32_t>(121, 1), 11},   // every tap +1, no multiply
        {std::vector<int32_t>(121, -1), 11},  // every tap -1
        {{129}, 1},                           // one past: 32-bit sums
    };
    for (const Case &c : cases)
        for (int32_t divisor : {0, 1, -1, 2, 128, -255, 32767, 32768})
            for (int32_t offset : {0, 255, -32767, 32767, 32768, -32768, 65536, INT32_MAX, INT32_MIN}) {
                Dib in = Extremes(37, 3, rng);
                ExpectFormulaAtEveryLevel(in, c.kernel, c.n, divisor, offset);
                if (HasFatalFailure()) return;
            }
}

TEST(DIBFilterVector, WideRowsAndTheDocumentedKernels) {
    // Rows long enough for many whole vectors, with tails of every length.
    const std::vector<int32_t> sharpen = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    const std::vector<int32_t> mean5(25, 1);
    for (int32_t w : {64, 65, 71, 100, 133}) {
        Dib in = pxtest::Noise(w, 9, static_cast<uint32_t>(w));
        ExpectFormulaAtEveryLevel(in, sharpen, 3, 1, 0);
        ExpectFormulaAtEveryLevel(in, mean5, 5, 25, 0);
        ExpectFormulaAtEveryLevel(in, mean5, 5, -7, 300);
    }
}
