// Posterize: each colour byte to the nearest of a few evenly spaced levels.
#include "core/dib.h"
#include "core/parallel.h"

extern "C" DIBHandle PIXVANE_API Posterize(DIBHandle image, int32_t levels) {
    px::Image in;
    px::Result out;
    if (!px::OpenImage(image, &in) || levels < 2 || levels > 256) return nullptr;
    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    // Every byte's level, formed once: k is the nearest step (c n / 255 is
    // never a half, 255 being odd), its value rounded halves up.
    const uint32_t n = static_cast<uint32_t>(levels) - 1;
    uint8_t level[256];
    for (uint32_t c = 0; c < 256; ++c) {
        const uint32_t k = (c * n + 127) / 255;
        level[c] = static_cast<uint8_t>((k * 255 + n / 2) / n);
    }
    const int32_t w = in.width;
    px::ParallelFor(in.height, px::GrainFor(in.stride(), 2), [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            const uint32_t *p = in.row32(y);
            uint32_t *o = out.row32(y);
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t a = p[x];
                o[x] = (a & 0xFF000000u) | level[a & 0xFF] | uint32_t{level[(a >> 8) & 0xFF]} << 8 |
                       uint32_t{level[(a >> 16) & 0xFF]} << 16;
            }
        }
    });
    return out.release();
}
