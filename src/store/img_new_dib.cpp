// ImgNewDib: a new image filled with one colour.
#include "store/dib.h"

#include <cstring>

extern "C" DIBHandle PIXVANE_API ImgNewDib(int32_t width, int32_t height, COLORREF colour,
                                           int32_t flag) {
    // A nonzero flag once asked for an 8-bit grey layout that does not fit a
    // 32-bit block; it is treated exactly like 0, so the block keeps its
    // layout and guard word.
    (void)flag;
    DIBHandle image = AllocDIBHandle(width, height);
    if (!image) return nullptr;
    uint8_t red, green, blue;
    SplitColorRef(colour, &red, &green, &blue);
    const uint32_t word = static_cast<uint32_t>(blue) | (static_cast<uint32_t>(green) << 8) |
                          (static_cast<uint32_t>(red) << 16);
    if (word != 0) {  // the block is zeroed already; untouched pages stay free
        uint8_t *bits = LockDIBBits(image);
        const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
        auto *px = reinterpret_cast<uint32_t *>(bits);
        for (size_t i = 0; i < count; ++i) px[i] = word;
        GlobalUnlock(image);
    }
    return image;
}
