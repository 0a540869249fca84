// BlurDIB and the passes behind it: moving averages whose cost per pixel does
// not depend on the window, through running sums.
#include "filters/blur.h"

#include "core/dib.h"
#include "core/parallel.h"
#include "core/simd.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int32_t kMaxWindow = 51;

// The mean of a window is (sum x floor(65536 / count)) >> 16: the reciprocal
// is rounded down, so the mean is never above the exact one and often one
// below (three pixels of 255 give 254). Both passes run only on windows of at
// least two (lines of one pixel are copied), so the reciprocal is at most
// 32768 and, like the sums (at most 51 x 255 = 13005), fits 16 bits: the mean
// is a 16-bit multiply keeping the high half, which in the column pass, along
// a whole row, the compiler turns into vector code.
struct Reciprocals {
    uint16_t of[kMaxWindow + 1];
    constexpr Reciprocals() : of() {
        for (uint32_t c = 2; c <= kMaxWindow; ++c) of[c] = static_cast<uint16_t>(65536u / c);
    }
};
constexpr Reciprocals kReciprocal;

// The row pass's middle has no AVX2 form: the build gives that level the
// SSE2 one (cmake/PixvaneSources.cmake).
constexpr auto kKernels = PIXVANE_KERNEL_TABLES(px::BlurKernels, kBlur);

inline uint8_t Mean(uint16_t sum, uint16_t reciprocal) {
    return static_cast<uint8_t>(static_cast<uint16_t>((uint32_t{sum} * reciprocal) >> 16));
}

// One row of `count` pixels into `out`: position i averages i - r .. i + r,
// cut off at the ends. Callers guarantee 1 <= r <= count / 2, so the window of
// position 0 (0..r) lies in the row. The ends, where the count changes, are
// apart from the middle, where it is 2r + 1 and the window slides without
// tests.
void BlurRow(const uint8_t *in, uint8_t *out, int32_t count, int32_t r, const px::BlurKernels *vector) {
    uint16_t sum[4] = {0, 0, 0, 0};
    auto add = [&](int32_t i) {
        const uint8_t *p = in + static_cast<size_t>(i) * 4;
        for (int c = 0; c < 4; ++c) sum[c] = static_cast<uint16_t>(sum[c] + p[c]);
    };
    auto drop = [&](int32_t i) {
        const uint8_t *p = in + static_cast<size_t>(i) * 4;
        for (int c = 0; c < 4; ++c) sum[c] = static_cast<uint16_t>(sum[c] - p[c]);
    };
    auto put = [&](int32_t i, uint16_t recip) {
        uint8_t *o = out + static_cast<size_t>(i) * 4;
        for (int c = 0; c < 4; ++c) o[c] = Mean(sum[c], recip);
    };
    auto slide = [&](int32_t at) {
        if (at + r + 1 < count) add(at + r + 1);
        if (at - r >= 0) drop(at - r);
    };
    for (int32_t i = 0; i <= r; ++i) add(i);
    int32_t i = 0;
    for (; i < r; ++i) {  // windows 0 .. i + r, inside the row as 2r <= count
        put(i, kReciprocal.of[i + r + 1]);
        slide(i);
    }
    const uint16_t full = kReciprocal.of[2 * r + 1];
    if (vector && i + r + 1 < count) {
        vector->row_middle(in, out, i, count - r - 1, r, full, sum);
        i = count - r - 1;
    }
    for (; i + r + 1 < count; ++i) {  // this window and the next both whole
        put(i, full);
        add(i + r + 1);
        drop(i - r);
    }
    for (; i < count; ++i) {
        const int32_t a = std::max(0, i - r), b = std::min(count - 1, i + r);
        put(i, kReciprocal.of[b - a + 1]);
        slide(i);
    }
}

