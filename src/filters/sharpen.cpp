// SharpDIB: unsharp masking against the box blur at half the sigma.
#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>

namespace {

// Pushes s away from its blurred value b by 0.9 of the difference, in units of
// 1/10000: (s x 19000 - b x 9000) / 10000, truncated, then clamped. Both terms
// are multiples of 1000, so this is (19 s - 9 b) / 10; and a negative value
// clamps to 0 whichever way it was truncated, so the clamp at 0 may come first.
// What is left fits 16 bits and divides by a constant: the loop vectorises.
inline uint8_t Sharpen(uint8_t s, uint8_t b) {
    const int16_t v = static_cast<int16_t>(19 * s - 9 * b);  // -2295 .. 4845
    const uint16_t q = static_cast<uint16_t>(static_cast<uint16_t>(std::max<int16_t>(v, 0)) / 10);
    return static_cast<uint8_t>(std::min<uint16_t>(q, 255));
}

}  // namespace

extern "C" DIBHandle PIXVANE_API SharpDIB(DIBHandle image, float sigma) {
    px::Image in;
    px::Result blurred;
    if (!px::OpenImage(image, &in)) return nullptr;
    // The half is itself single precision, like the blur's parameter.
    if (!px::AdoptImage(BlurDIB(image, sigma * 0.5f), &blurred)) return nullptr;
    const uint8_t *s = in.bits;
    uint8_t *b = blurred.bits;
    const uint32_t *s32 = in.row32(0);
    uint32_t *b32 = blurred.row32(0);
    // A run at a time, every byte first, then the input's fourth bytes over
    // the sharpened ones while the run is still in cache: two plain loops
    // rather than one with a case per byte.
    px::ParallelFor(static_cast<int32_t>(in.pixels()), px::PixelGrain(2), [=](int32_t begin, int32_t end) {
        // Local copies: a byte store could otherwise change the pointers held
        // in the closure, and the loops would not vectorise.
        const uint8_t *const src = s;
        uint8_t *const dst = b;
        const uint32_t *const src32 = s32;
        uint32_t *const dst32 = b32;
        constexpr int32_t kRun = 2048;
        for (int32_t start = begin; start < end; start += kRun) {
            const size_t first = static_cast<size_t>(start), last = static_cast<size_t>(std::min(end, start + kRun));
            for (size_t t = first * 4; t < last * 4; ++t) dst[t] = Sharpen(src[t], dst[t]);
            for (size_t i = first; i < last; ++i) dst32[i] = (dst32[i] & 0x00FFFFFFu) | (src32[i] & 0xFF000000u);
        }
    });
    return blurred.release();
}
