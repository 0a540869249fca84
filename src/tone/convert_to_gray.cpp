// ConvertToGray: every pixel becomes the grey of its luma.
#include "store/dib.h"
#include "tone/ycbcr.h"

extern "C" DIBHandle PIXVANE_API ConvertToGray(DIBHandle image) {
    px::Image in, out;
    if (!px::OpenImage(image, &in)) return nullptr;
    if (!px::NewImage(in.width, in.height, &out)) return nullptr;
    const auto *src = reinterpret_cast<const uint32_t *>(in.bits);
    auto *dst = reinterpret_cast<uint32_t *>(out.bits);
    const size_t count = in.pixels();
    const px::YCbCrTables &ycc = px::YCbCrTables::Get();
    for (size_t i = 0; i < count; ++i) dst[i] = ycc.Luma(src[i]) * 0x010101u;  // fourth byte 0
    return out.handle;
}
