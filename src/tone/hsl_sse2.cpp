// RGBtoHSL four pixels a vector: integers, with the quotients from one
// single-precision reciprocal (exact, see hsl.h).
#include "tone/hsl.h"

#include <emmintrin.h>

namespace {

inline __m128i Select(__m128i mask, __m128i yes, __m128i no) {
    return _mm_or_si128(_mm_and_si128(mask, yes), _mm_andnot_si128(mask, no));
}

// The integer quotient of n / m for lanes with n * (P / m) below 2^24, from
// r = 1 / P and f = P / m (see hsl.h).
inline __m128i Quotient(__m128i n, __m128 f, __m128 r) {
    const __m128 q = _mm_mul_ps(_mm_mul_ps(_mm_cvtepi32_ps(n), f), r);
    return _mm_cvttps_epi32(_mm_add_ps(q, _mm_set1_ps(px::kQuotientBias)));
}

// The adjusted HSL words of four pixels, one per 32-bit lane. Every value
// stays below 2^16, so the 16-bit minimum and maximum serve for 32 bits.
inline __m128i Hsl4(__m128i p, __m128i shift, __m128i factor) {
    const __m128i byte = _mm_set1_epi32(0xFF), one = _mm_set1_epi32(1);
    const __m128i b = _mm_and_si128(p, byte);
    const __m128i g = _mm_and_si128(_mm_srli_epi32(p, 8), byte);
    const __m128i r = _mm_and_si128(_mm_srli_epi32(p, 16), byte);
    const __m128i mx = _mm_max_epi16(_mm_max_epi16(r, g), b), mn = _mm_min_epi16(_mm_min_epi16(r, g), b);
    const __m128i sum = _mm_add_epi32(mx, mn), diff = _mm_sub_epi32(mx, mn);
    const __m128i l = _mm_srli_epi32(_mm_add_epi32(sum, one), 1);  // (sum * 255 + 255) / 510
    const __m128i d = Select(_mm_cmplt_epi32(l, _mm_set1_epi32(128)), sum, _mm_sub_epi32(_mm_set1_epi32(510), sum));
    // A grey has no divisors; it takes 1 and its quotients are dropped below.
    const __m128 dd = _mm_cvtepi32_ps(_mm_max_epi16(d, one)), df = _mm_cvtepi32_ps(_mm_max_epi16(diff, one));
    const __m128 inv = _mm_div_ps(_mm_set1_ps(1.0f), _mm_mul_ps(dd, df));
    const __m128i s =
        Quotient(_mm_add_epi32(_mm_mullo_epi16(diff, _mm_set1_epi32(255)), _mm_srli_epi32(d, 1)), df, inv);
    const __m128i half = _mm_srli_epi32(diff, 1), k42 = _mm_set1_epi32(42);
    const __m128i dr = Quotient(_mm_add_epi32(_mm_mullo_epi16(_mm_sub_epi32(mx, r), k42), half), dd, inv);
    const __m128i dg = Quotient(_mm_add_epi32(_mm_mullo_epi16(_mm_sub_epi32(mx, g), k42), half), dd, inv);
    const __m128i db = Quotient(_mm_add_epi32(_mm_mullo_epi16(_mm_sub_epi32(mx, b), k42), half), dd, inv);
    const __m128i from_g = _mm_add_epi32(_mm_set1_epi32(85), _mm_sub_epi32(dr, db));
    const __m128i from_b = _mm_add_epi32(_mm_set1_epi32(170), _mm_sub_epi32(dg, dr));
    __m128i h = Select(_mm_cmpeq_epi32(g, mx), from_g, from_b);
    h = Select(_mm_cmpeq_epi32(r, mx), _mm_sub_epi32(db, dg), h);
    const __m128i grey = _mm_cmpeq_epi32(diff, _mm_setzero_si128());
    h = Select(grey, _mm_set1_epi32(170), h);
    h = _mm_and_si128(_mm_add_epi32(h, shift), byte);
    // S * factor stays below 2^16: the low 16 bits are the whole product.
    const __m128i scaled = _mm_srli_epi32(_mm_mullo_epi16(_mm_andnot_si128(grey, s), factor), 7);
    const __m128i s2 = _mm_min_epi16(scaled, byte);
    return _mm_or_si128(_mm_or_si128(_mm_slli_epi32(h, 16), _mm_slli_epi32(s2, 8)), l);
}

}  // namespace

namespace px {

size_t HslWordsSse2(const uint32_t *in, uint32_t *out, size_t count, uint32_t shift, uint32_t factor) {
    const __m128i sh = _mm_set1_epi32(static_cast<int32_t>(shift)), f = _mm_set1_epi32(static_cast<int32_t>(factor));
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), Hsl4(p, sh, f));
    }
    return i;
}

}  // namespace px
