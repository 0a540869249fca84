// The alpha blend four pixels a vector, each channel in a 16-bit lane: every
// sum is at most 255 * 255, so 16 bits hold it.
#include "composite/mixing.h"

#include <emmintrin.h>

namespace {

// Two pixels' channels (16-bit lanes) blended.
inline __m128i Blend2(__m128i s, __m128i d) {
    const __m128i a = _mm_shufflehi_epi16(_mm_shufflelo_epi16(s, 0xFF), 0xFF);  // fourth byte to every lane
    const __m128i b = _mm_sub_epi16(_mm_set1_epi16(255), a);
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(d, a), _mm_mullo_epi16(s, b)), 8);
}

}  // namespace

namespace px {

size_t BlendRunSse2(const uint32_t *s, uint32_t *d, size_t n) {
    const __m128i zero = _mm_setzero_si128(), fourth = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    size_t i = 0;
    for (; i + kSse2Pixels <= n; i += kSse2Pixels) {
        const __m128i sv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i));
        const __m128i dv = _mm_loadu_si128(reinterpret_cast<const __m128i *>(d + i));
        const __m128i lo = Blend2(_mm_unpacklo_epi8(sv, zero), _mm_unpacklo_epi8(dv, zero));
        const __m128i hi = Blend2(_mm_unpackhi_epi8(sv, zero), _mm_unpackhi_epi8(dv, zero));
        const __m128i mixed = _mm_andnot_si128(fourth, _mm_packus_epi16(lo, hi));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_or_si128(mixed, _mm_and_si128(dv, fourth)));
    }
    return i;
}

}  // namespace px
