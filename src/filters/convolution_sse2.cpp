// DIBFilter's 16-bit kernels sixteen bytes a step: each byte widened to a
// 16-bit lane, the taps summed there, then divided in single precision where
// there is a divisor (exact for sums and divisors below 2^15: a quotient that
// is not whole lies at least 1 / |d| from every whole number, and the
// division errs by less than |S| / |d| x 2^-24).
#include "filters/convolution.h"

#include <emmintrin.h>

namespace {

// How a run finishes its sums: a saturating 16-bit add of the offset when
// there is no division and the offset fits 16 bits (a saturated sum is out
// of 0..255 on the same side as the true one), else in 32 bits.
enum class Finish { kAdd16, kAdd32, kDivide };

template <Finish kMode>
inline __m128i Finish32(__m128i s, __m128 divisor, __m128i offset) {
    if (kMode == Finish::kDivide) s = _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(s), divisor));
    return _mm_add_epi32(s, offset);
}

// Eight 16-bit sums to eight values that pack to the clamped bytes.
template <Finish kMode>
inline __m128i Finish8(__m128i s, __m128 divisor, __m128i offset) {
    if (kMode == Finish::kAdd16) return _mm_adds_epi16(s, offset);
    const __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(s, s), 16);
    const __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(s, s), 16);
    return _mm_packs_epi32(Finish32<kMode>(lo, divisor, offset), Finish32<kMode>(hi, divisor, offset));
}

template <Finish kMode>
size_t Run(const px::Kernel16 &k, const uint8_t *const *src, const __m128i *weight, uint8_t *out, size_t count) {
    const __m128i zero = _mm_setzero_si128(), colour = _mm_set1_epi32(0x00FFFFFF);
    const __m128i offset = kMode == Finish::kAdd16 ? _mm_set1_epi16(static_cast<short>(k.offset_value))
                                                   : _mm_set1_epi32(k.offset_value);
    const __m128 divisor = _mm_set1_ps(k.divisor);
    size_t t = 0;
    for (; t + 16 <= count; t += 16) {
        __m128i lo = zero, hi = zero;
        int32_t i = 0;
        for (; i < k.plus; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src[i] + t));
            lo = _mm_add_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_add_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        for (; i < k.minus; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src[i] + t));
            lo = _mm_sub_epi16(lo, _mm_unpacklo_epi8(v, zero));
            hi = _mm_sub_epi16(hi, _mm_unpackhi_epi8(v, zero));
        }
        for (; i < k.count; ++i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(src[i] + t));
            lo = _mm_add_epi16(lo, _mm_mullo_epi16(_mm_unpacklo_epi8(v, zero), weight[i]));
            hi = _mm_add_epi16(hi, _mm_mullo_epi16(_mm_unpackhi_epi8(v, zero), weight[i]));
        }
        const __m128i bytes =
            _mm_packus_epi16(Finish8<kMode>(lo, divisor, offset), Finish8<kMode>(hi, divisor, offset));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + t), _mm_and_si128(bytes, colour));
    }
    return t;
}

}  // namespace

namespace px {

size_t FilterRun16Sse2(const Kernel16 &k, const uint8_t *const *rows, uint8_t *out, size_t count) {
    const uint8_t *src[kMaxTaps16];
    __m128i weight[kMaxTaps16];
    for (int32_t i = 0; i < k.count; ++i) {
        src[i] = rows[k.row[i]] + k.offset[i];
        weight[i] = _mm_set1_epi16(k.weight[i]);
    }
    if (k.divide) return Run<Finish::kDivide>(k, src, weight, out, count);
    if (k.offset_value >= -32768 && k.offset_value <= 32767) return Run<Finish::kAdd16>(k, src, weight, out, count);
    return Run<Finish::kAdd32>(k, src, weight, out, count);
}

}  // namespace px
