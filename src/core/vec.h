// One set of vector names over SSE2 (128-bit) and AVX2 (256-bit) intrinsics,
// for kernel sources compiled once per level.
//
// Writing a kernel
// - Put it in <family>/<name>.simd.h and list that file in
//   cmake/PixvaneSources.cmake with pixvane_simd_source(... LEVELS SSE2 AVX2).
//   The build makes one translation unit per level that defines
//   PIXVANE_SIMD_NS (sse2 or avx2) and PIXVANE_SIMD_<LEVEL>, includes the
//   kernel source, and compiles it with that level's flags alone.
// - In the kernel source include this header and the family header that
//   declares the kernel table, and write everything inside
//   `namespace px::PIXVANE_SIMD_NS { ... }`; end with the definition of the
//   level's table, e.g. `const MixingKernels kMixing = {kWords, BlendRun};`.
//   The family's .cpp names both levels' tables in one KernelTables
//   (core/simd.h) and calls what KernelTables::Get() gives, finishing with its
//   plain loop. A level the source is not built for (left out of LEVELS)
//   takes the next lower level's table there, as the blur's AVX2 entry does.
// - Every helper a kernel uses must be its own (in the level namespace) or
//   come from here. Call nothing inline or templated from elsewhere (std::min,
//   a family header's inline helpers): the level's copy of such a function is
//   compiled with its flags and the linker may keep it for plain callers too.
//   Constants, types and declarations are fine.
// - V is a vector of integers, VF of floats. kBytes is its width, kWords the
//   32-bit lanes (pixels) in it. Loads and stores are unaligned unless named.
// - A vector is kHalves 128-bit halves (1 for SSE2, 2 for AVX2), and
//   everything that moves values between lanes (unpacks, packs, byte shifts,
//   shuffles) works within each half, as the AVX2 instructions do. An unpack
//   followed by the matching pack therefore gives the values back in their
//   places at both widths. Where values must come out in memory order across
//   halves the name says so (PackU8Ordered, WidenLoOrdered, NarrowToBytes).
// - Code that gives each half work of its own (one pixel a half, say) takes
//   the upper half's from `(kHalves - 1) * span` further on, which is the
//   same place again on SSE2.
// - Mark a kernel's own vector helpers PX_VEC (always inlined): a 256-bit
//   value passed on the stack would need an alignment that 64-bit Windows
//   builds of GCC do not give.
// - A kernel's result must be the plain loop's, byte for byte; the tests
//   compare every level with the plain one.
#pragma once

#ifndef PIXVANE_SIMD_NS
#error "core/vec.h is for kernel sources built by pixvane_simd_source"
#endif

#if defined(PIXVANE_SIMD_AVX2)
#include <immintrin.h>
#else
#include <emmintrin.h>
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#define PX_VEC inline __attribute__((always_inline))

#if defined(PIXVANE_SIMD_AVX2)
#define PX_MM(op) _mm256_##op           // an instruction on 16-bit, 32-bit ... lanes
#define PX_SI(op) _mm256_##op##_si256   // one on the whole vector
#else
#define PX_MM(op) _mm_##op
#define PX_SI(op) _mm_##op##_si128
#endif

