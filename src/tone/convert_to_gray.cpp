// ConvertToGray: every pixel becomes the grey of its luma.
#include "core/dib.h"
#include "tone/ycbcr.h"

extern "C" DIBHandle PIXVANE_API ConvertToGray(DIBHandle image) {
    px::Image in, out;
    if (!px::OpenImage(image, &in)) return nullptr;
    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    px::GreyPixels(reinterpret_cast<const uint32_t *>(in.bits), reinterpret_cast<uint32_t *>(out.bits), in.pixels());
    return out.handle;
}
