// The luma and chroma model: Y with the blue and red differences Cb and Cr,
// all bytes, chroma centred on 128. Internal; the histogram operations change
// a pixel's brightness through it while keeping its colour.
#pragma once

#include "pixvane.h"
#include "tone/level.h"

#include <cstdint>

// Pixel word (bits 24-31 ignored) to YCbCr word: Y in bits 16-23, Cb in
// 8-15, Cr in 0-7.
uint32_t RGBtoYCbCr(uint32_t pixel);
// YCbCr word (bits 24-31 ignored) to pixel word, fourth byte 0.
uint32_t YCbCrtoRGB(uint32_t ycbcr);

namespace px {

// Y of a pixel word: the truncated weighted sum, 0..255.
uint32_t LumaOf(uint32_t pixel);

// The same two conversions for whole-image loops: every product and every
// clamped byte the formulas can produce, looked up instead of recomputed.
// The sums are still formed in double, in the formulas' order, so the bytes
// are those of RGBtoYCbCr and YCbCrtoRGB for every input.
class YCbCrTables {
public:
    // Built once, on first use; read-only afterwards.
    static const YCbCrTables &Get();

    uint32_t Luma(uint32_t pixel) const {
        return static_cast<uint32_t>(blue_y_[pixel & 0xFF] + green_y_[(pixel >> 8) & 0xFF] +
                                     red_y_[(pixel >> 16) & 0xFF]);
    }
    uint32_t Forward(uint32_t pixel) const {
        const uint32_t y = Luma(pixel);
        const uint32_t cb = cb_[(pixel & 0xFF) + 255 - y], cr = cr_[((pixel >> 16) & 0xFF) + 255 - y];
        return (y << 16) | (cb << 8) | cr;
    }
    uint32_t Back(uint32_t ycbcr) const {
        const uint32_t y = (ycbcr >> 16) & 0xFF, cb = (ycbcr >> 8) & 0xFF, cr = ycbcr & 0xFF;
        const uint32_t green = TruncateToLevel((static_cast<int>(y) - green_cb_[cb]) - green_cr_[cr]);
        return PixelWord(red_[(cr << 8) | y], green, blue_[(cb << 8) | y]);
    }

private:
    YCbCrTables();
    double blue_y_[256], green_y_[256], red_y_[256];  // channel x weight
    uint8_t cb_[511], cr_[511];                         // by channel - Y + 255
    uint8_t red_[65536], blue_[65536];                  // by chroma << 8 | Y
    double green_cb_[256], green_cr_[256];              // (chroma - 128) x weight
};

}  // namespace px