namespace px::PIXVANE_SIMD_NS {

#if defined(PIXVANE_SIMD_AVX2)
using V = __m256i;
using VF = __m256;
#else
using V = __m128i;
using VF = __m128;
#endif
inline constexpr size_t kBytes = sizeof(V);
inline constexpr size_t kWords = kBytes / 4;                            // 32-bit lanes: pixels a vector
inline constexpr int32_t kHalves = static_cast<int32_t>(kBytes / 16);  // 128-bit halves

// Operations that are one instruction at both widths.
PX_VEC V Load(const void *p) { return PX_SI(loadu)(static_cast<const V *>(p)); }
PX_VEC void Store(void *p, V v) { PX_SI(storeu)(static_cast<V *>(p), v); }
// p aligned to kBytes; the line is not brought into the cache.
PX_VEC void Stream(void *p, V v) { PX_SI(stream)(static_cast<V *>(p), v); }
PX_VEC V Zero() { return PX_SI(setzero)(); }
PX_VEC V Set1U32(uint32_t x) { return PX_MM(set1_epi32)(static_cast<int>(x)); }
PX_VEC V Set1U16(uint32_t x) { return PX_MM(set1_epi16)(static_cast<short>(x)); }
PX_VEC V Set1U64(uint64_t x) { return PX_MM(set1_epi64x)(static_cast<long long>(x)); }
PX_VEC V Set1U8(uint32_t x) { return PX_MM(set1_epi8)(static_cast<char>(x)); }

PX_VEC V And(V a, V b) { return PX_SI(and)(a, b); }
PX_VEC V Or(V a, V b) { return PX_SI(or)(a, b); }
PX_VEC V Xor(V a, V b) { return PX_SI(xor)(a, b); }
PX_VEC V AndNot(V mask, V v) { return PX_SI(andnot)(mask, v); }  // ~mask & v

PX_VEC V Add16(V a, V b) { return PX_MM(add_epi16)(a, b); }
PX_VEC V Sub16(V a, V b) { return PX_MM(sub_epi16)(a, b); }
PX_VEC V AddSat16(V a, V b) { return PX_MM(adds_epi16)(a, b); }
PX_VEC V Mul16(V a, V b) { return PX_MM(mullo_epi16)(a, b); }
PX_VEC V MulHiU16(V a, V b) { return PX_MM(mulhi_epu16)(a, b); }
PX_VEC V Min16(V a, V b) { return PX_MM(min_epi16)(a, b); }
PX_VEC V Max16(V a, V b) { return PX_MM(max_epi16)(a, b); }
PX_VEC V MinU8(V a, V b) { return PX_MM(min_epu8)(a, b); }
PX_VEC V MaxU8(V a, V b) { return PX_MM(max_epu8)(a, b); }
// Adjacent signed 16-bit products summed into 32-bit lanes.
PX_VEC V Madd16(V a, V b) { return PX_MM(madd_epi16)(a, b); }
PX_VEC V Add32(V a, V b) { return PX_MM(add_epi32)(a, b); }
PX_VEC V Sub32(V a, V b) { return PX_MM(sub_epi32)(a, b); }
PX_VEC V CmpEq32(V a, V b) { return PX_MM(cmpeq_epi32)(a, b); }
PX_VEC V CmpLt32(V a, V b) { return PX_MM(cmpgt_epi32)(b, a); }

template <int n> PX_VEC V ShiftLeft16(V v) { return PX_MM(slli_epi16)(v, n); }
template <int n> PX_VEC V ShiftRight16(V v) { return PX_MM(srli_epi16)(v, n); }
template <int n> PX_VEC V ShiftLeft32(V v) { return PX_MM(slli_epi32)(v, n); }
template <int n> PX_VEC V ShiftRight32(V v) { return PX_MM(srli_epi32)(v, n); }
template <int n> PX_VEC V ShiftRightArith32(V v) { return PX_MM(srai_epi32)(v, n); }
// Within each half: bytes moved n places down, zeros in.
template <int n> PX_VEC V ShiftBytesDown(V v) { return PX_SI(srli)(v, n); }
template <int imm> PX_VEC V Shuffle32(V v) { return PX_MM(shuffle_epi32)(v, imm); }
template <int imm> PX_VEC V ShuffleLo16(V v) { return PX_MM(shufflelo_epi16)(v, imm); }
template <int imm> PX_VEC V ShuffleHi16(V v) { return PX_MM(shufflehi_epi16)(v, imm); }

PX_VEC V UnpackLo8(V a, V b) { return PX_MM(unpacklo_epi8)(a, b); }
PX_VEC V UnpackHi8(V a, V b) { return PX_MM(unpackhi_epi8)(a, b); }
PX_VEC V UnpackLo16(V a, V b) { return PX_MM(unpacklo_epi16)(a, b); }
PX_VEC V UnpackHi16(V a, V b) { return PX_MM(unpackhi_epi16)(a, b); }
PX_VEC V UnpackLo32(V a, V b) { return PX_MM(unpacklo_epi32)(a, b); }
PX_VEC V UnpackHi32(V a, V b) { return PX_MM(unpackhi_epi32)(a, b); }
PX_VEC V UnpackLo64(V a, V b) { return PX_MM(unpacklo_epi64)(a, b); }
PX_VEC V UnpackHi64(V a, V b) { return PX_MM(unpackhi_epi64)(a, b); }
PX_VEC V PackSat32To16(V a, V b) { return PX_MM(packs_epi32)(a, b); }
PX_VEC V PackSat16To8(V a, V b) { return PX_MM(packs_epi16)(a, b); }
PX_VEC V PackSat16ToU8(V a, V b) { return PX_MM(packus_epi16)(a, b); }

PX_VEC VF Set1F(float x) { return PX_MM(set1_ps)(x); }
PX_VEC VF ToFloat(V v) { return PX_MM(cvtepi32_ps)(v); }
PX_VEC V Truncate(VF v) { return PX_MM(cvttps_epi32)(v); }
PX_VEC VF AddF(VF a, VF b) { return PX_MM(add_ps)(a, b); }
PX_VEC VF MulF(VF a, VF b) { return PX_MM(mul_ps)(a, b); }
PX_VEC VF DivF(VF a, VF b) { return PX_MM(div_ps)(a, b); }

PX_VEC void Prefetch(const void *p) { _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0); }
// Orders earlier Stream stores before everything later.
PX_VEC void StreamFence() { _mm_sfence(); }

// Operations that differ between the widths: across halves, or where AVX2
// has a shorter way.
#if defined(PIXVANE_SIMD_AVX2)

