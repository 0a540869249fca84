// DIBMixingOverWrite, DIBMixingWithColorKey, DIBMixingWithAlphaBlend: one
// image laid onto another in place. They share the placement and clipping and
// differ only in what becomes of each pixel pair of the overlap.
//
// Pixel pairs are treated rows first to last, pixels left to right, each
// source pixel read just before the destination pixel it lands on is written.
// When source and destination are the same image that order is the result:
// a source pixel already overwritten is read in its new value. The plain
// loops below keep it, because nothing tells the compiler that the two runs
// do not overlap.
#include "composite/mixing.h"

#include "core/dib.h"
#include "core/parallel.h"
#include "core/simd.h"

#include <algorithm>
#include <cstring>

namespace {

// The overlap of a source placed at (x, y) with its destination.
struct Overlap {
    const uint32_t *src = nullptr;
    uint32_t *dst = nullptr;
    size_t src_stride = 0;  // in pixels
    size_t dst_stride = 0;
    size_t cols = 0;
    int32_t rows = 0;
    bool same = false;  // source and destination are one image
};

// Both images validated, the placed rectangle clipped to the destination.
// The sizes are the full 32-bit ones and the edges are summed in 64 bits, so
// neither a wide image nor a far position can reach outside either block.
bool Place(DIBHandle source, DIBHandle dest, int32_t x, int32_t y, Overlap *out) {
    px::Image s, d;
    if (!px::OpenImage(source, &s) || !px::OpenImage(dest, &d)) return false;
    const int64_t left = std::max<int64_t>(0, x);
    const int64_t top = std::max<int64_t>(0, y);
    const int64_t right = std::min<int64_t>(d.width, int64_t{x} + s.width);
    const int64_t bottom = std::min<int64_t>(d.height, int64_t{y} + s.height);
    if (right <= left || bottom <= top) return false;
    // left - x is max(0, -x): the first source column that lands inside.
    out->src = s.row32(static_cast<int32_t>(top - y)) + (left - x);
    out->dst = d.row32(static_cast<int32_t>(top)) + left;
    out->src_stride = static_cast<size_t>(s.width);
    out->dst_stride = static_cast<size_t>(d.width);
    out->cols = static_cast<size_t>(right - left);
    out->rows = static_cast<int32_t>(bottom - top);
    out->same = source == dest;
    return true;
}

template <class RowRule>
int32_t Mix(DIBHandle source, DIBHandle dest, int32_t x, int32_t y, RowRule rule) {
    Overlap o;
    if (!Place(source, dest, x, y, &o)) return 0;
    auto rows = [&](int32_t begin, int32_t end) {
        for (int32_t r = begin; r < end; ++r)
            rule(o.src + static_cast<size_t>(r) * o.src_stride, o.dst + static_cast<size_t>(r) * o.dst_stride, o.cols);
    };
    // Within one image a row may read what an earlier row wrote: the order
    // is the result, so those rows stay on one thread. Rows of two images
    // are independent.
    if (o.same)
        rows(0, o.rows);
    else
        px::ParallelFor(o.rows, px::GrainFor(o.cols * 8, 2), rows);
    return 1;
}

// Distance from source to destination in pixels; wraps to a huge value
// when the destination lies before the source.
inline size_t Ahead(const uint32_t *s, const uint32_t *d) {
    return (reinterpret_cast<uintptr_t>(d) - reinterpret_cast<uintptr_t>(s)) / 4;
}

// d[i] = s[i] for i = 0 .. n - 1 in that order.
void CopyRun(const uint32_t *s, uint32_t *d, size_t n) {
    const size_t ahead = Ahead(s, d);
    if (ahead == 0 || ahead >= n) {
        // No pixel is read after it was written: a block move gives the same.
        std::memmove(d, s, n * 4);
        return;
    }
    // The destination starts `ahead` pixels into the run still to be read,
    // so the ordered copy repeats the first `ahead` source pixels along the
    // whole run. Built by doubling from that first period; no copy overlaps.
    std::memcpy(d, s, ahead * 4);
    size_t done = ahead;
    while (done < n) {
        const size_t step = std::min(done, n - done);
        std::memcpy(d + done, d, step * 4);
        done += step;
    }
}

// The key leaves a source pixel out when its blue, green and red agree with
// the key's in their upper four bits.
inline bool IsKey(uint32_t s, uint32_t key) { return ((s ^ key) & 0x00F0F0F0u) == 0; }

// Each channel (d * a + s * (255 - a)) >> 8 with a the source's fourth byte;
// the destination keeps its own. Blue and red share one 32-bit product: each
// lane's sum is at most 255 * 255, so neither carries into the other.
inline uint32_t Blend(uint32_t s, uint32_t d) {
    const uint32_t a = s >> 24;
    const uint32_t b = 255 - a;
    const uint32_t rb = (((d & 0x00FF00FFu) * a + (s & 0x00FF00FFu) * b) >> 8) & 0x00FF00FFu;
    const uint32_t g = (((d & 0x0000FF00u) * a + (s & 0x0000FF00u) * b) >> 8) & 0x0000FF00u;
    return rb | g | (d & 0xFF000000u);
}

constexpr auto kKernels = PIXVANE_KERNEL_TABLES(px::MixingKernels, kMixing);

void BlendRun(const uint32_t *s, uint32_t *d, size_t n, const px::MixingKernels *k) {
    size_t i = 0;
    // A vector reads its source pixels before it writes, so it may run
    // unless the destination starts less than a vector after the source:
    // then a pixel it reads would be one the same vector writes.
    const size_t ahead = Ahead(s, d);
    if (k && (ahead == 0 || ahead >= k->pixels)) i = k->blend_run(s, d, n);
    for (; i < n; ++i) d[i] = Blend(s[i], d[i]);
}

}  // namespace

extern "C" int32_t PIXVANE_API DIBMixingOverWrite(DIBHandle source, DIBHandle dest, int32_t x, int32_t y) {
    return Mix(source, dest, x, y, CopyRun);
}

extern "C" int32_t PIXVANE_API DIBMixingWithColorKey(DIBHandle source, DIBHandle dest, int32_t x, int32_t y,
                                                     uint32_t key) {
    return Mix(source, dest, x, y, [key](const uint32_t *s, uint32_t *d, size_t n) {
        for (size_t i = 0; i < n; ++i) {
            const uint32_t v = s[i];
            if (!IsKey(v, key)) d[i] = v;
        }
    });
}

extern "C" int32_t PIXVANE_API DIBMixingWithAlphaBlend(DIBHandle source, DIBHandle dest, int32_t x, int32_t y) {
    const px::MixingKernels *k = kKernels.Get();
    return Mix(source, dest, x, y, [k](const uint32_t *s, uint32_t *d, size_t n) { BlendRun(s, d, n, k); });
}
