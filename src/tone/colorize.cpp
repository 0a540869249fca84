// Colorize: turns the hue of every pixel and scales its saturation.
#include "tone/hsl.h"

#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>

extern "C" DIBHandle PIXVANE_API Colorize(DIBHandle image, int32_t hue_shift, int32_t saturation_factor) {
    px::Image in, out;
    if (!px::OpenImage(image, &in)) return nullptr;
    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    // Only the low 8 bits of either argument count: a shift of -85 turns as
    // 171 does, a factor of 384 scales as 128 does. A factor above 128 can
    // scale S past 255; the model has no saturation beyond full, so HslWords
    // stops it there.
    const uint32_t shift = static_cast<uint32_t>(hue_shift) & 0xFF;
    const uint32_t factor = static_cast<uint32_t>(saturation_factor) & 0xFF;
    const auto *src = reinterpret_cast<const uint32_t *>(in.bits);
    auto *dst = reinterpret_cast<uint32_t *>(out.bits);
    // A block at a time: the new HSL words into a small array, then back.
    px::ParallelFor(static_cast<int32_t>(in.pixels()), px::PixelGrain(48), [&](int32_t begin, int32_t end) {
        constexpr int32_t kBlock = 2048;
        uint32_t hsl[kBlock];
        for (int32_t start = begin; start < end; start += kBlock) {
            const size_t n = static_cast<size_t>(std::min(kBlock, end - start));
            px::HslWords(src + start, hsl, n, shift, factor);
            px::RgbWords(hsl, dst + start, n);
        }
    });
    return out.handle;
}
