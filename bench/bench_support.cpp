/*
 * Builds repeatable four-byte-per-pixel test images: a generator with a fixed seed adds noise to
 * gradients, so equal sizes give equal bytes. Picture4K makes one image on first use and hands out
 * that same handle afterwards.
 */
#include "bench_support.h"

#include <cstring>

namespace pxbench {

DIBHandle Picture(int32_t width, int32_t height) {
    DIBHandle image = AllocDIBHandle(width, height);
    auto *bits = static_cast<uint8_t *>(GlobalLock(image)) + 40;
    uint32_t state = 12345;
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            uint8_t *p = bits + (static_cast<size_t>(y) * width + x) * 4;
            // Smooth gradients with a little noise: like a photograph, not a flat fill.
            p[0] = static_cast<uint8_t>((x * 255 / width + (state >> 28)) & 0xFF);
            // The sum can pass a byte: 254 + 7 = 261 wraps to 5 instead of clamping.
            p[1] = static_cast<uint8_t>((y * 255 / height + (state >> 29)) & 0xFF);
            p[2] = static_cast<uint8_t>(((x + y) * 127 / (width + height) + (state >> 27)) & 0xFF);
            p[3] = static_cast<uint8_t>(state >> 24);
        }
    }
    GlobalUnlock(image);
    return image;
}

DIBHandle Picture4K() {
    static DIBHandle picture = Picture(kWidth, kHeight);
    return picture;
}

}  // namespace pxbench
