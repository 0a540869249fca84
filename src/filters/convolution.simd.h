// DIBFilter's 16-bit kernels a vector of bytes a step: each byte widened to
// a 16-bit lane, the taps summed there, then divided in single precision
// where there is a divisor (exact for sums and divisors below 2^15: a
// quotient that is not whole lies at least 1 / |d| from every whole number,
// and the division errs by less than |S| / |d| x 2^-24). Widening, the
// 32-bit steps and the packs all work within 128-bit halves, so the bytes
// come back in their places.
#include "core/vec.h"
#include "filters/convolution.h"

namespace px::PIXVANE_SIMD_NS {
namespace {

// How a run finishes its sums: a saturating 16-bit add of the offset when
// there is no division and the offset fits 16 bits (a saturated sum is out
// of 0..255 on the same side as the true one), else in 32 bits.
enum class Finish { kAdd16, kAdd32, kDivide };

template <Finish kMode>
PX_VEC V Finish32(V s, VF divisor, V offset) {
    if (kMode == Finish::kDivide) s = Truncate(DivF(ToFloat(s), divisor));
    return Add32(s, offset);
}

// 16-bit sums to values that pack to the clamped bytes.
template <Finish kMode>
PX_VEC V Finish16(V s, VF divisor, V offset) {
    if (kMode == Finish::kAdd16) return AddSat16(s, offset);
    const V lo = ShiftRightArith32<16>(UnpackLo16(s, s));
    const V hi = ShiftRightArith32<16>(UnpackHi16(s, s));
    return PackSat32To16(Finish32<kMode>(lo, divisor, offset), Finish32<kMode>(hi, divisor, offset));
}

// The weights stay 16-bit and are broadcast as used: an array of 32-byte
// vectors on the stack needs an alignment that 64-bit Windows builds of GCC
// do not give.
template <Finish kMode>
size_t Run(const Kernel16 &k, const uint8_t *const *src, uint8_t *out, size_t count) {
    const V zero = Zero(), colour = Set1U32(0x00FFFFFF);
    const V offset = kMode == Finish::kAdd16 ? Set1U16(static_cast<uint32_t>(k.offset_value))
                                             : Set1U32(static_cast<uint32_t>(k.offset_value));
    const VF divisor = Set1F(k.divisor);
    size_t t = 0;
    for (; t + kBytes <= count; t += kBytes) {
        V lo = zero, hi = zero;
        int32_t i = 0;
        for (; i < k.plus; ++i) {
            const V v = Load(src[i] + t);
            lo = Add16(lo, UnpackLo8(v, zero));
            hi = Add16(hi, UnpackHi8(v, zero));
        }
        for (; i < k.minus; ++i) {
            const V v = Load(src[i] + t);
            lo = Sub16(lo, UnpackLo8(v, zero));
            hi = Sub16(hi, UnpackHi8(v, zero));
        }
        for (; i < k.count; ++i) {
            const V v = Load(src[i] + t), weight = Set1U16(static_cast<uint16_t>(k.weight[i]));
            lo = Add16(lo, Mul16(UnpackLo8(v, zero), weight));
            hi = Add16(hi, Mul16(UnpackHi8(v, zero), weight));
        }
        const V bytes = PackSat16ToU8(Finish16<kMode>(lo, divisor, offset), Finish16<kMode>(hi, divisor, offset));
        Store(out + t, And(bytes, colour));
    }
    return t;
}

size_t FilterRun16(const Kernel16 &k, const uint8_t *const *rows, uint8_t *out, size_t count) {
    const uint8_t *src[kMaxTaps16];
    for (int32_t i = 0; i < k.count; ++i) src[i] = rows[k.row[i]] + k.offset[i];
    if (k.divide) return Run<Finish::kDivide>(k, src, out, count);
    if (k.offset_value >= -32768 && k.offset_value <= 32767) return Run<Finish::kAdd16>(k, src, out, count);
    return Run<Finish::kAdd32>(k, src, out, count);
}

}  // namespace

const ConvolutionKernels kConvolution = {FilterRun16};

}  // namespace px::PIXVANE_SIMD_NS
