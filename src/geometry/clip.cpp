// ClipDIB: a rectangle of an image copied out into a new image.
#include "core/dib.h"
#include "core/parallel.h"

#include <cstring>

extern "C" DIBHandle PIXVANE_API ClipDIB(DIBHandle image, const RECT *rect) {
    px::Image in;
    if (!rect || !px::OpenImage(image, &in)) return nullptr;
    const RECT r = *rect;
    // An empty rectangle would make a zero-width or zero-height block that
    // no operation accepts, so it is refused like one out of bounds.
    if (r.left < 0 || r.top < 0 || r.left >= r.right || r.top >= r.bottom || r.right > in.width ||
        r.bottom > in.height)
        return nullptr;
    px::Image out;
    if (!px::NewImageToOverwrite(r.right - r.left, r.bottom - r.top, &out)) return nullptr;
    const size_t offset = static_cast<size_t>(r.left) * 4;
    px::ParallelFor(out.height, px::GrainFor(out.stride()), [&](int32_t begin, int32_t end) {
        for (int32_t k = begin; k < end; ++k) std::memcpy(out.row(k), in.row(r.top + k) + offset, out.stride());
    });
    return out.handle;
}
