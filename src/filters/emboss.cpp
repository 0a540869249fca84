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
    px::ParallelFor(in.height, px::GrainFor(in.stride(), 2), [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            const uint32_t *p = in.row32(y);
            uint32_t *o = out.row32(y);
            // Each pixel's colour sum is read once and kept for its left
            // neighbour's step.
            int32_t right = ColourSum(p[0]);
            for (int32_t x = 0; x + 1 < w; ++x) {
                const int32_t left = right;
                right = ColourSum(p[x + 1]);
                o[x] = level[left - right + kMaxStep];
            }
            o[w - 1] = level[kMaxStep];  // no right-hand neighbour: no step
        }
    });
    return out.handle;
}
