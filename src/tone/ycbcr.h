// The luma and chroma model: Y with the blue and red differences Cb and Cr,
// all bytes, chroma centred on 128. Internal; the histogram operations change
// a pixel's brightness through it while keeping its colour.
#pragma once

#include "core/simd.h"
#include "pixvane.h"
#include "tone/level.h"

#include <cstddef>
#include <cstdint>

// Pixel word (bits 24-31 ignored) to YCbCr word: Y in bits 16-23, Cb in
// 8-15, Cr in 0-7.
uint32_t RGBtoYCbCr(uint32_t pixel);
// YCbCr word (bits 24-31 ignored) to pixel word, fourth byte 0.
uint32_t YCbCrtoRGB(uint32_t ycbcr);

namespace px {

// Y of a pixel word: the truncated weighted sum, 0..255.
uint32_t LumaOf(uint32_t pixel);

// Y in integers, for vector code. Each single-precision weight is a whole
// multiple of 2^-27 below 1, so every product and both sums of LumaOf are
// exact in double: Y is floor(S / 2^27) with S = b * B + g * G + r * R and
// the weights below. Each weight splits as high * 2^12 + low, both below
// 2^15 (16-bit multiplies), and
//   Y = (sum of v * high + (sum of v * low >> 12)) >> 15,
// since floor((a * 2^12 + c) / 2^27) = floor((a + floor(c / 2^12)) / 2^15).
inline constexpr int32_t kLumaBlue27 = static_cast<int32_t>(static_cast<double>(0.114f) * 134217728.0);
inline constexpr int32_t kLumaGreen27 = static_cast<int32_t>(static_cast<double>(0.587f) * 134217728.0);
inline constexpr int32_t kLumaRed27 = static_cast<int32_t>(static_cast<double>(0.299f) * 134217728.0);
static_assert((kLumaGreen27 >> 12) < 32768 && (kLumaRed27 >> 12) < 32768 && (kLumaBlue27 >> 12) < 32768,
              "the high parts are 16-bit multipliers");

// Chroma in integers, for vector code. Each single-precision coefficient is
// a whole multiple of 2^-n for the n in its name (23 for 1..2, 24 for 0.5..1,
// 25 for 0.25..0.5), so every product with a byte difference, and every sum
// RGBtoYCbCr and YCbCrtoRGB form, is exact in double: each truncated channel
// is floor(v * K / 2^n) plus a whole number, clamped to 0..255. Like the luma
// weights, each K splits as high * 2^12 + low for 16-bit multiplies.
inline constexpr int32_t kBlueScale24 = static_cast<int32_t>(static_cast<double>(0.565f) * 16777216.0);
inline constexpr int32_t kRedScale24 = static_cast<int32_t>(static_cast<double>(0.713f) * 16777216.0);
inline constexpr int32_t kRedFromCr23 = static_cast<int32_t>(static_cast<double>(1.403f) * 8388608.0);
inline constexpr int32_t kBlueFromCb23 = static_cast<int32_t>(static_cast<double>(1.77f) * 8388608.0);
inline constexpr int32_t kGreenFromCb25 = static_cast<int32_t>(static_cast<double>(0.344f) * 33554432.0);
inline constexpr int32_t kGreenFromCr25 = static_cast<int32_t>(static_cast<double>(0.714f) * 33554432.0);
static_assert(kBlueScale24 == static_cast<double>(0.565f) * 16777216.0 &&
                  kRedScale24 == static_cast<double>(0.713f) * 16777216.0 &&
                  kRedFromCr23 == static_cast<double>(1.403f) * 8388608.0 &&
                  kBlueFromCb23 == static_cast<double>(1.77f) * 8388608.0 &&
                  kGreenFromCb25 == static_cast<double>(0.344f) * 33554432.0 &&
                  kGreenFromCr25 == static_cast<double>(0.714f) * 33554432.0,
              "every chroma coefficient is a whole number at its scale");
static_assert((kBlueScale24 >> 12) < 32768 && (kRedScale24 >> 12) < 32768 && (kRedFromCr23 >> 12) < 32768 &&
                  (kBlueFromCb23 >> 12) < 32768 && (kGreenFromCb25 >> 12) < 32768 &&
                  (kGreenFromCr25 >> 12) < 32768,
              "the high parts are 16-bit multipliers");

// Whole-image luma loops; each gives LumaOf for every pixel. Grey writes the
// grey word of Y (fourth byte 0), Luma the byte Y.
void GreyPixels(const uint32_t *in, uint32_t *out, size_t count);
void LumaBytes(const uint32_t *in, uint8_t *out, size_t count);

// out[i] = YCbCrtoRGB of RGBtoYCbCr(in[i]) with Y replaced by table[Y].
void RemapLuma(const uint32_t *in, uint32_t *out, size_t count, const uint8_t table[256]);

// The vector forms (ycbcr.simd.h, built per level) handle a whole number of
// vectors and return how many pixels they did; the caller finishes the rest.
struct YCbCrKernels {
    size_t (*grey_pixels)(const uint32_t *in, uint32_t *out, size_t count);
    size_t (*luma_bytes)(const uint32_t *in, uint8_t *out, size_t count);
    // out[i] is YCbCrtoRGB of RGBtoYCbCr(in[i]) with its Y, which is y[i],
    // replaced by new_y[i].
    size_t (*remap_luma)(const uint32_t *in, const uint8_t *y, const uint8_t *new_y, uint32_t *out, size_t count);
};
PIXVANE_DECLARE_KERNELS(YCbCrKernels, kYCbCr)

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
    uint32_t Forward(uint32_t pixel) const { return Forward(pixel, Luma(pixel)); }
    // The same for a pixel whose Y is already known.
    uint32_t Forward(uint32_t pixel, uint32_t y) const {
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
