// core/vec.h's x86 backend: its names over SSE2 (PX_X86_BITS 128) or AVX2
// (256) intrinsics, in the namespace open where this is included. Included
// once per width (no include guard): AVX2 takes the 128-bit set too, as
// v128, for work on a vector's halves.
#if PX_X86_BITS == 256
#define PX_MM(op) _mm256_##op           // an instruction on 16-bit, 32-bit ... lanes
// Both macros paste op into an intrinsic's name: PX_SI(loadu) is _mm256_loadu_si256 here and
// _mm_loadu_si128 at the narrower width. They are undefined again at the end, so a second
// inclusion can define them for its own width.
#define PX_SI(op) _mm256_##op##_si256   // one on the whole vector
using V = __m256i;
using VF = __m256;
#else
#define PX_MM(op) _mm_##op
#define PX_SI(op) _mm_##op##_si128
using V = __m128i;
using VF = __m128;
#endif
// The counts follow from the vector type: 32 bytes give 8 words and 2 halves, 16 bytes give 4
// words and 1 half.
inline constexpr size_t kBytes = sizeof(V);
inline constexpr size_t kWords = kBytes / 4;                            // 32-bit lanes: pixels a vector
inline constexpr int32_t kHalves = static_cast<int32_t>(kBytes / 16);  // 128-bit halves

// Operations that are one instruction at both widths.
PX_VEC V Load(const void *p) { return PX_SI(loadu)(static_cast<const V *>(p)); }
PX_VEC void Store(void *p, V v) { PX_SI(storeu)(static_cast<V *>(p), v); }
// The instruction faults if p is not aligned to kBytes. Its stores are weakly ordered, so
// StreamFence must come before another thread is told the data is ready.
PX_VEC void Stream(void *p, V v) { PX_SI(stream)(static_cast<V *>(p), v); }
PX_VEC V Zero() { return PX_SI(setzero)(); }
PX_VEC V Set1U32(uint32_t x) { return PX_MM(set1_epi32)(static_cast<int>(x)); }
// The casts here and in Set1U8 keep the low bits alone: 0xFFFF goes in as -1, which is the same
// 16-bit pattern.
PX_VEC V Set1U16(uint32_t x) { return PX_MM(set1_epi16)(static_cast<short>(x)); }
PX_VEC V Set1U64(uint64_t x) { return PX_MM(set1_epi64x)(static_cast<long long>(x)); }
PX_VEC V Set1U8(uint32_t x) { return PX_MM(set1_epi8)(static_cast<char>(x)); }

// In C++ the words and, or and xor are operators, but pasting works on their spelling, so the
// intrinsic's name still comes out whole.
PX_VEC V And(V a, V b) { return PX_SI(and)(a, b); }
PX_VEC V Or(V a, V b) { return PX_SI(or)(a, b); }
PX_VEC V Xor(V a, V b) { return PX_SI(xor)(a, b); }
// The instruction inverts its first operand, so mask must come first; swapping the two would keep
// the bits that should go.
PX_VEC V AndNot(V mask, V v) { return PX_SI(andnot)(mask, v); }

PX_VEC V Add16(V a, V b) { return PX_MM(add_epi16)(a, b); }
PX_VEC V Sub16(V a, V b) { return PX_MM(sub_epi16)(a, b); }
PX_VEC V AddSat16(V a, V b) { return PX_MM(adds_epi16)(a, b); }
PX_VEC V Mul16(V a, V b) { return PX_MM(mullo_epi16)(a, b); }
PX_VEC V MulHiU16(V a, V b) { return PX_MM(mulhi_epu16)(a, b); }
PX_VEC V Min16(V a, V b) { return PX_MM(min_epi16)(a, b); }
PX_VEC V Max16(V a, V b) { return PX_MM(max_epi16)(a, b); }
PX_VEC V MinU8(V a, V b) { return PX_MM(min_epu8)(a, b); }
PX_VEC V MaxU8(V a, V b) { return PX_MM(max_epu8)(a, b); }
PX_VEC V Madd16(V a, V b) { return PX_MM(madd_epi16)(a, b); }
PX_VEC V Add32(V a, V b) { return PX_MM(add_epi32)(a, b); }
PX_VEC V Sub32(V a, V b) { return PX_MM(sub_epi32)(a, b); }
PX_VEC V CmpEq32(V a, V b) { return PX_MM(cmpeq_epi32)(a, b); }
// AVX2 offers only a greater-than comparison, so a < b is asked as b > a.
PX_VEC V CmpLt32(V a, V b) { return PX_MM(cmpgt_epi32)(b, a); }

