// Luma eight pixels at a time with 16-bit multiplies; see the integer form of
// Y in ycbcr.h.
#include "tone/ycbcr.h"

#include <immintrin.h>

namespace {

// Y of eight pixel words, one per 32-bit lane.
inline __m256i Luma8(__m256i p) {
    const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i high_br = _mm256_set1_epi32(((px::kLumaRed27 >> 12) << 16) | (px::kLumaBlue27 >> 12));
    const __m256i high_g = _mm256_set1_epi32(px::kLumaGreen27 >> 12);
    const __m256i low_br = _mm256_set1_epi32(((px::kLumaRed27 & 0xFFF) << 16) | (px::kLumaBlue27 & 0xFFF));
    const __m256i low_g = _mm256_set1_epi32(px::kLumaGreen27 & 0xFFF);
    const __m256i br = _mm256_and_si256(p, low_bytes);  // 16-bit lanes: blue, red
    const __m256i ga = _mm256_srli_epi16(p, 8);         // green, fourth byte (weight 0)
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(br, high_br), _mm256_madd_epi16(ga, high_g));
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(br, low_br), _mm256_madd_epi16(ga, low_g));
    return _mm256_srli_epi32(_mm256_add_epi32(hi, _mm256_srli_epi32(lo, 12)), 15);
}

// Eight Y lanes as eight 16-bit values in order.
inline __m128i Narrow(__m256i y) { return _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1)); }

}  // namespace

namespace px {

size_t GreyPixelsAvx2(const uint32_t *in, uint32_t *out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i y = Luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i)));
        const __m256i grey = _mm256_or_si256(_mm256_or_si256(y, _mm256_slli_epi32(y, 8)), _mm256_slli_epi32(y, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), grey);
    }
    return i;
}

size_t LumaBytesAvx2(const uint32_t *in, uint8_t *out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto *p = reinterpret_cast<const __m256i *>(in + i);
        const __m128i a = Narrow(Luma8(_mm256_loadu_si256(p)));
        const __m128i b = Narrow(Luma8(_mm256_loadu_si256(p + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(a, b));
    }
    return i;
}

}  // namespace px
