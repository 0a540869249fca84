// The vector form of DIBFilter for kernels whose sums fit 16 bits, one kernel
// source (convolution.simd.h) built per level.
#pragma once

#include "core/simd.h"

#include <cstddef>
#include <cstdint>

namespace px {

// 255 x the sum of the weights' magnitudes at most this: every partial sum,
// whatever the order, and every product fit a signed 16-bit lane. Such a
// kernel has at most this / 255 nonzero weights, each of magnitude at most 128.
inline constexpr int64_t kMaxSum16 = 32767;
inline constexpr int32_t kMaxTaps16 = 128;

// A kernel of that kind ready for the vector loops: the nonzero weights in
// three groups (+1, then -1, then the rest), so that most taps need no
// multiply, each with the kernel row it reads and its byte offset there.
struct Kernel16 {
    int32_t plus = 0, minus = 0, count = 0;  // taps [0, plus) are +1, [plus, minus) -1
    int32_t row[kMaxTaps16];
    int32_t offset[kMaxTaps16];
    int16_t weight[kMaxTaps16];
    // The division: none when `divide` is false (divisor 0 or 1). Otherwise
    // the single-precision divisor, exact as it is below 2^15 in magnitude,
    // or an infinity of its sign beyond, where every quotient truncates to 0.
    bool divide = false;
    float divisor = 1.0f;
    // The offset held to +-65536: since a sum is within +-32767, that never
    // changes a clamped result, and the addition cannot wrap.
    int32_t offset_value = 0;
};

struct ConvolutionKernels {
    // Result bytes [0, done) of one row, done a whole number of vectors at
    // most `count`: byte t is the weighted sum over taps of
    // rows[row][offset + t], divided, offset and clamped, with every fourth
    // byte 0. Callers ensure that rows[row] + offset + count lies within the
    // row for every tap.
    size_t (*filter_run16)(const Kernel16 &k, const uint8_t *const *rows, uint8_t *out, size_t count);
};
PIXVANE_DECLARE_KERNELS(ConvolutionKernels, kConvolution)

}  // namespace px