template <int n> PX_VEC V ShiftLeft16(V v) { return PX_MM(slli_epi16)(v, n); }
template <int n> PX_VEC V ShiftRight16(V v) { return PX_MM(srli_epi16)(v, n); }
template <int n> PX_VEC V ShiftLeft32(V v) { return PX_MM(slli_epi32)(v, n); }
template <int n> PX_VEC V ShiftRight32(V v) { return PX_MM(srli_epi32)(v, n); }
template <int n> PX_VEC V ShiftRightArith32(V v) { return PX_MM(srai_epi32)(v, n); }
// At 256 bits each half shifts by itself: bytes leaving the upper half are dropped, not carried
// into the lower one.
template <int n> PX_VEC V ShiftBytesDown(V v) { return PX_SI(srli)(v, n); }
template <int imm> PX_VEC V Shuffle32(V v) { return PX_MM(shuffle_epi32)(v, imm); }
template <int imm> PX_VEC V ShuffleLo16(V v) { return PX_MM(shufflelo_epi16)(v, imm); }
template <int imm> PX_VEC V ShuffleHi16(V v) { return PX_MM(shufflehi_epi16)(v, imm); }
// Multiplying by 0x55 repeats k in the four 2-bit selectors: k = 2 gives 0xAA, lane 2 four times.
// With v as both sources, every result lane comes from v.
template <int k> PX_VEC VF LaneOfHalvesF(VF v) { return PX_MM(shuffle_ps)(v, v, k * 0x55); }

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
// The input lanes are read as signed: 300 becomes 255 and -5 becomes 0, so a lane of 0x8000 or
// more also gives 0, not 255.
PX_VEC V PackSat16ToU8(V a, V b) { return PX_MM(packus_epi16)(a, b); }

PX_VEC VF Set1F(float x) { return PX_MM(set1_ps)(x); }
// Magnitudes above 2^24 may not fit a float's 24-bit significand and are then rounded.
PX_VEC VF ToFloat(V v) { return PX_MM(cvtepi32_ps)(v); }
PX_VEC V Truncate(VF v) { return PX_MM(cvttps_epi32)(v); }
PX_VEC VF AddF(VF a, VF b) { return PX_MM(add_ps)(a, b); }
PX_VEC VF MulF(VF a, VF b) { return PX_MM(mul_ps)(a, b); }
PX_VEC VF DivF(VF a, VF b) { return PX_MM(div_ps)(a, b); }

PX_VEC void Prefetch(const void *p) { _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T0); }
PX_VEC void PrefetchOuter(const void *p) { _mm_prefetch(static_cast<const char *>(p), _MM_HINT_T1); }
PX_VEC void StreamFence() { _mm_sfence(); }

// Operations that differ between the widths: across halves, or where AVX2
// has a shorter way.
#if PX_X86_BITS == 256

