// Tone tables: 256 output levels, one per input level.
#pragma once

#include "pixvane.h"

#include <cstdint>

// Sends every byte of every pixel of `source` through `table` into the same
// byte of `dest`, which must be at least as large. 1 on success, 0 when a
// handle or the table is null.
int32_t ApplyLookupTable(DIBHandle source, const uint8_t *table, DIBHandle dest);

namespace px {
// The tables Light and Gamma build; false when Gamma's gamma is refused.
void BuildLightTable(int32_t brightness, int32_t contrast, uint8_t table[256]);
bool BuildGammaTable(float gamma, uint8_t table[256]);
// Maps `count` pixels from `in` to `out` (may be the same address).
void MapPixels(const uint8_t *table, const uint32_t *in, uint32_t *out, size_t count);
// The same with a table per byte: blue, green, red, fourth.
void MapChannels(const uint8_t *const tables[4], const uint32_t *in, uint32_t *out, size_t count);
}  // namespace px
