// The alpha blend a vector at a time, each channel in a 16-bit lane: every
// sum is at most 255 * 255, so 16 bits hold it. Unpacking and packing both
// work within 128-bit halves, so the pixels come back in order.
#include "composite/mixing.h"
#include "core/vec.h"

namespace px::PIXVANE_SIMD_NS {
namespace {

// The channels of pixels (16-bit lanes) blended.
PX_VEC V Blend(V s, V d) {
    const V a = ShuffleHi16<0xFF>(ShuffleLo16<0xFF>(s));  // fourth byte to every lane of its pixel
    const V b = Sub16(Set1U16(255), a);
    return ShiftRight16<8>(Add16(Mul16(d, a), Mul16(s, b)));
}

size_t BlendRun(const uint32_t *s, uint32_t *d, size_t n) {
    const V zero = Zero(), fourth = Set1U32(0xFF000000u);
    size_t i = 0;
    for (; i + kWords <= n; i += kWords) {
        const V sv = Load(s + i), dv = Load(d + i);
        const V lo = Blend(UnpackLo8(sv, zero), UnpackLo8(dv, zero));
        const V hi = Blend(UnpackHi8(sv, zero), UnpackHi8(dv, zero));
        const V mixed = AndNot(fourth, PackSat16ToU8(lo, hi));
        Store(d + i, Or(mixed, And(dv, fourth)));
    }
    return i;
}

}  // namespace

const MixingKernels kMixing = {kWords, BlendRun};

}  // namespace px::PIXVANE_SIMD_NS
