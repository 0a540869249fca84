// Emboss: a grey relief of horizontal brightness steps.
#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>

namespace {

// Colour sums of neighbours differ by -765..765.
constexpr int32_t kMaxStep = 3 * 255;

inline int32_t ColourSum(uint32_t p) {
    return static_cast<int32_t>((p & 0xFF) + ((p >> 8) & 0xFF) + ((p >> 16) & 0xFF));
}

// Eight pixels at a time in the compiler's generic vectors (SSE2 on x86,
// which every build assumes). The level of step d is clamp(q k + 128, 0, 255)
// with q = d / 3 truncated and k the strength held to -128..128: once
// |k| >= 128 any q other than 0 saturates by its sign, as it would with the
// full strength, and |q k| <= 255 x 128 fits 16 bits. The clamp is taken on
// q k, before the 128 is added, so no sum leaves 16 bits either.
using U32x8 = uint32_t __attribute__((vector_size(32)));
using I32x8 = int32_t __attribute__((vector_size(32)));
using I16x8 = int16_t __attribute__((vector_size(16)));

// Levels of pixels x .. x + 7 of a row whose pixel x + 8 exists; returns
// the first x it did not do.
int32_t EmbossRun(const uint32_t *p, uint32_t *o, int32_t w, int32_t strength) {
    const int16_t k = static_cast<int16_t>(std::clamp(strength, -128, 128));
    int32_t x = 0;
    for (; x + 9 <= w; x += 8) {
        U32x8 here, next;
        __builtin_memcpy(&here, p + x, sizeof here);
        __builtin_memcpy(&next, p + x + 1, sizeof next);
        const U32x8 sum_here = (here & 0xFF) + ((here >> 8) & 0xFF) + ((here >> 16) & 0xFF);
        const U32x8 sum_next = (next & 0xFF) + ((next >> 8) & 0xFF) + ((next >> 16) & 0xFF);
        const I32x8 d = reinterpret_cast<I32x8>(sum_here - sum_next);
        const I16x8 q = __builtin_convertvector(d, I16x8) / 3;
        I16x8 t = q * k;
        t = t < -128 ? -128 : t;
        t = t > 127 ? 127 : t;
        const U32x8 level = reinterpret_cast<U32x8>(__builtin_convertvector(t + 128, I32x8)) * 0x010101u;
        __builtin_memcpy(o + x, &level, sizeof level);
    }
    return x;
}

}  // namespace

extern "C" DIBHandle PIXVANE_API Emboss(DIBHandle image, int32_t strength) {
    px::Image in, out;
    if (!px::OpenImage(image, &in) || !px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    // The level of every step, formed once. In 64 bits: (d / 3) x strength may
    // leave 32 bits, and the clamp then gives what the exact value calls for.
    uint32_t level[2 * kMaxStep + 1];
    for (int32_t d = -kMaxStep; d <= kMaxStep; ++d) {
        const int64_t v = std::clamp<int64_t>(int64_t{d / 3} * strength + 128, 0, 255);
        level[d + kMaxStep] = static_cast<uint32_t>(v) * 0x010101u;  // fourth byte 0
    }
    const int32_t w = in.width;
    px::ParallelFor(in.height, px::GrainFor(in.stride(), 4), [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            const uint32_t *p = in.row32(y);
            uint32_t *o = out.row32(y);
            // The rest one pixel at a time: each pixel's colour sum is read
            // once and kept for its left neighbour's step.
            const int32_t done = EmbossRun(p, o, w, strength);
            int32_t right = ColourSum(p[done]);
            for (int32_t x = done; x + 1 < w; ++x) {
                const int32_t left = right;
                right = ColourSum(p[x + 1]);
                o[x] = level[left - right + kMaxStep];
            }
            o[w - 1] = level[kMaxStep];  // no right-hand neighbour: no step
        }
    });
    return out.handle;
}
