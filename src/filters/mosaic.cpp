// Mosiac: square blocks from column 0 and row 0 replaced by their mean colour.
#include "core/dib.h"

#include <algorithm>
#include <cstring>

namespace {

// Sets the colour bytes of a block of bw x bh pixels starting at `first` to
// their means; the fourth bytes stay. Sums are 64-bit: a block may hold up to
// the whole image, far more than 32 bits can sum.
void AverageBlock(uint8_t *first, size_t stride, int32_t bw, int32_t bh) {
    uint64_t sum[3] = {0, 0, 0};
    for (int32_t y = 0; y < bh; ++y) {
        const uint8_t *p = first + y * stride;
        for (int32_t x = 0; x < bw; ++x, p += 4) {
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
    }
    const uint64_t count = static_cast<uint64_t>(bw) * static_cast<uint64_t>(bh);
    const uint8_t mean[3] = {static_cast<uint8_t>(sum[0] / count), static_cast<uint8_t>(sum[1] / count),
                             static_cast<uint8_t>(sum[2] / count)};
    for (int32_t y = 0; y < bh; ++y) {
        uint8_t *p = first + y * stride;
        for (int32_t x = 0; x < bw; ++x, p += 4) std::memcpy(p, mean, 3);
    }
}

}  // namespace

extern "C" DIBHandle PIXVANE_API Mosiac(DIBHandle image, int32_t block_size) {
    px::Image in, out;
    // A block size below 1 names no block (0 would divide by zero): refused.
    if (!px::OpenImage(image, &in) || block_size < 1) return nullptr;
    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    std::memcpy(out.bits, in.bits, in.stride() * in.height);
    if (block_size == 1) return out.handle;  // every block is its own mean
    // Block edges are cut at the image's edges; stepping by the cut size keeps
    // the positions inside 32 bits for any block size.
    for (int32_t y = 0; y < out.height;) {
        const int32_t bh = std::min(block_size, out.height - y);
        for (int32_t x = 0; x < out.width;) {
            const int32_t bw = std::min(block_size, out.width - x);
            AverageBlock(out.row(y) + static_cast<size_t>(x) * 4, out.stride(), bw, bh);
            x += bw;
        }
        y += bh;
    }
    return out.handle;
}
