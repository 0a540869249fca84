// Colorize: turns the hue of every pixel and scales its saturation.
#include "tone/hsl.h"

#include "store/dib.h"

#include <algorithm>

extern "C" DIBHandle PIXVANE_API Colorize(DIBHandle image, int32_t hue_shift, int32_t saturation_factor) {
    px::Image in, out;
    if (!px::OpenImage(image, &in)) return nullptr;
    if (!px::NewImage(in.width, in.height, &out)) return nullptr;
    // Only the low 8 bits of either argument count: a shift of -85 turns as
    // 171 does, a factor of 384 scales as 128 does.
    const uint32_t shift = static_cast<uint32_t>(hue_shift) & 0xFF;
    const uint32_t factor = static_cast<uint32_t>(saturation_factor) & 0xFF;
    const auto *src = reinterpret_cast<const uint32_t *>(in.bits);
    auto *dst = reinterpret_cast<uint32_t *>(out.bits);
    const size_t count = in.pixels();
    for (size_t i = 0; i < count; ++i) {
        const uint32_t hsl = RGBtoHSL(src[i]);
        const uint32_t h = (((hsl >> 16) + shift) & 0xFF) << 16;
        // A factor above 128 can scale S past 255; the model has no
        // saturation beyond full, so it stops there.
        const uint32_t s = std::min<uint32_t>(((hsl >> 8) & 0xFF) * factor / 128, 255) << 8;
        dst[i] = HSLtoRGB(h | s | (hsl & 0xFF));
    }
    return out.handle;
}
