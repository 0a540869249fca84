// The alpha blend's rule for one pixel pair, as the tests state it: the
// source's fourth byte a weighs the destination, (d x a + s x (255 - a)) >> 8
// for blue, green and red; the destination keeps its own fourth byte.
#pragma once

#include <cstdint>

namespace mixtest {

inline uint32_t BlendPixel(uint32_t s, uint32_t d) {
    const uint32_t a = s >> 24;
    uint32_t out = d & 0xFF000000u;
    for (int c = 0; c < 3; ++c) {
        const uint32_t dc = (d >> (8 * c)) & 0xFF, sc = (s >> (8 * c)) & 0xFF;
        out |= ((dc * a + sc * (255 - a)) >> 8) << (8 * c);
    }
    return out;
}

}  // namespace mixtest
