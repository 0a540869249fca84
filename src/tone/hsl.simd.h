// RGBtoHSL a vector at a time: integers, with the quotients from one
// single-precision reciprocal (exact, see hsl.h). Every value stays below
// 2^15 and holds a 32-bit lane whose upper half is 0, so the 16-bit minimum,
// maximum and low multiply serve for the 32-bit lanes.
#include "core/vec.h"
#include "tone/hsl.h"

namespace px::PIXVANE_SIMD_NS {
namespace {

// The integer quotient of n / m for lanes with n * (P / m) below 2^24, from
// r = 1 / P and f = P / m (see hsl.h).
PX_VEC V Quotient(V n, VF f, VF r) {
    return Truncate(AddF(MulF(MulF(ToFloat(n), f), r), Set1F(kQuotientBias)));
}

// The adjusted HSL words of a vector of pixels, one per 32-bit lane.
PX_VEC V Hsl(V p, V shift, V factor) {
    const V byte = Set1U32(0xFF), one = Set1U32(1);
    const V b = And(p, byte);
    const V g = And(ShiftRight32<8>(p), byte);
    const V r = And(ShiftRight32<16>(p), byte);
    const V mx = Max16(Max16(r, g), b), mn = Min16(Min16(r, g), b);
    const V sum = Add32(mx, mn), diff = Sub32(mx, mn);
    const V l = ShiftRight32<1>(Add32(sum, one));  // (sum * 255 + 255) / 510
    const V d = Select(CmpLt32(l, Set1U32(128)), sum, Sub32(Set1U32(510), sum));
    // A grey has no divisors; it takes 1 and its quotients are dropped below.
    const VF dd = ToFloat(Max16(d, one)), df = ToFloat(Max16(diff, one));
    const VF inv = DivF(Set1F(1.0f), MulF(dd, df));
    const V s = Quotient(Add32(Mul16(diff, Set1U32(255)), ShiftRight32<1>(d)), df, inv);
    const V half = ShiftRight32<1>(diff), k42 = Set1U32(42);
    const V dr = Quotient(Add32(Mul16(Sub32(mx, r), k42), half), dd, inv);
    const V dg = Quotient(Add32(Mul16(Sub32(mx, g), k42), half), dd, inv);
    const V db = Quotient(Add32(Mul16(Sub32(mx, b), k42), half), dd, inv);
    const V from_g = Add32(Set1U32(85), Sub32(dr, db));
    const V from_b = Add32(Set1U32(170), Sub32(dg, dr));
    V h = Select(CmpEq32(g, mx), from_g, from_b);
    h = Select(CmpEq32(r, mx), Sub32(db, dg), h);
    const V grey = CmpEq32(diff, Zero());
    h = Select(grey, Set1U32(170), h);
    h = And(Add32(h, shift), byte);
    // S * factor stays below 2^16: the low 16 bits are the whole product.
    const V scaled = ShiftRight32<7>(Mul16(AndNot(grey, s), factor));
    const V s2 = Min16(scaled, byte);
    return Or(Or(ShiftLeft32<16>(h), ShiftLeft32<8>(s2)), l);
}

size_t HslWords(const uint32_t *in, uint32_t *out, size_t count, uint32_t shift, uint32_t factor) {
    const V sh = Set1U32(shift), f = Set1U32(factor);
    size_t i = 0;
    for (; i + kWords <= count; i += kWords) Store(out + i, Hsl(Load(in + i), sh, f));
    return i;
}

}  // namespace

const HslKernels kHsl = {HslWords};

}  // namespace px::PIXVANE_SIMD_NS
