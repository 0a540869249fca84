// RGBtoYCbCr and YCbCrtoRGB.
//
// Every coefficient is the single-precision value of its decimal, widened:
// the luma weights then sum to slightly more than 1, so white gives exactly
// 255, and the round trip of every grey is exact.
#include "tone/ycbcr.h"

#include "core/simd.h"
#include "tone/level.h"

namespace {

// Converts pixels to and from luma and chroma, singly in double arithmetic and over whole arrays.
// The array functions first offer the run to a vector kernel, then finish the pixels it left from
// shared lookup tables. Those tables are filled from the same constants as the single-pixel
// functions, so a coefficient changed here reaches both, while the kernels take theirs from the
// header and must be changed with it.
const double kBlueWeight = static_cast<double>(0.114f);
const double kGreenWeight = static_cast<double>(0.587f);
const double kRedWeight = static_cast<double>(0.299f);
const double kBlueScale = static_cast<double>(0.565f);
const double kRedScale = static_cast<double>(0.713f);
const double kRedFromCr = static_cast<double>(1.403f);
const double kGreenFromCb = static_cast<double>(0.344f);
const double kGreenFromCr = static_cast<double>(0.714f);
const double kBlueFromCb = static_cast<double>(1.77f);

}  // namespace

namespace px {

uint32_t LumaOf(uint32_t pixel) {
    // At most 255.0000019 for white: in range without a clamp.
    const double y = BlueOf(pixel) * kBlueWeight + GreenOf(pixel) * kGreenWeight + RedOf(pixel) * kRedWeight;
    return static_cast<uint32_t>(y);
}

namespace {
// Get() can yield null; callers then leave i at 0 and the table loop handles the whole run.
constexpr auto kKernels = PIXVANE_KERNEL_TABLES(YCbCrKernels, kYCbCr);
}  // namespace

void GreyPixels(const uint32_t *in, uint32_t *out, size_t count) {
    size_t i = 0;
    if (const YCbCrKernels *k = kKernels.Get()) i = k->grey_pixels(in, out, count);
    const YCbCrTables &ycc = YCbCrTables::Get();
    // The multiply copies Y into the low three bytes: 0x4C becomes 0x4C4C4C. Y never exceeds 255,
    // so no byte carries into the next.
    for (; i < count; ++i) out[i] = ycc.Luma(in[i]) * 0x010101u;  // fourth byte 0
}

void LumaBytes(const uint32_t *in, uint8_t *out, size_t count) {
    size_t i = 0;
    if (const YCbCrKernels *k = kKernels.Get()) i = k->luma_bytes(in, out, count);
    const YCbCrTables &ycc = YCbCrTables::Get();
    for (; i < count; ++i) out[i] = static_cast<uint8_t>(ycc.Luma(in[i]));
}

void RemapLuma(const uint32_t *in, uint32_t *out, size_t count, const uint8_t table[256]) {
    // A block at a time: Y and the new Y into small arrays, then the pixels.
    constexpr size_t kBlock = 4096;
    const YCbCrTables &ycc = YCbCrTables::Get();
    const YCbCrKernels *k = kKernels.Get();
    // Fixed blocks keep the stack use at 8 KB whatever the count; 5000 pixels run as 4096 and then
    // 904.
    uint8_t luma[kBlock], new_luma[kBlock];
    for (size_t start = 0; start < count; start += kBlock) {
        const size_t n = count - start < kBlock ? count - start : kBlock;
        const uint32_t *src = in + start;
        uint32_t *dst = out + start;
        LumaBytes(src, luma, n);
        size_t i = 0;
        if (k) {
            for (size_t j = 0; j < n; ++j) new_luma[j] = table[luma[j]];
            i = k->remap_luma(src, luma, new_luma, dst, n);
        }
        for (; i < n; ++i) {
            const uint32_t word = ycc.Forward(src[i], luma[i]);
            // Forward leaves bits 24-31 zero, so word >> 16 is Y alone and stays inside the
            // 256-entry table; the mask carries both chroma bytes over unchanged.
            dst[i] = ycc.Back((uint32_t{table[word >> 16]} << 16) | (word & 0xFFFF));
        }
    }
}

}  // namespace px

// Signed values let the differences go negative. Pure red 0x00FF0000 has Y 76, Cb 85 (from 85.06)
// and Cr 255 (from 255.63), giving 0x4C55FF.
uint32_t RGBtoYCbCr(uint32_t pixel) {
    const int32_t y = static_cast<int32_t>(px::LumaOf(pixel));
    const int32_t b = static_cast<int32_t>(px::BlueOf(pixel)), r = static_cast<int32_t>(px::RedOf(pixel));
    const uint32_t cb = px::TruncateToLevel((b - y) * kBlueScale + 128.0);
    const uint32_t cr = px::TruncateToLevel((r - y) * kRedScale + 128.0);
    return (static_cast<uint32_t>(y) << 16) | (cb << 8) | cr;
}

// Truncation makes the round trip lossy for colours: 0x4C55FF comes back as red 254, green 0, blue
// 0.
uint32_t YCbCrtoRGB(uint32_t ycbcr) {
    const int32_t y = static_cast<int32_t>((ycbcr >> 16) & 0xFF);
    const int32_t cb = static_cast<int32_t>((ycbcr >> 8) & 0xFF) - 128;
    const int32_t cr = static_cast<int32_t>(ycbcr & 0xFF) - 128;
    const uint32_t red = px::TruncateToLevel(cr * kRedFromCr + y);
    const uint32_t green = px::TruncateToLevel((y - cb * kGreenFromCb) - cr * kGreenFromCr);
    const uint32_t blue = px::TruncateToLevel(cb * kBlueFromCb + y);
    return px::PixelWord(red, green, blue);
}

namespace px {

const YCbCrTables &YCbCrTables::Get() {
    // A function-local static is initialised once even when several threads arrive together.
    static const YCbCrTables tables;
    return tables;
}

YCbCrTables::YCbCrTables() {
    for (int v = 0; v < 256; ++v) {
        blue_y_[v] = v * kBlueWeight;
        green_y_[v] = v * kGreenWeight;
        red_y_[v] = v * kRedWeight;
        green_cb_[v] = (v - 128) * kGreenFromCb;
        green_cr_[v] = (v - 128) * kGreenFromCr;
    }
    // Channel minus Y spans -255..255, hence 511 entries and the offset of 255.
    for (int d = -255; d <= 255; ++d) {
        cb_[d + 255] = TruncateToLevel(d * kBlueScale + 128.0);
        cr_[d + 255] = TruncateToLevel(d * kRedScale + 128.0);
    }
    // Red and blue each depend on one chroma byte and Y, so 65536 entries cover them; green needs
    // both chroma bytes, so Back sums it from the two product tables.
    for (int c = 0; c < 256; ++c)
        for (int y = 0; y < 256; ++y) {
            red_[(c << 8) | y] = TruncateToLevel((c - 128) * kRedFromCr + y);
            blue_[(c << 8) | y] = TruncateToLevel((c - 128) * kBlueFromCb + y);
        }
}

}  // namespace px
