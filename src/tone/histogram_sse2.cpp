// The histogram loops four pixels a vector.
#include "tone/histogram.h"

#include <emmintrin.h>

namespace {

// Luma indices of four pixel words, one per 32-bit lane: the weighted sum
// is at most 1024 * 255, exact in 32 bits.
inline __m128i Index4(__m128i p) {
    const __m128i br = _mm_and_si128(p, _mm_set1_epi32(0x00FF00FF));  // 16-bit lanes: blue, red
    // The fourth byte sits in the upper half of its lane, where the weight is 0, so it adds
    // nothing to the index.
    const __m128i ga = _mm_srli_epi16(p, 8);                          // green, fourth byte
    // Blue 10, green 20, red 30 sum to 1170 + 12020 + 9180 = 22370, which the shift turns into
    // index 21.
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(br, _mm_set1_epi32((306 << 16) | 117)),
                                      _mm_madd_epi16(ga, _mm_set1_epi32(601)));
    return _mm_srli_epi32(sum, 10);
}

inline uint32_t Word(__m128i v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }

}  // namespace

namespace px {

size_t LumaIndexBytesSse2(const uint32_t *in, uint8_t *out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto *p = reinterpret_cast<const __m128i *>(in + i);
        // Indices are at most 255, so neither this signed pack nor the unsigned one below
        // saturates, and both keep pixel order.
        const __m128i a = _mm_packs_epi32(Index4(_mm_loadu_si128(p)), Index4(_mm_loadu_si128(p + 1)));
        const __m128i b = _mm_packs_epi32(Index4(_mm_loadu_si128(p + 2)), Index4(_mm_loadu_si128(p + 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(a, b));
    }
    return i;
}

// The bounds start from the caller's *lo and *hi and can only widen. The fourth byte is ranged
// along with the colours.
size_t ByteRangeSse2(const uint32_t *in, size_t count, uint32_t *lo, uint32_t *hi) {
    size_t i = 0;
    if (count < 4) return 0;
    __m128i l = _mm_set1_epi32(static_cast<int>(*lo)), h = _mm_set1_epi32(static_cast<int>(*hi));
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        l = _mm_min_epu8(l, p);
        h = _mm_max_epu8(h, p);
    }
    // Fold the four lanes into one.
    l = _mm_min_epu8(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(1, 0, 3, 2)));
    h = _mm_max_epu8(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(1, 0, 3, 2)));
    // The line above folded the upper two lanes onto the lower two; this folds lane 1 onto lane 0,
    // which Word then reads.
    l = _mm_min_epu8(l, _mm_shuffle_epi32(l, _MM_SHUFFLE(2, 3, 0, 1)));
    h = _mm_max_epu8(h, _mm_shuffle_epi32(h, _MM_SHUFFLE(2, 3, 0, 1)));
    *lo = Word(l);
    *hi = Word(h);
    return i;
}

}  // namespace px

namespace {
// The four values repeat in both 64-bit halves because an unpacked register holds two pixels of
// four 16-bit channels each.
inline __m128i Lanes(const uint16_t v[4]) {
    return _mm_setr_epi16(static_cast<short>(v[0]), static_cast<short>(v[1]), static_cast<short>(v[2]),
                          static_cast<short>(v[3]), static_cast<short>(v[0]), static_cast<short>(v[1]),
                          static_cast<short>(v[2]), static_cast<short>(v[3]));
}
}  // namespace

namespace px {

// Returns a multiple of four. Each base must be no higher than its channel's lowest value, or the
// subtraction wraps.
size_t StretchBytesSse2(const uint32_t *in, uint32_t *out, size_t count, const ByteStretch &s) {
    const __m128i base = Lanes(s.base), high = Lanes(s.high), low = Lanes(s.low), zero = _mm_setzero_si128();
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        const __m128i a = _mm_sub_epi16(_mm_unpacklo_epi8(p, zero), base);
        const __m128i b = _mm_sub_epi16(_mm_unpackhi_epi8(p, zero), base);
        // For a range 10..20, M = 1671168 gives high 25 and low 32768. Value 13 has k = 3: 75 +
        // (98304 >> 16) = 76, the floor of 76.5; k = 10 gives 250 + 5 = 255.
        const __m128i qa = _mm_add_epi16(_mm_mullo_epi16(a, high), _mm_mulhi_epu16(a, low));
        const __m128i qb = _mm_add_epi16(_mm_mullo_epi16(b, high), _mm_mulhi_epu16(b, low));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(qa, qb));
    }
    return i;
}

}  // namespace px
