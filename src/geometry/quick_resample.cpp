// QuickResample: nearest-neighbour scaling through index tables.
#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>
#include <cstring>

namespace {

// Input index of result index i for a single-precision factor. Below 2^24
// result pixels the product stays below the input size; beyond, the
// factor's rounding can reach it, so the index is held to the last one.
inline int32_t SourceIndex(int32_t i, float factor, int32_t last) {
    const double at = static_cast<double>(i) * static_cast<double>(factor);
    return at < last ? static_cast<int32_t>(at) : last;
}

}  // namespace

extern "C" DIBHandle PIXVANE_API QuickResample(DIBHandle image, int32_t width, int32_t height) {
    px::Image in;
    px::Result out;
    if (width <= 0 || height <= 0 || !px::OpenImage(image, &in)) return nullptr;
    if (!px::NewImageToOverwrite(width, height, &out)) return nullptr;

    if (width == in.width && height == in.height) {
        // Everything after the header, guard word included; a caller's block
        // may be longer than its pixels, so the copy is held to both blocks.
        const size_t bytes = std::min(GlobalSize(image), GlobalSize(out.handle)) - kHeaderBytes;
        px::ParallelCopy(out.bits, in.bits, bytes);
        return out.release();
    }

    px::Scratch<int32_t> col(static_cast<size_t>(width));
    if (!col) return nullptr;
    const float fx = static_cast<float>(static_cast<double>(in.width) / width);
    const float fy = static_cast<float>(static_cast<double>(in.height) / height);
    for (int32_t i = 0; i < width; ++i) col[i] = SourceIndex(i, fx, in.width - 1);
    const int32_t *index = col.get();
    // A result row writes its own bytes and reads a cache line of its input
    // row for every 16 pixels it takes, up to the whole row.
    const size_t row_bytes = out.stride() + std::min(in.stride(), out.stride() * 16);
    px::ParallelFor(height, px::GrainFor(row_bytes, 4), [&](int32_t begin, int32_t end) {
        // Local copies: the pixel stores below could alias anything reached
        // through the captured references, which would be read again for
        // every pixel.
        const int32_t w = width;
        const int32_t *const cols = index;
        int32_t previous = -1;
        for (int32_t j = begin; j < end; ++j) {
            const int32_t row = SourceIndex(j, fy, in.height - 1);
            uint32_t *dst = out.row32(j);
            if (row == previous) {
                // Same input row as the result row before: same pixels.
                std::memcpy(dst, out.row32(j - 1), out.stride());
                continue;
            }
            const uint32_t *src = in.row32(row);
            for (int32_t i = 0; i < w; ++i) dst[i] = src[cols[i]];
            previous = row;
        }
    });
    return out.release();
}
