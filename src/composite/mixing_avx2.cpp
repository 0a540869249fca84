// The alpha blend eight pixels a vector, each channel in a 16-bit lane:
// every sum is at most 255 * 255, so 16 bits hold it.
#include "composite/mixing.h"

#include <immintrin.h>

namespace {

// Four pixels' channels (16-bit lanes) blended.
inline __m256i Blend4(__m256i s, __m256i d) {
    const __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(s, 0xFF), 0xFF);  // fourth byte to every lane
    const __m256i b = _mm256_sub_epi16(_mm256_set1_epi16(255), a);
    return _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(d, a), _mm256_mullo_epi16(s, b)), 8);
}

}  // namespace

namespace px {

size_t BlendRunAvx2(const uint32_t *s, uint32_t *d, size_t n) {
    const __m256i zero = _mm256_setzero_si256(), fourth = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
    size_t i = 0;
    for (; i + kAvx2Pixels <= n; i += kAvx2Pixels) {
        const __m256i sv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s + i));
        const __m256i dv = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(d + i));
        // Unpacking and packing both work within 128-bit halves, so the
        // pixels come back in order.
        const __m256i lo = Blend4(_mm256_unpacklo_epi8(sv, zero), _mm256_unpacklo_epi8(dv, zero));
        const __m256i hi = Blend4(_mm256_unpackhi_epi8(sv, zero), _mm256_unpackhi_epi8(dv, zero));
        const __m256i mixed = _mm256_andnot_si256(fourth, _mm256_packus_epi16(lo, hi));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(d + i), _mm256_or_si256(mixed, _mm256_and_si256(dv, fourth)));
    }
    return i;
}

}  // namespace px
