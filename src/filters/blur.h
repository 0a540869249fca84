// The moving-average blur: its window rule and one directional pass, shared
// by BlurDIB and SharpDIB.
#pragma once

#include "core/simd.h"
#include "pixvane.h"

#include <cstdint>

// The odd window size for sigma: floor(sigma x 5 + 1.5) with its lowest bit
// set, 1..51; 0 when sigma is refused (that value below 0 or above 51, NaN,
// infinities).
int32_t GetBlurWindowSize(float sigma);

// One pass of the blur into a new image: along rows when `along_rows` is
// non-zero, along columns otherwise. A window of 1 gives a byte-for-byte copy
// of the whole block, header included. 0 for an invalid image, a refused
// sigma or no memory.
DIBHandle BlurDIBPass(DIBHandle image, float sigma, int32_t along_rows);

namespace px {
// The vector form (blur.simd.h: 128-bit levels only, AVX2 runs the SSE2 one).
struct BlurKernels {
    // The middle of a row pass: positions [from, to) of a row whose windows
    // (i - r .. i + r) all lie in the row, each the mean of the four running
    // sums `sum`, which it carries in and hands back.
    void (*row_middle)(const uint8_t *in, uint8_t *out, int32_t from, int32_t to, int32_t r, uint16_t reciprocal,
                       uint16_t *sum);
};
PIXVANE_DECLARE_KERNELS(BlurKernels, kBlur)
}  // namespace px
