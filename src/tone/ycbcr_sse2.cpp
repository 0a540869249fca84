// Luma four pixels at a time with 16-bit multiplies; see the integer form of
// Y in ycbcr.h.
#include "tone/ycbcr.h"

#include <emmintrin.h>

namespace {

// Y of four pixel words, one per 32-bit lane.
inline __m128i Luma4(__m128i p) {
    const __m128i low_bytes = _mm_set1_epi32(0x00FF00FF);
    const __m128i high_br = _mm_set1_epi32(((px::kLumaRed27 >> 12) << 16) | (px::kLumaBlue27 >> 12));
    const __m128i high_g = _mm_set1_epi32(px::kLumaGreen27 >> 12);
    const __m128i low_br = _mm_set1_epi32(((px::kLumaRed27 & 0xFFF) << 16) | (px::kLumaBlue27 & 0xFFF));
    const __m128i low_g = _mm_set1_epi32(px::kLumaGreen27 & 0xFFF);
    const __m128i br = _mm_and_si128(p, low_bytes);  // 16-bit lanes: blue, red
    const __m128i ga = _mm_srli_epi16(p, 8);         // green, fourth byte (weight 0)
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(br, high_br), _mm_madd_epi16(ga, high_g));
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(br, low_br), _mm_madd_epi16(ga, low_g));
    return _mm_srli_epi32(_mm_add_epi32(hi, _mm_srli_epi32(lo, 12)), 15);
}

}  // namespace

namespace px {

size_t GreyPixelsSse2(const uint32_t *in, uint32_t *out, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i y = Luma4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)));
        const __m128i grey = _mm_or_si128(_mm_or_si128(y, _mm_slli_epi32(y, 8)), _mm_slli_epi32(y, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), grey);
    }
    return i;
}

size_t LumaBytesSse2(const uint32_t *in, uint8_t *out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto *p = reinterpret_cast<const __m128i *>(in + i);
        const __m128i a = _mm_packs_epi32(Luma4(_mm_loadu_si128(p)), Luma4(_mm_loadu_si128(p + 1)));
        const __m128i b = _mm_packs_epi32(Luma4(_mm_loadu_si128(p + 2)), Luma4(_mm_loadu_si128(p + 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(a, b));
    }
    return i;
}

}  // namespace px
