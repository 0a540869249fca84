// The bilinear passes on SSE2. Every sum is kept exact, as in the plain
// loops: a byte times a weight of at most 256, two of them, is at most 65280,
// which fits an unsigned 16-bit lane; multiply-adds, which are signed, take
// their inputs less 32768 and put the bias back.
#include "geometry/bilinear.h"

#include <emmintrin.h>

namespace {

inline __m128i WeightPair(uint32_t w) { return _mm_set1_epi32(static_cast<int>(w | ((256 - w) << 16))); }

}  // namespace

namespace px {

size_t BlendRowsSse2(const uint16_t *a, const uint16_t *b, uint32_t wy, uint8_t *dst, size_t n) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i wv = WeightPair(wy);
    const __m128i bias = _mm_set1_epi32(32768 * 256);
    auto eight = [&](size_t at) {
        const __m128i va = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(a + at)), flip);
        const __m128i vb = _mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i *>(b + at)), flip);
        const __m128i lo = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(va, vb), wv), bias), 16);
        const __m128i hi = _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(va, vb), wv), bias), 16);
        return _mm_packs_epi32(lo, hi);  // 0..255 each
    };
    size_t k = 0;
    for (; k + 16 <= n; k += 16)
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + k), _mm_packus_epi16(eight(k), eight(k + 8)));
    return k;
}

size_t MixRowsSse2(const uint8_t *s0, const uint8_t *s1, uint32_t wy, uint16_t *v, size_t n) {
    // Plain 16-bit multiplies: no product or sum leaves 16 bits.
    const __m128i zero = _mm_setzero_si128();
    const __m128i w0 = _mm_set1_epi16(static_cast<short>(wy)), w1 = _mm_set1_epi16(static_cast<short>(256 - wy));
    size_t k = 0;
    for (; k + 16 <= n; k += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s0 + k));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s1 + k));
        const __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(a, zero), w0),
                                         _mm_mullo_epi16(_mm_unpacklo_epi8(b, zero), w1));
        const __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(a, zero), w0),
                                         _mm_mullo_epi16(_mm_unpackhi_epi8(b, zero), w1));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + k), lo);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(v + k + 8), hi);
    }
    return k;
}

int32_t ScaleBytesSse2(const uint8_t *row, int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count,
                       uint16_t *sums) {
    // A column and its right neighbour are one 8-byte load; interleaving it
    // with itself moved by a pixel pairs each left byte with its right one.
    const __m128i zero = _mm_setzero_si128(), bias = _mm_set1_epi32(32768);
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000));
    auto pixel = [&](int32_t i) {
        const __m128i x = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + static_cast<size_t>(idx[i]) * 4));
        const __m128i pairs = _mm_unpacklo_epi8(_mm_unpacklo_epi8(x, _mm_srli_si128(x, 4)), zero);
        return _mm_sub_epi32(_mm_madd_epi16(pairs, WeightPair(weight[i])), bias);
    };
    int32_t i = 0;
    // Indices never fall along a row: when the second column of a step has a
    // right neighbour, so has the first.
    for (; i + 2 <= count && idx[i + 1] < w1 - 1; i += 2) {
        const __m128i packed = _mm_xor_si128(_mm_packs_epi32(pixel(i), pixel(i + 1)), flip);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(sums + static_cast<size_t>(i) * 4), packed);
    }
    return i;
}

int32_t ScaleSumsSse2(const uint16_t *v, int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count,
                      uint32_t *dst) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000)), bias = _mm_set1_epi32(32768 * 256);
    auto pixel = [&](int32_t i) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i *>(v + static_cast<size_t>(idx[i]) * 4));
        const __m128i pairs = _mm_xor_si128(_mm_unpacklo_epi16(x, _mm_srli_si128(x, 8)), flip);
        return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, WeightPair(weight[i])), bias), 16);
    };
    int32_t i = 0;
    for (; i + 4 <= count && idx[i + 3] < w1 - 1; i += 4) {
        // Every lane is 0..255: the two packs keep the values.
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(pixel(i), pixel(i + 1)),
                                               _mm_packs_epi32(pixel(i + 2), pixel(i + 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), bytes);
    }
    return i;
}

}  // namespace px

