// ImgNewDib: a new image filled with one colour.
#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>

extern "C" DIBHandle PIXVANE_API ImgNewDib(int32_t width, int32_t height, COLORREF colour,
                                           int32_t flag) {
    // A nonzero flag once asked for an 8-bit grey layout that does not fit a
    // 32-bit block; it is treated exactly like 0, so the block keeps its
    // layout and guard word.
    (void)flag;
    const uint32_t word = px::PixelWord(colour);
    // Black is the zeroed block as it comes, and untouched pages stay free;
    // any other colour writes every pixel, so the block need not be zeroed.
    DIBHandle image = px::AllocImageBlock(width, height, word == 0);
    if (!image || word == 0) return image;
    // Sizes of 0 make a block without pixels: nothing to fill.
    auto *pixels = static_cast<uint8_t *>(GlobalLock(image)) + kHeaderBytes;
    uint32_t *fill = reinterpret_cast<uint32_t *>(pixels);
    const int32_t count = static_cast<int32_t>(int64_t{width} * height);  // below 2^29 in a block
    px::ParallelFor(count, px::PixelGrain(), [=](int32_t begin, int32_t end) { std::fill(fill + begin, fill + end, word); });
    GlobalUnlock(image);
    return image;
}
