// DIBFilter's 16-bit kernels thirty-two bytes a step, as the SSE2 form does
// sixteen (the same arithmetic, so the same bytes). AVX2 packs within each
// 128-bit half; a 64-bit permute after each pack restores the byte order.
#include "filters/convolution.h"

#include <immintrin.h>

namespace {

enum class Finish { kAdd16, kAdd32, kDivide };

template <Finish kMode>
inline __m256i Finish32(__m256i s, __m256 divisor, __m256i offset) {
    if (kMode == Finish::kDivide) s = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(s), divisor));
    return _mm256_add_epi32(s, offset);
}

// Sixteen 16-bit sums to sixteen values, in order, that pack to the bytes.
template <Finish kMode>
inline __m256i Finish16(__m256i s, __m256 divisor, __m256i offset) {
    if (kMode == Finish::kAdd16) return _mm256_adds_epi16(s, offset);
    const __m256i lo = Finish32<kMode>(_mm256_cvtepi16_epi32(_mm256_castsi256_si128(s)), divisor, offset);
    const __m256i hi = Finish32<kMode>(_mm256_cvtepi16_epi32(_mm256_extracti128_si256(s, 1)), divisor, offset);
    return _mm256_permute4x64_epi64(_mm256_packs_epi32(lo, hi), 0xD8);
}

inline __m256i Widen(const uint8_t *p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

template <Finish kMode>
size_t Run(const px::Kernel16 &k, const uint8_t *const *src, uint8_t *out, size_t count) {
    const __m256i colour = _mm256_set1_epi32(0x00FFFFFF);
    const __m256i offset = kMode == Finish::kAdd16 ? _mm256_set1_epi16(static_cast<short>(k.offset_value))
                                                   : _mm256_set1_epi32(k.offset_value);
    const __m256 divisor = _mm256_set1_ps(k.divisor);
    size_t t = 0;
    for (; t + 32 <= count; t += 32) {
        __m256i a = _mm256_setzero_si256(), b = _mm256_setzero_si256();
        int32_t i = 0;
        for (; i < k.plus; ++i) {
            a = _mm256_add_epi16(a, Widen(src[i] + t));
            b = _mm256_add_epi16(b, Widen(src[i] + t + 16));
        }
        for (; i < k.minus; ++i) {
            a = _mm256_sub_epi16(a, Widen(src[i] + t));
            b = _mm256_sub_epi16(b, Widen(src[i] + t + 16));
        }
        for (; i < k.count; ++i) {
            const __m256i weight = _mm256_set1_epi16(k.weight[i]);
            a = _mm256_add_epi16(a, _mm256_mullo_epi16(Widen(src[i] + t), weight));
            b = _mm256_add_epi16(b, _mm256_mullo_epi16(Widen(src[i] + t + 16), weight));
        }
        const __m256i bytes = _mm256_permute4x64_epi64(
            _mm256_packus_epi16(Finish16<kMode>(a, divisor, offset), Finish16<kMode>(b, divisor, offset)), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + t), _mm256_and_si256(bytes, colour));
    }
    return t;
}

}  // namespace

namespace px {

size_t FilterRun16Avx2(const Kernel16 &k, const uint8_t *const *rows, uint8_t *out, size_t count) {
    // The weights stay 16-bit and are broadcast as used: an array of 32-byte
    // vectors on the stack needs an alignment that 64-bit Windows builds of
    // GCC do not give.
    const uint8_t *src[kMaxTaps16];
    for (int32_t i = 0; i < k.count; ++i) src[i] = rows[k.row[i]] + k.offset[i];
    size_t done = 0;
    if (k.divide)
        done = Run<Finish::kDivide>(k, src, out, count);
    else if (k.offset_value >= -32768 && k.offset_value <= 32767)
        done = Run<Finish::kAdd16>(k, src, out, count);
    else
        done = Run<Finish::kAdd32>(k, src, out, count);
    return done;
}

}  // namespace px
