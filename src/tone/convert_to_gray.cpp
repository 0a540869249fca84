// ConvertToGray: every pixel becomes the grey of its luma.
#include "core/dib.h"
#include "core/parallel.h"
#include "tone/ycbcr.h"

// Checks the input block, allocates a second of the same size and fills it in parallel ranges
// through GreyPixels. The input is only read; an invalid handle or failed allocation returns null.
extern "C" DIBHandle PIXVANE_API ConvertToGray(DIBHandle image) {
    px::Image in, out;
    if (!px::OpenImage(image, &in)) return nullptr;
    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    const auto *src = reinterpret_cast<const uint32_t *>(in.bits);
    auto *dst = reinterpret_cast<uint32_t *>(out.bits);
    px::ParallelFor(static_cast<int32_t>(in.pixels()), px::PixelGrain(), [&](int32_t begin, int32_t end) {
        px::GreyPixels(src + begin, dst + begin, static_cast<size_t>(end - begin));
    });
    return out.handle;
}