namespace px {

int32_t BlendScaleSse2(const uint8_t *s0, const uint8_t *s1, const uint8_t *n0, const uint8_t *n1, uint32_t wy,
                       int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count, uint32_t *dst) {
    // The vertical sum b x 256 + (a - b) x wy is a x wy + b x (256 - wy)
    // reckoned modulo 2^16; the true sum is at most 65280, so it is exact.
    const __m128i zero = _mm_setzero_si128(), wv = _mm_set1_epi16(static_cast<short>(wy));
    const __m128i flip = _mm_set1_epi16(static_cast<short>(0x8000)), full = _mm_set1_epi16(256);
    const __m128i sign = _mm_set1_epi8(static_cast<char>(0x80));
    auto at = [&](const uint8_t *row, int32_t column) {
        return _mm_unpacklo_epi8(
            _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + static_cast<size_t>(column) * 4)), zero);
    };
    // One pixel less 128 (an arithmetic shift of the biased sum:
    // (x + 2^23) >> 16 is (x >> 16) + 128).
    auto pixel = [&](int32_t i, __m128i w) {
        const __m128i a = at(s0, idx[i]), b = at(s1, idx[i]);
        const __m128i v = _mm_add_epi16(_mm_slli_epi16(b, 8), _mm_mullo_epi16(_mm_sub_epi16(a, b), wv));
        const __m128i pairs = _mm_xor_si128(_mm_unpacklo_epi16(v, _mm_srli_si128(v, 8)), flip);
        return _mm_srai_epi32(_mm_madd_epi16(pairs, w), 16);
    };
    int32_t i = 0;
    for (; i + 4 <= count && idx[i + 3] < w1 - 1; i += 4) {
        const size_t first = static_cast<size_t>(idx[i]) * 4, last = static_cast<size_t>(idx[i + 3]) * 4;
        _mm_prefetch(reinterpret_cast<const char *>(n0 + first), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(n0 + last), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(n1 + first), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(n1 + last), _MM_HINT_T0);
        const __m128i wl = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(weight + i));
        const __m128i w = _mm_unpacklo_epi16(wl, _mm_sub_epi16(full, wl));
        const __m128i lo = _mm_packs_epi32(pixel(i, _mm_shuffle_epi32(w, 0x00)), pixel(i + 1, _mm_shuffle_epi32(w, 0x55)));
        const __m128i hi =
            _mm_packs_epi32(pixel(i + 2, _mm_shuffle_epi32(w, 0xAA)), pixel(i + 3, _mm_shuffle_epi32(w, 0xFF)));
        // Every lane is -128..127: the signed packs keep the values.
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_xor_si128(_mm_packs_epi16(lo, hi), sign));
    }
    return i;
}

}  // namespace px

namespace px {

int32_t HalveRowsSse2(const uint8_t *s0, const uint8_t *s1, int32_t count, uint32_t *dst) {
    const __m128i zero = _mm_setzero_si128();
    // Two results from four input pixels of each row.
    auto pair = [&](size_t at) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s0 + at));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(s1 + at));
        const __m128i lo = _mm_add_epi16(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
        const __m128i hi = _mm_add_epi16(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
        return _mm_srli_epi16(_mm_add_epi16(_mm_unpacklo_epi64(lo, hi), _mm_unpackhi_epi64(lo, hi)), 2);
    };
    int32_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const size_t at = static_cast<size_t>(i) * 8;
        // Read 1 KiB ahead: the hardware's own fetching stops at each 4 KiB
        // page, which a row crosses several times.
        if (i + 4 + 128 <= count) {
            _mm_prefetch(reinterpret_cast<const char *>(s0 + at + 1024), _MM_HINT_T0);
            _mm_prefetch(reinterpret_cast<const char *>(s1 + at + 1024), _MM_HINT_T0);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst + i), _mm_packus_epi16(pair(at), pair(at + 16)));
    }
    return i;
}

}  // namespace px
