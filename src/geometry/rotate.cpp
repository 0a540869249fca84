// Rotate90: a quarter turn, clockwise as the picture is shown.
#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>

namespace {
// Square tiles keep both the rows read and the rows written in cache; a
// plain walk would touch a new output row for every input pixel.
constexpr int32_t kTile = 64;
}  // namespace

extern "C" DIBHandle PIXVANE_API Rotate90(DIBHandle image) {
    px::Image in, out;
    if (!px::OpenImage(image, &in) || !px::NewImageToOverwrite(in.height, in.width, &out)) return nullptr;
    // Input pixel (x, y) goes to column y of output row W - 1 - x.
    // Threads take bands of input columns: each writes its own output rows.
    const int32_t w = in.width, h = in.height;
    const int32_t bands = (w + kTile - 1) / kTile;
    px::ParallelFor(bands, px::GrainFor(size_t{kTile} * 4 * static_cast<size_t>(h), 8), [&](int32_t begin, int32_t end) {
        const int32_t xb = begin * kTile, xe = std::min(w, end * kTile);
        for (int32_t y0 = 0; y0 < h; y0 += kTile) {
            const int32_t y1 = std::min(h, y0 + kTile);
            for (int32_t x0 = xb; x0 < xe; x0 += kTile) {
                const int32_t x1 = std::min(xe, x0 + kTile);
                for (int32_t x = x0; x < x1; ++x) {
                    uint32_t *dst = out.row32(w - 1 - x);
                    for (int32_t y = y0; y < y1; ++y) dst[y] = in.row32(y)[x];
                }
            }
        }
    });
    return out.handle;
}
