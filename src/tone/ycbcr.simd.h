// Luma and the luma remap a vector at a time with 16-bit multiplies; see the
// integer forms of Y and chroma in ycbcr.h.
#include "core/vec.h"
#include "tone/ycbcr.h"

namespace px::PIXVANE_SIMD_NS {
namespace {

// Y of pixel words, one per 32-bit lane.
PX_VEC V Luma(V p) {
    const V low_bytes = Set1U32(0x00FF00FF);
    const V high_br = Set1U32(((kLumaRed27 >> 12) << 16) | (kLumaBlue27 >> 12));
    const V high_g = Set1U32(kLumaGreen27 >> 12);
    const V low_br = Set1U32(((kLumaRed27 & 0xFFF) << 16) | (kLumaBlue27 & 0xFFF));
    const V low_g = Set1U32(kLumaGreen27 & 0xFFF);
    const V br = And(p, low_bytes);  // 16-bit lanes: blue, red
    const V ga = ShiftRight16<8>(p);  // green, fourth byte (weight 0)
    const V hi = Add32(Madd16(br, high_br), Madd16(ga, high_g));
    const V lo = Add32(Madd16(br, low_br), Madd16(ga, low_g));
    return ShiftRight32<15>(Add32(hi, ShiftRight32<12>(lo)));
}

// Two 16-bit multipliers in a 32-bit lane, for Madd16: `a` times the low
// half plus `b` times the high half.
PX_VEC V Pair(int32_t a, int32_t b) {
    return Set1U32((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF));
}

// floor((u * A + v * B) / 2^(12 + kShift)) for the signed 16-bit halves u, v
// of each lane and A = a_high * 2^12 + a_low (B likewise): the low products
// are floored at 2^12 first, which leaves the floor of the whole unchanged.
template <int kShift>
PX_VEC V FloorOfSum(V uv, V high, V low) {
    const V h = Madd16(uv, high);
    const V l = ShiftRightArith32<12>(Madd16(uv, low));
    return ShiftRightArith32<kShift>(Add32(h, l));
}

// Pixels with their Y (y) replaced by ny, all in 32-bit lanes.
PX_VEC V Remap(V p, V y, V ny) {
    const V byte = Set1U32(0xFF);
    const V db = Sub32(And(p, byte), y);
    const V dr = Sub32(And(ShiftRight32<16>(p), byte), y);
    const V d = JoinLow16(db, dr);
    // Cb - 128 and Cr - 128, clamped as the bytes are.
    const V cb = FloorOfSum<12>(d, Pair(kBlueScale24 >> 12, 0), Pair(kBlueScale24 & 0xFFF, 0));
    const V cr = FloorOfSum<12>(d, Pair(0, kRedScale24 >> 12), Pair(0, kRedScale24 & 0xFFF));
    const V c = Min16(Max16(JoinLow16(cb, cr), Set1U16(0xFF80)), Set1U16(127));  // -128..127
    const V blue = Add32(ny, FloorOfSum<11>(c, Pair(kBlueFromCb23 >> 12, 0), Pair(kBlueFromCb23 & 0xFFF, 0)));
    const V red = Add32(ny, FloorOfSum<11>(c, Pair(0, kRedFromCr23 >> 12), Pair(0, kRedFromCr23 & 0xFFF)));
    const V green = Add32(ny, FloorOfSum<13>(c, Pair(-(kGreenFromCb25 >> 12), -(kGreenFromCr25 >> 12)),
                                             Pair(-(kGreenFromCb25 & 0xFFF), -(kGreenFromCr25 & 0xFFF))));
    // 16-bit blue, green, red, 0 per pixel; the pack clamps to 0..255. Each
    // step works within 128-bit halves, so the pixels keep their order.
    const V bg = JoinLow16(blue, green), r0 = And(red, Set1U32(0xFFFF));
    return PackSat16ToU8(UnpackLo32(bg, r0), UnpackHi32(bg, r0));
}

size_t RemapLuma(const uint32_t *in, const uint8_t *y, const uint8_t *new_y, uint32_t *out, size_t count) {
    size_t i = 0;
    for (; i + kWords <= count; i += kWords)
        Store(out + i, Remap(Load(in + i), LoadU8AsU32(y + i), LoadU8AsU32(new_y + i)));
    return i;
}

size_t GreyPixels(const uint32_t *in, uint32_t *out, size_t count) {
    size_t i = 0;
    for (; i + kWords <= count; i += kWords) {
        const V y = Luma(Load(in + i));
        Store(out + i, Or(Or(y, ShiftLeft32<8>(y)), ShiftLeft32<16>(y)));
    }
    return i;
}

size_t LumaBytes(const uint32_t *in, uint8_t *out, size_t count) { return WordsToBytes<Luma>(in, out, count); }

}  // namespace

const YCbCrKernels kYCbCr = {GreyPixels, LumaBytes, RemapLuma};

}  // namespace px::PIXVANE_SIMD_NS
