// core/vec.h's NEON backend: its names over 64-bit ARM's 128-bit vectors
// (one half, as at SSE2). NEON vectors are typed by lane; V is bytes, and each
// operation views it as the lanes it works on, which costs no instruction.
// Where x86 has an instruction NEON lacks, the sequence below is the shortest
// exact one found, said beside it.
#pragma once

#include <arm_neon.h>

namespace px::PIXVANE_SIMD_NS {

namespace v128 = ::px::PIXVANE_SIMD_NS;

using V = uint8x16_t;
using VF = float32x4_t;
inline constexpr size_t kBytes = sizeof(V);
inline constexpr size_t kWords = kBytes / 4;
inline constexpr int32_t kHalves = 1;

PX_VEC uint16x8_t U16(V v) { return vreinterpretq_u16_u8(v); }
PX_VEC int16x8_t S16(V v) { return vreinterpretq_s16_u8(v); }
PX_VEC uint32x4_t U32(V v) { return vreinterpretq_u32_u8(v); }
PX_VEC int32x4_t S32(V v) { return vreinterpretq_s32_u8(v); }
PX_VEC uint64x2_t U64(V v) { return vreinterpretq_u64_u8(v); }
PX_VEC V Bytes(uint16x8_t v) { return vreinterpretq_u8_u16(v); }
PX_VEC V Bytes(int16x8_t v) { return vreinterpretq_u8_s16(v); }
PX_VEC V Bytes(uint32x4_t v) { return vreinterpretq_u8_u32(v); }
PX_VEC V Bytes(int32x4_t v) { return vreinterpretq_u8_s32(v); }
PX_VEC V Bytes(uint64x2_t v) { return vreinterpretq_u8_u64(v); }
PX_VEC V Bytes(int8x16_t v) { return vreinterpretq_u8_s8(v); }

PX_VEC V Load(const void *p) { return vld1q_u8(static_cast<const uint8_t *>(p)); }
PX_VEC void Store(void *p, V v) { vst1q_u8(static_cast<uint8_t *>(p), v); }
// STNP stores a pair of registers with the hint that the lines will not be
// read soon; the pair is the vector's two 64-bit halves (one DUP for the
// upper). Within a thread it is ordered as any store is, and the barriers
// that hand results to other threads order it as well.
PX_VEC void Stream(void *p, V v) {
    struct Block {
        uint8_t bytes[16];
    };
    const uint64x1_t lo = vget_low_u64(U64(v)), hi = vget_high_u64(U64(v));
    __asm__ volatile("stnp %d1, %d2, %0" : "=Ump"(*static_cast<Block *>(p)) : "w"(lo), "w"(hi));
}
// Nothing to wait for: see Stream.
PX_VEC void StreamFence() {}
PX_VEC void Prefetch(const void *p) { __builtin_prefetch(p, 0, 3); }
PX_VEC void PrefetchOuter(const void *p) { __builtin_prefetch(p, 0, 2); }

PX_VEC V Zero() { return vdupq_n_u8(0); }
PX_VEC V Set1U32(uint32_t x) { return Bytes(vdupq_n_u32(x)); }
PX_VEC V Set1U16(uint32_t x) { return Bytes(vdupq_n_u16(static_cast<uint16_t>(x))); }
PX_VEC V Set1U64(uint64_t x) { return Bytes(vdupq_n_u64(x)); }
PX_VEC V Set1U8(uint32_t x) { return vdupq_n_u8(static_cast<uint8_t>(x)); }
PX_VEC V Set1U32Halves(uint32_t a, uint32_t) { return Set1U32(a); }
PX_VEC VF Set1F(float x) { return vdupq_n_f32(x); }

PX_VEC V And(V a, V b) { return vandq_u8(a, b); }
PX_VEC V Or(V a, V b) { return vorrq_u8(a, b); }
PX_VEC V Xor(V a, V b) { return veorq_u8(a, b); }
PX_VEC V AndNot(V mask, V v) { return vbicq_u8(v, mask); }
PX_VEC V Select(V mask, V yes, V no) { return vbslq_u8(mask, yes, no); }

PX_VEC V Add16(V a, V b) { return Bytes(vaddq_u16(U16(a), U16(b))); }
PX_VEC V Sub16(V a, V b) { return Bytes(vsubq_u16(U16(a), U16(b))); }
PX_VEC V AddSat16(V a, V b) { return Bytes(vqaddq_s16(S16(a), S16(b))); }
PX_VEC V Mul16(V a, V b) { return Bytes(vmulq_u16(U16(a), U16(b))); }
// No high-half multiply: the whole 32-bit products of the lower and upper
// four lanes (UMULL, UMULL2), then their upper 16 bits gathered (UZP2).
PX_VEC V MulHiU16(V a, V b) {
    const uint32x4_t lo = vmull_u16(vget_low_u16(U16(a)), vget_low_u16(U16(b)));
    const uint32x4_t hi = vmull_high_u16(U16(a), U16(b));
    return Bytes(vuzp2q_u16(vreinterpretq_u16_u32(lo), vreinterpretq_u16_u32(hi)));
}
PX_VEC V Min16(V a, V b) { return Bytes(vminq_s16(S16(a), S16(b))); }
PX_VEC V Max16(V a, V b) { return Bytes(vmaxq_s16(S16(a), S16(b))); }
PX_VEC V MinU8(V a, V b) { return vminq_u8(a, b); }
PX_VEC V MaxU8(V a, V b) { return vmaxq_u8(a, b); }
// pmaddwd: the 32-bit products of the lower and upper four lanes (SMULL,
// SMULL2), then adjacent ones added (ADDP). Both wrap the one sum that
// overflows (2 x -32768 x -32768) to -2^31 alike.
PX_VEC V Madd16(V a, V b) {
    const int32x4_t lo = vmull_s16(vget_low_s16(S16(a)), vget_low_s16(S16(b)));
    const int32x4_t hi = vmull_high_s16(S16(a), S16(b));
    return Bytes(vpaddq_s32(lo, hi));
}
PX_VEC V Add32(V a, V b) { return Bytes(vaddq_u32(U32(a), U32(b))); }
PX_VEC V Sub32(V a, V b) { return Bytes(vsubq_u32(U32(a), U32(b))); }
PX_VEC V CmpEq32(V a, V b) { return Bytes(vceqq_u32(U32(a), U32(b))); }
PX_VEC V CmpLt32(V a, V b) { return Bytes(vcltq_s32(S32(a), S32(b))); }

// The immediate forms take no shift of 0 to the right: that one is no change.
template <int n> PX_VEC V ShiftLeft16(V v) { return Bytes(vshlq_n_u16(U16(v), n)); }
template <int n> PX_VEC V ShiftLeft32(V v) { return Bytes(vshlq_n_u32(U32(v), n)); }
template <int n> PX_VEC V ShiftRight16(V v) {
    if constexpr (n == 0) return v;
    else return Bytes(vshrq_n_u16(U16(v), n));
}
template <int n> PX_VEC V ShiftRight32(V v) {
    if constexpr (n == 0) return v;
    else return Bytes(vshrq_n_u32(U32(v), n));
}
template <int n> PX_VEC V ShiftRightArith32(V v) {
    if constexpr (n == 0) return v;
    else return Bytes(vshrq_n_s32(S32(v), n));
}
// EXT of v and zeros.
template <int n> PX_VEC V ShiftBytesDown(V v) {
    if constexpr (n == 0) return v;
    else if constexpr (n >= 16) return Zero();
    else return vextq_u8(v, Zero(), n);
}

// Byte i of the result is byte order[i] of v (TBL; the order is a constant
// the compiler keeps in a register). GCC 12 makes its own permutations of one
// vector a two-register TBL and a copy, so the shuffles say theirs.
PX_VEC V Permute8(V v, uint8x16_t order) { return vqtbl1q_u8(v, order); }
template <int a, int b, int c, int d, int e, int f, int g, int h>
PX_VEC V Permute16(V v) {
    return Permute8(v, uint8x16_t{2 * a, 2 * a + 1, 2 * b, 2 * b + 1, 2 * c, 2 * c + 1, 2 * d, 2 * d + 1, 2 * e,
                                  2 * e + 1, 2 * f, 2 * f + 1, 2 * g, 2 * g + 1, 2 * h, 2 * h + 1});
}
// The x86 shuffles by their immediates; one lane to all is a DUP.
template <int imm> PX_VEC V Shuffle32(V v) {
    constexpr int a = imm & 3, b = (imm >> 2) & 3, c = (imm >> 4) & 3, d = (imm >> 6) & 3;
    if constexpr (a == b && b == c && c == d) return Bytes(vdupq_laneq_u32(U32(v), a));
    else return Permute16<2 * a, 2 * a + 1, 2 * b, 2 * b + 1, 2 * c, 2 * c + 1, 2 * d, 2 * d + 1>(v);
}
template <int imm> PX_VEC V ShuffleLo16(V v) {
    return Permute16<imm & 3, (imm >> 2) & 3, (imm >> 4) & 3, (imm >> 6) & 3, 4, 5, 6, 7>(v);
}
template <int imm> PX_VEC V ShuffleHi16(V v) {
    return Permute16<0, 1, 2, 3, 4 + (imm & 3), 4 + ((imm >> 2) & 3), 4 + ((imm >> 4) & 3), 4 + ((imm >> 6) & 3)>(v);
}
template <int k> PX_VEC VF LaneOfHalvesF(VF v) { return vdupq_laneq_f32(v, k); }
PX_VEC V InterleaveQuarters16(V v) { return Permute16<0, 4, 1, 5, 2, 6, 3, 7>(v); }
// TRN1 takes the even 16-bit lanes of u and v alternately.
PX_VEC V JoinLow16(V u, V v) { return Bytes(vtrn1q_u16(U16(u), U16(v))); }

PX_VEC V UnpackLo8(V a, V b) { return vzip1q_u8(a, b); }
PX_VEC V UnpackHi8(V a, V b) { return vzip2q_u8(a, b); }
PX_VEC V UnpackLo16(V a, V b) { return Bytes(vzip1q_u16(U16(a), U16(b))); }
PX_VEC V UnpackHi16(V a, V b) { return Bytes(vzip2q_u16(U16(a), U16(b))); }
PX_VEC V UnpackLo32(V a, V b) { return Bytes(vzip1q_u32(U32(a), U32(b))); }
PX_VEC V UnpackHi32(V a, V b) { return Bytes(vzip2q_u32(U32(a), U32(b))); }
PX_VEC V UnpackLo64(V a, V b) { return Bytes(vzip1q_u64(U64(a), U64(b))); }
PX_VEC V UnpackHi64(V a, V b) { return Bytes(vzip2q_u64(U64(a), U64(b))); }
// Two-vector saturating packs: each vector narrowed into one half (SQXTN or
// SQXTUN for the lower, its "2" form for the upper).
PX_VEC V PackSat32To16(V a, V b) { return Bytes(vqmovn_high_s32(vqmovn_s32(S32(a)), S32(b))); }
PX_VEC V PackSat16To8(V a, V b) { return Bytes(vqmovn_high_s16(vqmovn_s16(S16(a)), S16(b))); }
PX_VEC V PackSat16ToU8(V a, V b) { return vqmovun_high_s16(vqmovun_s16(S16(a)), S16(b)); }
PX_VEC V PackU8Ordered(V a, V b) { return PackSat16ToU8(a, b); }
PX_VEC V WidenLoOrdered(V v) { return Bytes(vmovl_u8(vget_low_u8(v))); }
PX_VEC V WidenHiOrdered(V v) { return Bytes(vmovl_high_u8(v)); }
// The lanes hold 0..255, so keeping their low bytes (three UZP1) is what the
// saturating packs give.
PX_VEC V NarrowToBytes(V a, V b, V c, V d) {
    return vuzp1q_u8(Bytes(vuzp1q_u16(U16(a), U16(b))), Bytes(vuzp1q_u16(U16(c), U16(d))));
}

// FCVTZS saturates where cvttps gives 0x80000000; callers keep lanes in range.
PX_VEC VF ToFloat(V v) { return vcvtq_f32_s32(S32(v)); }
PX_VEC V Truncate(VF v) { return Bytes(vcvtq_s32_f32(v)); }
PX_VEC VF AddF(VF a, VF b) { return vaddq_f32(a, b); }
PX_VEC VF MulF(VF a, VF b) { return vmulq_f32(a, b); }
PX_VEC VF DivF(VF a, VF b) { return vdivq_f32(a, b); }

PX_VEC V LoadHalves(const void *a, const void *) { return Load(a); }
PX_VEC V LoadHalves64Widened(const void *a, const void *) {
    return Bytes(vmovl_u8(vld1_u8(static_cast<const uint8_t *>(a))));
}
PX_VEC V LoadU16x4Halves(const uint16_t *p) { return Bytes(vcombine_u16(vld1_u16(p), vdup_n_u16(0))); }
PX_VEC V LoadLow32(const void *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return Bytes(vsetq_lane_u32(v, vdupq_n_u32(0), 0));
}
PX_VEC V LoadLow64(const void *p) { return vcombine_u8(vld1_u8(static_cast<const uint8_t *>(p)), vdup_n_u8(0)); }
PX_VEC V LoadU8x4AsU16(const void *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return Bytes(vmovl_u8(vcreate_u8(v)));
}
PX_VEC V LoadU8AsU32(const uint8_t *p) { return Bytes(vmovl_u16(vget_low_u16(U16(LoadU8x4AsU16(p))))); }
PX_VEC void StoreLow64(void *p, V v) { vst1_u8(static_cast<uint8_t *>(p), vget_low_u8(v)); }
PX_VEC void StoreLowerHalf(void *p, V v) { StoreLow64(p, v); }
// XTN keeps the low 32 bits of each 64-bit lane: the even words.
PX_VEC void StoreEvenWords(void *p, V v) { vst1_u32(static_cast<uint32_t *>(p), vmovn_u64(U64(v))); }
PX_VEC uint32_t LowWord(V v) { return vgetq_lane_u32(U32(v), 0); }
PX_VEC V AddHalves32(V v) { return v; }

// The words folded onto each other twice: the other 64 bits (EXT), then the
// other word of each 64 (REV64).
PX_VEC uint32_t MinU8OfWords(V v) {
    v = vminq_u8(v, vextq_u8(v, v, 8));
    v = vminq_u8(v, Bytes(vrev64q_u32(U32(v))));
    return LowWord(v);
}
PX_VEC uint32_t MaxU8OfWords(V v) {
    v = vmaxq_u8(v, vextq_u8(v, v, 8));
    v = vmaxq_u8(v, Bytes(vrev64q_u32(U32(v))));
    return LowWord(v);
}

}  // namespace px::PIXVANE_SIMD_NS
