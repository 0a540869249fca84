// Vector forms of the mixing rules, one kernel source (mixing.simd.h) built
// per level. Each handles a whole number of vectors of a run and returns how
// many pixels it did; the caller finishes the rest. Within a vector every
// source pixel is read before any destination pixel is written, which equals
// the one-by-one order whenever the destination does not start 1 to
// (pixels - 1) pixels after the source.
#pragma once

#include "core/simd.h"

#include <cstddef>
#include <cstdint>

namespace px {

struct MixingKernels {
    size_t pixels;  // a vector's width
    // d[i] = each channel (d * a + s * (255 - a)) >> 8 with a the source's
    // fourth byte, the destination's fourth byte kept.
    size_t (*blend_run)(const uint32_t *s, uint32_t *d, size_t n);
};
PIXVANE_DECLARE_KERNELS(MixingKernels, kMixing)

}  // namespace px
