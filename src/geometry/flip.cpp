// FlipDIB: upside down (mode 0) or mirrored (any other mode).
#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>
#include <cstring>

extern "C" DIBHandle PIXVANE_API FlipDIB(DIBHandle image, int32_t mode) {
    px::Image in, out;
    if (!px::OpenImage(image, &in) || !px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    px::ParallelFor(in.height, px::GrainFor(in.stride()), [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            if (mode == 0) {
                // Written in order, read from the far end.
                std::memcpy(out.row(y), in.row(in.height - 1 - y), in.stride());
            } else {
                const uint32_t *src = in.row32(y);
                std::reverse_copy(src, src + in.width, out.row32(y));
            }
        }
    });
    return out.handle;
}
