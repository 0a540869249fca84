// The bilinear passes of the vertical-first worker on AVX2: the SSE2 forms'
// arithmetic, twice as wide (one pixel in each 128-bit half where the SSE2
// form takes one a vector), so the same bytes.
#include "geometry/bilinear.h"

#include <immintrin.h>

namespace {

constexpr int32_t kAhead = 1024;  // bytes read ahead along a row

}  // namespace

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

namespace px {

int32_t BlendScaleAvx2(const uint8_t *s0, const uint8_t *s1, const uint8_t *n0, const uint8_t *n1, uint32_t wy,
                       int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count, uint32_t *dst) {
    // The vertical sum b x 256 + (a - b) x wy is a x wy + b x (256 - wy)
    // reckoned modulo 2^16; the true sum is at most 65280, so it is exact.
    // Each half of a vector holds one result pixel: pixels i + k below and
    // i + 4 + k above, so the packs at the end leave all eight in order.
    const __m256i wv = _mm256_set1_epi16(static_cast<short>(wy));
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(0x8000));
    const __m256i pair_lanes = _mm256_setr_epi8(0, 1, 8, 9, 2, 3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15, 0, 1, 8, 9, 2,
                                                3, 10, 11, 4, 5, 12, 13, 6, 7, 14, 15);
    const __m128i full = _mm_set1_epi16(256);
    const __m256i sign = _mm256_set1_epi8(static_cast<char>(0x80));
    auto at = [&](const uint8_t *row, int32_t lo, int32_t hi) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + static_cast<size_t>(lo) * 4));
        const __m128d both = _mm_loadh_pd(_mm_castsi128_pd(x),
                                          reinterpret_cast<const double *>(row + static_cast<size_t>(hi) * 4));
        return _mm256_cvtepu8_epi16(_mm_castpd_si128(both));
    };
    // Pixels i + k and i + 4 + k, less 128 (an arithmetic shift of the
    // biased sum: (x + 2^23) >> 16 is (x >> 16) + 128).
    auto two = [&](int32_t i, int k, __m256i w) {
        const __m256i a = at(s0, idx[i + k], idx[i + 4 + k]), b = at(s1, idx[i + k], idx[i + 4 + k]);
        const __m256i v = _mm256_add_epi16(_mm256_slli_epi16(b, 8), _mm256_mullo_epi16(_mm256_sub_epi16(a, b), wv));
        const __m256i pairs = _mm256_xor_si256(_mm256_shuffle_epi8(v, pair_lanes), flip);
        return _mm256_srai_epi32(_mm256_madd_epi16(pairs, w), 16);
    };
    int32_t i = 0;
    for (; i + 8 <= count && idx[i + 7] < w1 - 1; i += 8) {
        const size_t first = static_cast<size_t>(idx[i]) * 4, last = static_cast<size_t>(idx[i + 7]) * 4;
        _mm_prefetch(reinterpret_cast<const char *>(n0 + first), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(n0 + last), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(n1 + first), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(n1 + last), _MM_HINT_T0);
        const __m128i wl = _mm_loadu_si128(reinterpret_cast<const __m128i *>(weight + i));
        const __m128i wr = _mm_sub_epi16(full, wl);
        const __m256i w = _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi16(wl, wr)),
                                                  _mm_unpackhi_epi16(wl, wr), 1);
        const __m256i p0 = two(i, 0, _mm256_shuffle_epi32(w, 0x00)), p1 = two(i, 1, _mm256_shuffle_epi32(w, 0x55));
        const __m256i p2 = two(i, 2, _mm256_shuffle_epi32(w, 0xAA)), p3 = two(i, 3, _mm256_shuffle_epi32(w, 0xFF));
        // Every lane is -128..127: the signed packs keep the values.
        const __m256i bytes = _mm256_packs_epi16(_mm256_packs_epi32(p0, p1), _mm256_packs_epi32(p2, p3));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + i), _mm256_xor_si256(bytes, sign));
    }
    return i;
}

}  // namespace px

namespace px {

int32_t HalveRowsAvx2(const uint8_t *s0, const uint8_t *s1, const uint8_t *n0, const uint8_t *n1, int32_t count,
                      uint32_t *dst) {
    // Sixteen input pixels a row give eight results; the halves of a vector
    // work apart, so the results come out as pixels 0-1, 4-5, 2-3, 6-7 and a
    // 64-bit permute puts them in order.
    const __m256i zero = _mm256_setzero_si256();
    auto quad = [&](size_t at) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s0 + at));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(s1 + at));
        const __m256i lo = _mm256_add_epi16(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero));
        const __m256i hi = _mm256_add_epi16(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero));
        return _mm256_srli_epi16(_mm256_add_epi16(_mm256_unpacklo_epi64(lo, hi), _mm256_unpackhi_epi64(lo, hi)), 2);
    };
    auto eight = [&](int32_t i) {
        const size_t at = static_cast<size_t>(i) * 8;
        return _mm256_permute4x64_epi64(_mm256_packus_epi16(quad(at), quad(at + 32)), 0xD8);
    };
    if (count < 8) return 0;
    // The result is written past the cache, in aligned vectors; a first
    // unaligned one covers the way to the alignment.
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst), eight(0));
    int32_t i = static_cast<int32_t>(((32 - (reinterpret_cast<uintptr_t>(dst) & 31)) & 31) / 4);
    for (; i + 8 <= count; i += 8) {
        // The rows are read 1 KiB ahead: the hardware's own fetching stops
        // at each 4 KiB page, which a row crosses several times.
        if (i + 8 + kAhead / 8 <= count) {
            const size_t ahead = static_cast<size_t>(i) * 8 + kAhead;
            _mm_prefetch(reinterpret_cast<const char *>(s0 + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(s1 + ahead), _MM_HINT_T0);
        } else if (i + 8 + kAhead / 8 - count < count) {
            // Near the end, the start of the next rows (while within them).
            const size_t ahead = static_cast<size_t>(i + 8 + kAhead / 8 - count) * 8;
            _mm_prefetch(reinterpret_cast<const char *>(n0 + ahead), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(n1 + ahead), _MM_HINT_T0);
        }
        _mm256_stream_si256(reinterpret_cast<__m256i *>(dst + i), eight(i));
    }
    _mm_sfence();  // the streamed stores are seen before anything later
    return i;
}

}  // namespace px
