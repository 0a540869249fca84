// ImgNewDib: a new image filled with one colour.
#include "core/dib.h"

#include <cstring>

extern "C" DIBHandle PIXVANE_API ImgNewDib(int32_t width, int32_t height, COLORREF colour,
                                           int32_t flag) {
    // A nonzero flag once asked for an 8-bit grey layout that does not fit a
    // 32-bit block; it is treated exactly like 0, so the block keeps its
    // layout and guard word.
    (void)flag;
    uint8_t red, green, blue;
    SplitColorRef(colour, &red, &green, &blue);
    const uint32_t word = static_cast<uint32_t>(blue) | (static_cast<uint32_t>(green) << 8) |
                          (static_cast<uint32_t>(red) << 16);
    // Black is the zeroed block as it comes, and untouched pages stay free;
    // any other colour writes every pixel, so the block need not be zeroed.
    DIBHandle image = px::AllocImageBlock(width, height, word == 0);
    if (!image || word == 0) return image;
    auto *px = reinterpret_cast<uint32_t *>(LockDIBBits(image));
    const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
    for (size_t i = 0; i < count; ++i) px[i] = word;
    GlobalUnlock(image);
    return image;
}
