// DIBFilter: convolution with a square integer kernel supplied by the caller.
#include "filters/convolution.h"
#include "core/dib.h"
#include "core/parallel.h"
#include "core/simd.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace {

// No caller needs more: a kernel of 4096 x 4096 weights is already 64 MiB and
// 16.7 million taps a pixel. The bound also keeps n x n x 4 addressable on
// 32-bit targets.
constexpr int32_t kMaxKernelSize = 4096;

inline int32_t ClampIndex(int64_t i, int32_t size) {
    return static_cast<int32_t>(std::clamp<int64_t>(i, 0, size - 1));
}

// Division (none for 0), then the offset, then the clamp, with no step that
// can wrap.
//
// Sums held in 32 bits are divided in double, which lets the loop vectorise
// and is exact here: a quotient S / d that is not whole lies at least 1 / |d|
// from every whole number, while the division's rounding error is below
// |S| / |d| x 2^-53 < 2^-22 / |d|; so truncating the rounded quotient gives the
// truncated true one, and it is within 32 bits since |S / d| <= |S|.
void FinishRow(const int32_t *acc, uint8_t *out, size_t count, int32_t divisor, int32_t offset) {
    const double d = divisor, off = offset;
    for (size_t t = 0; t < count; ++t) {
        const double s = acc[t];
        const double q = divisor != 0 ? static_cast<double>(static_cast<int32_t>(s / d)) : s;
        const double v = std::clamp(q + off, 0.0, 255.0);
        out[t] = static_cast<uint8_t>(static_cast<int32_t>(v));
    }
}

// Sums beyond 32 bits are rare (huge weights): plain 64-bit division.
void FinishRow(const int64_t *acc, uint8_t *out, size_t count, int32_t divisor, int32_t offset) {
    for (size_t t = 0; t < count; ++t) {
        const int64_t v = (divisor != 0 ? acc[t] / divisor : acc[t]) + offset;
        out[t] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
    }
}

// The vector form for this processor, or null when there is none.
using FastRun = size_t (*)(const px::Kernel16 &, const uint8_t *const *, uint8_t *, size_t);

constexpr auto kKernels = PIXVANE_KERNEL_TABLES(px::ConvolutionKernels, kConvolution);

FastRun PickFastRun() {
    const px::ConvolutionKernels *k = kKernels.Get();
    return k ? k->filter_run16 : nullptr;
}

// Fills `out` with the filtered image. `Acc` holds the weighted sums: 32 bits
// when the kernel's weights cannot carry a sum out of that range (the common
// case, and the faster one), 64 bits otherwise. Taps outside the image take
// the nearest edge pixel.
//
// Each output row is accumulated weight by weight over whole runs of bytes, so
// the inner loop is a contiguous multiply-add that the compiler vectorises;
// only the columns whose window crosses the left or right edge are summed tap
// by tap with clamped columns. The fourth byte is accumulated alongside (it
// keeps the loop contiguous) and then dropped.
//
// With a vector form (`fast`, for kernels whose sums fit 16 bits) the
// interior's leading whole vectors are written by it directly, and the loop
// above only finishes what is left of the interior.
template <class Acc>
void Convolve(const px::Image &in, const px::Image &out, const int32_t *kernel, int32_t n,
              int32_t divisor, int32_t offset, Acc *acc, const uint8_t **rows, FastRun fast,
              const px::Kernel16 *k16, int32_t y_begin, int32_t y_end) {
    const int32_t w = in.width, h = in.height, m = n / 2;
    // Columns whose whole window lies inside the row: m <= x <= w - n + m.
    const int32_t x_lo = std::min(m, w);
    const int32_t x_hi = static_cast<int32_t>(std::max<int64_t>(int64_t{w} - n + m + 1, x_lo));
    const size_t lo = static_cast<size_t>(x_lo) * 4, hi = static_cast<size_t>(x_hi) * 4;

    for (int32_t y = y_begin; y < y_end; ++y) {
        for (int32_t k = 0; k < n; ++k) rows[k] = in.row(ClampIndex(int64_t{y} + k - m, h));

        const size_t done = fast && lo < hi ? fast(*k16, rows, out.row(y) + lo, hi - lo) : 0;
        const size_t from = lo + done;
        std::fill(acc + from, acc + hi, Acc{0});
        for (int32_t k = 0; k < n && from < hi; ++k) {
            const int32_t *weights = kernel + static_cast<size_t>(k) * n;
            for (int32_t j = 0; j < n; ++j) {
                const Acc wt = weights[j];
                if (wt == 0) continue;
                // Interior columns exist only when n <= w, and then x_lo = m:
                // tap j of column x_lo is pixel j of the row.
                const uint8_t *src = rows[k] + static_cast<size_t>(j) * 4 + done;
                Acc *a = acc + from;
                for (size_t t = 0; t < hi - from; ++t) a[t] += wt * src[t];
            }
        }
        auto edge = [&](int32_t x) {
            Acc b = 0, g = 0, r = 0;
            for (int32_t k = 0; k < n; ++k) {
                const int32_t *weights = kernel + static_cast<size_t>(k) * n;
                for (int32_t j = 0; j < n; ++j) {
                    const uint8_t *p = rows[k] + static_cast<size_t>(ClampIndex(int64_t{x} + j - m, w)) * 4;
                    const Acc wt = weights[j];
                    b += wt * p[0];
                    g += wt * p[1];
                    r += wt * p[2];
                }
            }
            Acc *a = acc + static_cast<size_t>(x) * 4;
            a[0] = b;
            a[1] = g;
            a[2] = r;
            a[3] = 0;  // the fourth byte is not filtered
        };
        for (int32_t x = 0; x < x_lo; ++x) edge(x);
        for (int32_t x = x_hi; x < w; ++x) edge(x);

        FinishRow(acc, out.row(y), lo, divisor, offset);
        FinishRow(acc + from, out.row(y) + from, in.stride() - from, divisor, offset);
        uint32_t *o = out.row32(y);
        for (int32_t x = 0; x < x_lo; ++x) o[x] &= 0x00FFFFFFu;
        for (size_t x = from / 4; x < static_cast<size_t>(w); ++x) o[x] &= 0x00FFFFFFu;
    }
}

