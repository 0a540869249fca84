// The bilinear passes of the vertical-first worker on AVX2: the SSE2 forms'
// arithmetic, twice as wide (one pixel in each 128-bit half where the SSE2
// form takes one a vector), so the same bytes.
#include "geometry/bilinear.h"

#include <immintrin.h>

namespace px {

size_t MixRowsAvx2(const uint8_t *s0, const uint8_t *s1, uint32_t wy, uint16_t *v, size_t n) {
    const __m256i w0 = _mm256_set1_epi16(static_cast<short>(wy)), w1 = _mm256_set1_epi16(static_cast<short>(256 - wy));
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m256i a = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s0 + k)));
        const __m256i b = _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i *>(s1 + k)));
        const __m256i sum = _mm256_add_epi16(_mm256_mullo_epi16(a, w0), _mm256_mullo_epi16(b, w1));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(v + k), sum);
    }
    return k;
}

int32_t ScaleSumsAvx2(const uint16_t *v, int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count,
                      uint32_t *dst) {
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000)), bias = _mm256_set1_epi32(32768 * 256);
    auto load = [&](int32_t i) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + static_cast<size_t>(idx[i]) * 4));
    };
    auto pair = [&](int32_t i) { return static_cast<int>(weight[i] | ((256u - weight[i]) << 16)); };
    // Pixels i and i + 1: left and right sums interleaved in each half.
    auto two = [&](int32_t i) {
        const __m256i x = _mm256_inserti128_si256(_mm256_castsi128_si256(load(i)), load(i + 1), 1);
        const __m256i pairs = _mm256_xor_si256(_mm256_unpacklo_epi16(x, _mm256_srli_si256(x, 8)), flip);
        const __m256i w = _mm256_setr_epi32(pair(i), pair(i), pair(i), pair(i), pair(i + 1), pair(i + 1),
                                            pair(i + 1), pair(i + 1));
        return _mm256_srli_epi32(_mm256_add_epi32(_mm256_madd_epi16(pairs, w), bias), 16);
    };
    int32_t i = 0;
    for (; i + 8 <= count && idx[i + 7] < w1 - 1; i += 8) {
        // The packs work within halves: the words come out as pixels
        // 0, 4, 2, 6 | 1, 5, 3, 7, which a 32-bit permute puts in order.
        const __m256i a = _mm256_packs_epi32(two(i), two(i + 4));
        const __m256i b = _mm256_packs_epi32(two(i + 2), two(i + 6));
        const __m256i bytes = _mm256_packus_epi16(a, b);
        const __m256i order = _mm256_setr_epi32(0, 4, 2, 6, 1, 5, 3, 7);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), _mm256_permutevar8x32_epi32(bytes, order));
    }
    return i;
}

}  // namespace px
