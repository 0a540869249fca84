// Mosiac: square blocks from column 0 and row 0 replaced by their mean colour.
#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>
#include <cstring>

namespace {

// Writes the block of bw x bh pixels at `in` to `out` with its colour bytes
// set to their means and its fourth bytes kept. Sums are 64-bit: a block may
// hold up to the whole image, far more than 32 bits can sum.
void AverageBlock(const uint8_t *in, uint8_t *out, size_t stride, int32_t bw, int32_t bh) {
    uint64_t sum[3] = {0, 0, 0};
    for (int32_t y = 0; y < bh; ++y) {
        const uint8_t *p = in + y * stride;
        for (int32_t x = 0; x < bw; ++x, p += 4) {
            sum[0] += p[0];
            sum[1] += p[1];
            sum[2] += p[2];
        }
    }
    const uint64_t count = static_cast<uint64_t>(bw) * static_cast<uint64_t>(bh);
    const uint32_t mean = static_cast<uint32_t>(sum[0] / count) | static_cast<uint32_t>(sum[1] / count) << 8 |
                          static_cast<uint32_t>(sum[2] / count) << 16;
    for (int32_t y = 0; y < bh; ++y) {
        const uint32_t *p = reinterpret_cast<const uint32_t *>(in + y * stride);
        uint32_t *o = reinterpret_cast<uint32_t *>(out + y * stride);
        for (int32_t x = 0; x < bw; ++x) o[x] = (p[x] & 0xFF000000u) | mean;
    }
}

}  // namespace

extern "C" DIBHandle PIXVANE_API Mosiac(DIBHandle image, int32_t block_size) {
    px::Image in, out;
    // A block size below 1 names no block (0 would divide by zero): refused.
    if (!px::OpenImage(image, &in) || block_size < 1) return nullptr;
    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    if (block_size == 1) {  // every block is its own mean
        px::ParallelCopy(out.bits, in.bits, in.stride() * in.height);
        return out.handle;
    }
    // Blocks are read from the input and written once. Their edges are cut
    // at the image's edges; stepping by the cut size keeps the positions
    // inside 32 bits for any block size.
    const int32_t bands = static_cast<int32_t>((int64_t{in.height} + block_size - 1) / block_size);
    const int32_t band_rows = std::min(block_size, in.height);
    px::ParallelFor(bands, px::GrainFor(in.stride() * band_rows, 8), [&](int32_t begin, int32_t end) {
        for (int32_t band = begin; band < end; ++band) {
            const int32_t y = static_cast<int32_t>(int64_t{band} * block_size);
            const int32_t bh = std::min(block_size, in.height - y);
            for (int32_t x = 0; x < in.width;) {
                const int32_t bw = std::min(block_size, in.width - x);
                const size_t at = static_cast<size_t>(x) * 4;
                AverageBlock(in.row(y) + at, out.row(y) + at, in.stride(), bw, bh);
                x += bw;
            }
        }
    });
    return out.handle;
}
