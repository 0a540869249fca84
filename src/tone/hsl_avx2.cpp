// RGBtoHSL eight pixels a vector: integers, with the quotients from one
// single-precision reciprocal (exact, see hsl.h).
#include "tone/hsl.h"

#include <immintrin.h>

namespace {

// The integer quotient of n / m for lanes with n * (P / m) below 2^24, from
// r = 1 / P and f = P / m (see hsl.h).
inline __m256i Quotient(__m256i n, __m256 f, __m256 r) {
    const __m256 q = _mm256_mul_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(n), f), r);
    return _mm256_cvttps_epi32(_mm256_add_ps(q, _mm256_set1_ps(px::kQuotientBias)));
}

// The adjusted HSL words of eight pixels, one per 32-bit lane.
inline __m256i Hsl8(__m256i p, __m256i shift, __m256i factor) {
    const __m256i byte = _mm256_set1_epi32(0xFF), one = _mm256_set1_epi32(1);
    const __m256i b = _mm256_and_si256(p, byte);
    const __m256i g = _mm256_and_si256(_mm256_srli_epi32(p, 8), byte);
    const __m256i r = _mm256_and_si256(_mm256_srli_epi32(p, 16), byte);
    const __m256i mx = _mm256_max_epi32(_mm256_max_epi32(r, g), b), mn = _mm256_min_epi32(_mm256_min_epi32(r, g), b);
    const __m256i sum = _mm256_add_epi32(mx, mn), diff = _mm256_sub_epi32(mx, mn);
    const __m256i l = _mm256_srli_epi32(_mm256_add_epi32(sum, one), 1);  // (sum * 255 + 255) / 510
    const __m256i d = _mm256_blendv_epi8(_mm256_sub_epi32(_mm256_set1_epi32(510), sum), sum,
                                         _mm256_cmpgt_epi32(_mm256_set1_epi32(128), l));
    // A grey has no divisors; it takes 1 and its quotients are dropped below.
    const __m256 dd = _mm256_cvtepi32_ps(_mm256_max_epi32(d, one)), df = _mm256_cvtepi32_ps(_mm256_max_epi32(diff, one));
    const __m256 inv = _mm256_div_ps(_mm256_set1_ps(1.0f), _mm256_mul_ps(dd, df));
    const __m256i s = Quotient(
        _mm256_add_epi32(_mm256_mullo_epi32(diff, _mm256_set1_epi32(255)), _mm256_srli_epi32(d, 1)), df, inv);
    const __m256i half = _mm256_srli_epi32(diff, 1), k42 = _mm256_set1_epi32(42);
    const __m256i dr = Quotient(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(mx, r), k42), half), dd, inv);
    const __m256i dg = Quotient(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(mx, g), k42), half), dd, inv);
    const __m256i db = Quotient(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(mx, b), k42), half), dd, inv);
    const __m256i from_g = _mm256_add_epi32(_mm256_set1_epi32(85), _mm256_sub_epi32(dr, db));
    const __m256i from_b = _mm256_add_epi32(_mm256_set1_epi32(170), _mm256_sub_epi32(dg, dr));
    __m256i h = _mm256_blendv_epi8(from_b, from_g, _mm256_cmpeq_epi32(g, mx));
    h = _mm256_blendv_epi8(h, _mm256_sub_epi32(db, dg), _mm256_cmpeq_epi32(r, mx));
    const __m256i grey = _mm256_cmpeq_epi32(diff, _mm256_setzero_si256());
    h = _mm256_blendv_epi8(h, _mm256_set1_epi32(170), grey);
    h = _mm256_and_si256(_mm256_add_epi32(h, shift), byte);
    const __m256i scaled = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_andnot_si256(grey, s), factor), 7);
    const __m256i s2 = _mm256_min_epi32(scaled, byte);
    return _mm256_or_si256(_mm256_or_si256(_mm256_slli_epi32(h, 16), _mm256_slli_epi32(s2, 8)), l);
}

}  // namespace

namespace px {

size_t HslWordsAvx2(const uint32_t *in, uint32_t *out, size_t count, uint32_t shift, uint32_t factor) {
    const __m256i sh = _mm256_set1_epi32(static_cast<int32_t>(shift));
    const __m256i f = _mm256_set1_epi32(static_cast<int32_t>(factor));
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), Hsl8(p, sh, f));
    }
    return i;
}

}  // namespace px
