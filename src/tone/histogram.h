// Vector forms of the histogram operations' whole-image loops, one kernel
// source (histogram.simd.h) built per level. Each handles a whole number of
// vectors and returns how many pixels it did; the caller finishes the rest
// with the plain rule.
#pragma once

#include "core/simd.h"

#include <cstddef>
#include <cstdint>

namespace px {

// A linear stretch of each byte of a pixel word: with k = v - base, the new
// byte is k * high + (k * low >> 16), all in 16-bit lanes. For a range of
// width d, M = ceil(255 * 2^16 / d) split as high * 2^16 + low gives
// floor(255 k / d) exactly for every k in 0..d: M exceeds 255 * 2^16 / d by
// less than 1 / d, so k * M / 2^16 exceeds 255 k / d by less than
// 255 / 2^16 < 1 / d, less than the distance from any fraction with
// denominator d to the next integer.
struct ByteStretch {
    uint16_t base[4], high[4], low[4];  // blue, green, red, fourth
};

struct HistogramKernels {
    // out[i] = the luma index of in[i]: (306 r + 601 g + 117 b) >> 10.
    size_t (*luma_index_bytes)(const uint32_t *in, uint8_t *out, size_t count);
    // Lowers each byte of `lo` and raises each byte of `hi` (both pixel
    // words, byte for byte) to take in every pixel.
    size_t (*byte_range)(const uint32_t *in, size_t count, uint32_t *lo, uint32_t *hi);
    size_t (*stretch_bytes)(const uint32_t *in, uint32_t *out, size_t count, const ByteStretch &s);
};
PIXVANE_DECLARE_KERNELS(HistogramKernels, kHistogram)

}  // namespace px
