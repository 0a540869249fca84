// Emboss: a grey relief of horizontal brightness steps.
#include "core/dib.h"

#include <algorithm>

namespace {

// Colour sums of neighbours differ by -765..765.
constexpr int32_t kMaxStep = 3 * 255;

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
    for (int32_t y = 0; y < in.height; ++y) {
        const uint8_t *p = in.row(y);
        uint32_t *o = out.row32(y);
        for (int32_t x = 0; x + 1 < in.width; ++x, p += 4)
            o[x] = level[(p[0] + p[1] + p[2]) - (p[4] + p[5] + p[6]) + kMaxStep];
        o[in.width - 1] = level[kMaxStep];  // no right-hand neighbour: no step
    }
    return out.handle;
}