// The largest magnitude a weighted sum of bytes can reach: 255 x the sum of
// the weights' magnitudes (at most 2^24 x 2^31 x 255, inside 64 bits).
int64_t SumBound(const int32_t *kernel, size_t count) {
    int64_t total = 0;
    for (size_t i = 0; i < count; ++i) total += kernel[i] < 0 ? -int64_t{kernel[i]} : int64_t{kernel[i]};
    return total * 255;
}

// The vector loops' form of a kernel whose SumBound is at most kMaxSum16.
void MakeKernel16(const int32_t *kernel, int32_t n, int32_t divisor, int32_t offset, px::Kernel16 *k) {
    for (int pass = 0; pass < 3; ++pass) {
        for (int32_t row = 0; row < n; ++row)
            for (int32_t j = 0; j < n; ++j) {
                const int32_t wt = kernel[static_cast<size_t>(row) * n + j];
                const int group = wt == 1 ? 0 : wt == -1 ? 1 : 2;
                if (wt == 0 || group != pass) continue;
                k->row[k->count] = row;
                k->offset[k->count] = j * 4;
                k->weight[k->count] = static_cast<int16_t>(wt);  // |wt| <= 128
                ++k->count;
            }
        if (pass == 0) k->plus = k->count;
        if (pass == 1) k->minus = k->count;
    }
    k->divide = divisor != 0 && divisor != 1;
    const float inf = std::numeric_limits<float>::infinity();
    k->divisor = divisor > px::kMaxSum16 ? inf : divisor < -px::kMaxSum16 ? -inf : static_cast<float>(divisor);
    k->offset_value = std::clamp(offset, -65536, 65536);
}

// The result, then the work in bands of rows, each with its own scratch (one
// row of sums, n row pointers).
template <class Acc>
DIBHandle FilterInto(const px::Image &in, const int32_t *kernel, int32_t n, int32_t divisor,
                     int32_t offset, bool fits16) {
    px::Result out;
    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    px::Kernel16 k16;
    const FastRun fast = fits16 ? PickFastRun() : nullptr;
    if (fast) MakeKernel16(kernel, n, divisor, offset, &k16);
    const int32_t cost = static_cast<int32_t>(std::min<int64_t>(int64_t{n} * n, 64));
    const bool ok = px::ParallelFor(in.height, px::GrainFor(in.stride(), cost), [&](int32_t begin, int32_t end) {
        px::Scratch<const uint8_t *> rows(static_cast<size_t>(n));
        px::Scratch<Acc> acc(in.stride());
        if (!rows || !acc) return false;
        Convolve(in, out, kernel, n, divisor, offset, acc.get(), rows.get(), fast, &k16, begin, end);
        return true;
    });
    return ok ? out.release() : nullptr;
}

}  // namespace

extern "C" DIBHandle PIXVANE_API DIBFilter(DIBHandle image, const int32_t *kernel, int32_t n,
                                           int32_t divisor, int32_t offset) {
    px::Image in;
    if (!px::OpenImage(image, &in)) return nullptr;
    if (n > kMaxKernelSize || (n > 0 && !kernel)) return nullptr;

    if (n <= 0) {
        // No taps: every sum is 0, so every pixel is the offset, clamped.
        px::Image out;
        if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
        const uint32_t v = static_cast<uint32_t>(std::clamp(offset, 0, 255));
        std::fill(out.row32(0), out.row32(0) + out.pixels(), v | (v << 8) | (v << 16));
        return out.handle;
    }

    const int64_t bound = SumBound(kernel, static_cast<size_t>(n) * static_cast<size_t>(n));
    return bound > INT32_MAX ? FilterInto<int64_t>(in, kernel, n, divisor, offset, false)
                             : FilterInto<int32_t>(in, kernel, n, divisor, offset, bound <= px::kMaxSum16);
}
