// Vector forms of the mixing rules. Each handles a whole number of vectors of
// a run and returns how many pixels it did; the caller finishes the rest.
// Within a vector every source pixel is read before any destination pixel
// is written, which equals the one-by-one order whenever the destination
// does not start 1 to (vector width - 1) pixels after the source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace px {

inline constexpr size_t kSse2Pixels = 4;
inline constexpr size_t kAvx2Pixels = 8;

// d[i] = each channel (d * a + s * (255 - a)) >> 8 with a the source's
// fourth byte, the destination's fourth byte kept.
size_t BlendRunSse2(const uint32_t *s, uint32_t *d, size_t n);
size_t BlendRunAvx2(const uint32_t *s, uint32_t *d, size_t n);

}  // namespace px