// Each 32-bit lane of the lower half a, of the upper half b.
PX_VEC V Set1U32Halves(uint32_t a, uint32_t b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(static_cast<int>(a))),
                                   _mm_set1_epi32(static_cast<int>(b)), 1);
}
// 8 bytes at a as the lower half's 16-bit lanes, at b as the upper's.
PX_VEC V LoadHalves64Widened(const void *a, const void *b) {
    const __m128d both =
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(static_cast<const __m128i *>(a))), static_cast<const double *>(b));
    return _mm256_cvtepu8_epi16(_mm_castpd_si128(both));
}
// 16 bytes at a as the lower half, at b as the upper.
PX_VEC V LoadHalves(const void *a, const void *b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(a))),
                                   _mm_loadu_si128(static_cast<const __m128i *>(b)), 1);
}
// 4 x kHalves 16-bit values from p: the first four in the low 64 bits of the
// lower half, the next four in those of the upper.
PX_VEC V LoadU16x4Halves(const uint16_t *p) {
    return _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                    0x50);
}
// kWords bytes from p, each in a 32-bit lane, in order.
PX_VEC V LoadU8AsU32(const uint8_t *p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}
// Each bit from yes where mask is set, else from no; mask lanes all 0 or all 1.
PX_VEC V Select(V mask, V yes, V no) { return _mm256_blendv_epi8(no, yes, mask); }
// Within each half, the 16-bit lanes 0, 4, 1, 5, 2, 6, 3, 7.
PX_VEC V InterleaveQuarters16(V v) {
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                                   3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
}
// Each 32-bit lane: the low 16 bits of u's, then the low 16 bits of v's.
PX_VEC V JoinLow16(V u, V v) { return _mm256_blend_epi16(u, _mm256_slli_epi32(v, 16), 0xAA); }
// The bytes of a's 16-bit lanes, then b's, in memory order, saturated.
PX_VEC V PackU8Ordered(V a, V b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
// The first or second kBytes / 2 bytes of v as 16-bit lanes, in order.
PX_VEC V WidenLoOrdered(V v) { return _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)); }
PX_VEC V WidenHiOrdered(V v) { return _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)); }
// Four vectors of 32-bit lanes, each 0..255, as one vector of bytes in order.
PX_VEC V NarrowToBytes(V a, V b, V c, V d) {
    const V bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}
// The halves folded into one, byte by byte.
PX_VEC __m128i MinHalves(V v) { return _mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }
PX_VEC __m128i MaxHalves(V v) { return _mm_max_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

#else  // SSE2

PX_VEC V Set1U32Halves(uint32_t a, uint32_t) { return _mm_set1_epi32(static_cast<int>(a)); }
PX_VEC V LoadHalves64Widened(const void *a, const void *) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(static_cast<const __m128i *>(a)), _mm_setzero_si128());
}
PX_VEC V LoadHalves(const void *a, const void *) { return _mm_loadu_si128(static_cast<const __m128i *>(a)); }
PX_VEC V LoadU16x4Halves(const uint16_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
PX_VEC V LoadU8AsU32(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
}
PX_VEC V Select(V mask, V yes, V no) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); }
PX_VEC V InterleaveQuarters16(V v) { return _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8)); }
PX_VEC V JoinLow16(V u, V v) { return _mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(v, 16)); }
PX_VEC V PackU8Ordered(V a, V b) { return _mm_packus_epi16(a, b); }
PX_VEC V WidenLoOrdered(V v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
PX_VEC V WidenHiOrdered(V v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
PX_VEC V NarrowToBytes(V a, V b, V c, V d) { return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)); }
PX_VEC __m128i MinHalves(V v) { return v; }
PX_VEC __m128i MaxHalves(V v) { return v; }

#endif

// Each byte's lowest (highest) value over the 32-bit lanes, as one word.
PX_VEC uint32_t MinU8OfWords(V v) {
    __m128i m = MinHalves(v);
    m = _mm_min_epu8(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_min_epu8(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
}
PX_VEC uint32_t MaxU8OfWords(V v) {
    __m128i m = MaxHalves(v);
    m = _mm_max_epu8(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    m = _mm_max_epu8(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(m));
}

// out[i] = the byte f gives pixel word in[i], for whole groups of four
// vectors; returns how many. f maps a vector of words to 32-bit lanes 0..255.
template <V (*f)(V)>
PX_VEC size_t WordsToBytes(const uint32_t *in, uint8_t *out, size_t count) {
    size_t i = 0;
    for (; i + 4 * kWords <= count; i += 4 * kWords) {
        const uint32_t *p = in + i;
        Store(out + i, NarrowToBytes(f(Load(p)), f(Load(p + kWords)), f(Load(p + 2 * kWords)), f(Load(p + 3 * kWords))));
    }
    return i;
}

}  // namespace px::PIXVANE_SIMD_NS

#undef PX_MM
#undef PX_SI