PX_VEC V Set1U32Halves(uint32_t a, uint32_t b) {
    // The cast leaves the upper half undefined; the insert then fills it with b.
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_set1_epi32(static_cast<int>(a))),
                                   _mm_set1_epi32(static_cast<int>(b)), 1);
}
PX_VEC V LoadHalves64Widened(const void *a, const void *b) {
    // The double types only move bits, with no arithmetic done on them. Eight bytes from a and
    // eight from b fill one 128-bit register, and widening it in order puts a's in the lower half
    // and b's in the upper.
    const __m128d both =
        _mm_loadh_pd(_mm_castsi128_pd(_mm_loadl_epi64(static_cast<const __m128i *>(a))), static_cast<const double *>(b));
    return _mm256_cvtepu8_epi16(_mm_castpd_si128(both));
}
PX_VEC V LoadHalves(const void *a, const void *b) {
    return _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_loadu_si128(static_cast<const __m128i *>(a))),
                                   _mm_loadu_si128(static_cast<const __m128i *>(b)), 1);
}
PX_VEC V LoadU16x4Halves(const uint16_t *p) {
    // 0x50 selects the 64-bit quarters 0, 0, 1, 1. Each half thus holds its four values twice,
    // where the 128-bit form has zeros above them, so a kernel must not depend on the high 64
    // bits.
    return _mm256_permute4x64_epi64(_mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
                                    0x50);
}
PX_VEC V LoadU8AsU32(const uint8_t *p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}
// The zero-extending conversion is needed here: a plain cast would leave the upper half undefined,
// and these loads promise zeros above.
PX_VEC V LoadLow32(const void *p) { return _mm256_zextsi128_si256(v128::LoadLow32(p)); }
PX_VEC V LoadLow64(const void *p) { return _mm256_zextsi128_si256(v128::LoadLow64(p)); }
PX_VEC V LoadU8x4AsU16(const void *p) { return _mm256_zextsi128_si256(v128::LoadU8x4AsU16(p)); }
PX_VEC void StoreLow64(void *p, V v) { v128::StoreLow64(p, _mm256_castsi256_si128(v)); }
PX_VEC uint32_t LowWord(V v) { return v128::LowWord(_mm256_castsi256_si128(v)); }
// The blend looks only at the top bit of each mask byte, so a partly set byte would give a
// different result from the bitwise form at 128 bits.
PX_VEC V Select(V mask, V yes, V no) { return _mm256_blendv_epi8(no, yes, mask); }
PX_VEC V InterleaveQuarters16(V v) {
    // The byte shuffle indexes within each half, hence the same sixteen indices twice.
    return _mm256_shuffle_epi8(v, _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                                   3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15));
}
// The shift moves v's low 16 bits into the odd 16-bit lanes, and 0xAA takes just those lanes from
// it, leaving u's low halves in the even ones.
PX_VEC V JoinLow16(V u, V v) { return _mm256_blend_epi16(u, _mm256_slli_epi32(v, 16), 0xAA); }
// The pack leaves the quarters as a low, b low, a high, b high; 0xD8 selects 0, 2, 1, 3, which
// puts both of a's before b's.
PX_VEC V PackU8Ordered(V a, V b) { return _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8); }
PX_VEC V WidenLoOrdered(V v) { return _mm256_cvtepu8_epi16(_mm256_castsi256_si128(v)); }
PX_VEC V WidenHiOrdered(V v) { return _mm256_cvtepu8_epi16(_mm256_extracti128_si256(v, 1)); }
PX_VEC V NarrowToBytes(V a, V b, V c, V d) {
    // Both packs work within halves, so the words come out as the lower parts of a, b, c, d and
    // then their upper parts. The permutation 0, 4, 1, 5, 2, 6, 3, 7 brings each vector's two
    // parts together.
    const V bytes = _mm256_packus_epi16(_mm256_packs_epi32(a, b), _mm256_packs_epi32(c, d));
    return _mm256_permutevar8x32_epi32(bytes, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
}
PX_VEC uint32_t MinU8OfWords(V v) {
    // Folding the upper half onto the lower leaves four words, which the 128-bit version reduces
    // to one.
    return v128::MinU8OfWords(_mm_min_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
PX_VEC uint32_t MaxU8OfWords(V v) {
    return v128::MaxU8OfWords(_mm_max_epu8(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}
PX_VEC v128::V AddHalves32(V v) { return _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }
PX_VEC void StoreLowerHalf(void *p, V v) { _mm_storeu_si128(static_cast<__m128i *>(p), _mm256_castsi256_si128(v)); }
PX_VEC void StoreEvenWords(void *p, V v) {
    // Only the first four indices matter; the rest fill the upper half, which is not stored.
    const __m256i even = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 2, 4, 6, 0, 2, 4, 6));
    _mm_storeu_si128(static_cast<__m128i *>(p), _mm256_castsi256_si128(even));
}

#else  // 128 bits

PX_VEC V Set1U32Halves(uint32_t a, uint32_t) { return _mm_set1_epi32(static_cast<int>(a)); }
// With one half there is no place for the second pointer's data, so it is never read, here or in
// LoadHalves.
PX_VEC V LoadHalves64Widened(const void *a, const void *) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(static_cast<const __m128i *>(a)), _mm_setzero_si128());
}
PX_VEC V LoadHalves(const void *a, const void *) { return _mm_loadu_si128(static_cast<const __m128i *>(a)); }
PX_VEC V LoadU16x4Halves(const uint16_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }
PX_VEC V LoadLow32(const void *p) {
    int32_t v;
    // The copy lets p have any alignment and type; the move that follows clears the other three
    // lanes.
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
}
PX_VEC V LoadLow64(const void *p) { return _mm_loadl_epi64(static_cast<const __m128i *>(p)); }
PX_VEC void StoreLow64(void *p, V v) { _mm_storel_epi64(static_cast<__m128i *>(p), v); }
PX_VEC uint32_t LowWord(V v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }
PX_VEC V LoadU8x4AsU16(const void *p) { return _mm_unpacklo_epi8(LoadLow32(p), _mm_setzero_si128()); }
// Two unpacks with zeros widen 8 bits to 16 and then to 32, reading just four bytes.
PX_VEC V LoadU8AsU32(const uint8_t *p) { return _mm_unpacklo_epi16(LoadU8x4AsU16(p), _mm_setzero_si128()); }
// SSE2 has no blend instruction, so the choice is made bit by bit with masks.
PX_VEC V Select(V mask, V yes, V no) { return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no)); }
// Shifting down 8 bytes brings lanes 4 to 7 beside 0 to 3 for the unpack to alternate.
PX_VEC V InterleaveQuarters16(V v) { return _mm_unpacklo_epi16(v, _mm_srli_si128(v, 8)); }
PX_VEC V JoinLow16(V u, V v) { return _mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(v, 16)); }
PX_VEC V PackU8Ordered(V a, V b) { return _mm_packus_epi16(a, b); }
PX_VEC V WidenLoOrdered(V v) { return _mm_unpacklo_epi8(v, _mm_setzero_si128()); }
PX_VEC V WidenHiOrdered(V v) { return _mm_unpackhi_epi8(v, _mm_setzero_si128()); }
PX_VEC V NarrowToBytes(V a, V b, V c, V d) { return _mm_packus_epi16(_mm_packs_epi32(a, b), _mm_packs_epi32(c, d)); }
PX_VEC uint32_t MinU8OfWords(V v) {
    // The first step folds the upper two words onto the lower two, the second folds word 1 onto
    // word 0. For one byte position holding 9, 4, 7, 2, the low words become 7 and 2, then word 0
    // becomes 2.
    v = _mm_min_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_min_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}
PX_VEC uint32_t MaxU8OfWords(V v) {
    v = _mm_max_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
    v = _mm_max_epu8(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
}
PX_VEC V AddHalves32(V v) { return v; }
PX_VEC void StoreLowerHalf(void *p, V v) { _mm_storel_epi64(static_cast<__m128i *>(p), v); }
// 0x08 puts words 0 and 2 in the low 64 bits, the only part stored.
PX_VEC void StoreEvenWords(void *p, V v) { _mm_storel_epi64(static_cast<__m128i *>(p), _mm_shuffle_epi32(v, 0x08)); }

#endif

#undef PX_MM
#undef PX_SI
