// Turning a computed channel value into a byte.
#pragma once

#include <cstdint>

namespace px {

// Truncation toward zero, then the clamp to 0..255. Clamping first in double
// gives the same byte (anything in (-1, 0) truncates to 0 either way), keeps
// every converted value in range (a NaN becomes 0) and needs no branch.
inline uint8_t TruncateToLevel(double x) {
    const double low = x > 0.0 ? x : 0.0;
    const double both = low < 255.0 ? low : 255.0;
    return static_cast<uint8_t>(static_cast<int>(both));
}

// The blue, green and red bytes of a pixel word; bits 24-31 are ignored.
inline uint32_t BlueOf(uint32_t pixel) { return pixel & 0xFF; }
inline uint32_t GreenOf(uint32_t pixel) { return (pixel >> 8) & 0xFF; }
inline uint32_t RedOf(uint32_t pixel) { return (pixel >> 16) & 0xFF; }

// A pixel word with fourth byte 0.
inline uint32_t PixelWord(uint32_t red, uint32_t green, uint32_t blue) {
    return (red << 16) | (green << 8) | blue;
}

}  // namespace px