// The column pass walks rows, keeping one running sum per byte of a row, so
// that memory is read in order and each step is a loop along the row. This
// does bytes first .. first + n - 1 of every row (threads take bands of
// columns), with `sum` holding n sums.
void BlurColumns(const px::Image &in, const px::Image &out, int32_t r, size_t first, size_t n, uint16_t *sum) {
    const int32_t h = in.height;
    std::memset(sum, 0, n * sizeof(uint16_t));
    for (int32_t y = 0; y <= r; ++y) {
        const uint8_t *p = in.row(y) + first;
        for (size_t t = 0; t < n; ++t) sum[t] = static_cast<uint16_t>(sum[t] + p[t]);
    }
    for (int32_t y = 0; y < h; ++y) {
        const int32_t a = std::max(0, y - r), b = std::min(h - 1, y + r);
        const uint16_t recip = kReciprocal.of[b - a + 1];
        uint8_t *o = out.row(y) + first;
        for (size_t t = 0; t < n; ++t) o[t] = Mean(sum[t], recip);
        const bool add = y + r + 1 < h, drop = y - r >= 0;
        const uint8_t *incoming = add ? in.row(y + r + 1) + first : nullptr;
        const uint8_t *outgoing = drop ? in.row(y - r) + first : nullptr;
        if (add && drop) {
            for (size_t t = 0; t < n; ++t) sum[t] = static_cast<uint16_t>(sum[t] + incoming[t] - outgoing[t]);
        } else if (add) {
            for (size_t t = 0; t < n; ++t) sum[t] = static_cast<uint16_t>(sum[t] + incoming[t]);
        } else if (drop) {
            for (size_t t = 0; t < n; ++t) sum[t] = static_cast<uint16_t>(sum[t] - outgoing[t]);
        }
    }
}

}  // namespace

int32_t GetBlurWindowSize(float sigma) {
    // Decided in double before any conversion: NaN fails both comparisons,
    // and infinities and huge values fall outside the range.
    const double z = std::floor(static_cast<double>(sigma) * 5.0 + 1.5);
    if (!(z >= 0.0 && z <= kMaxWindow)) return 0;
    return static_cast<int32_t>(z) | 1;
}

DIBHandle BlurDIBPass(DIBHandle image, float sigma, int32_t along_rows) {
    px::Image in, out;
    if (!px::OpenImage(image, &in)) return nullptr;
    const int32_t size = GetBlurWindowSize(sigma);
    if (size == 0) return nullptr;
    const int32_t line = along_rows ? in.width : in.height;
    const int32_t r = std::min(size / 2, line / 2);
    if (!along_rows && r > 0) {
        if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
        // Bands of columns, each thread with the running sums of its own band.
        constexpr int32_t kBand = 64;  // bytes
        const int32_t bands = static_cast<int32_t>((in.stride() + kBand - 1) / kBand);
        const bool ok = px::ParallelFor(bands, px::GrainFor(size_t{kBand} * static_cast<size_t>(in.height), 8),
                                        [&](int32_t begin, int32_t end) {
                                            const size_t first = static_cast<size_t>(begin) * kBand;
                                            const size_t n = std::min(in.stride(), static_cast<size_t>(end) * kBand) - first;
                                            px::Scratch<uint16_t> sums(n);
                                            if (!sums) return false;
                                            BlurColumns(in, out, r, first, n, sums.get());
                                            return true;
                                        });
        if (!ok) {
            px::FreeBlock(out.handle);
            return nullptr;
        }
        return out.handle;
    }

    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    if (size == 1) {
        // Header, pixels and guard word, as they stand.
        px::ParallelCopy(out.block(), in.block(), in.stride() * in.height + kFrameBytes);
    } else if (r == 0) {
        // Lines of one pixel keep their values.
        px::ParallelCopy(out.bits, in.bits, in.stride() * in.height);
    } else {
        const px::BlurKernels *vector = kKernels.Get();
        px::ParallelFor(in.height, px::GrainFor(in.stride(), 8), [&](int32_t begin, int32_t end) {
            for (int32_t y = begin; y < end; ++y) BlurRow(in.row(y), out.row(y), in.width, r, vector);
        });
    }
    return out.handle;
}

extern "C" DIBHandle PIXVANE_API BlurDIB(DIBHandle image, float sigma) {
    if (!IsValidDIBHandle(image)) return nullptr;
    px::Result rows;
    if (!px::AdoptImage(BlurDIBPass(image, sigma, 1), &rows)) return nullptr;
    return BlurDIBPass(rows.handle, sigma, 0);
}
