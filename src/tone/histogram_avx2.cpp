// The histogram loops eight pixels a vector.
#include "tone/histogram.h"

#include <immintrin.h>

namespace {

// Luma indices of eight pixel words, one per 32-bit lane: the weighted sum
// is at most 1024 * 255, exact in 32 bits.
inline __m256i Index8(__m256i p) {
    // White gives 255 * 117 + 255 * 306 = 107865 here and 255 * 601 = 153255 from green; the total
    // 261120 >> 10 is 255.
    const __m256i br = _mm256_and_si256(p, _mm256_set1_epi32(0x00FF00FF));  // 16-bit lanes: blue, red
    const __m256i ga = _mm256_srli_epi16(p, 8);                             // green, fourth byte
    const __m256i sum = _mm256_add_epi32(_mm256_madd_epi16(br, _mm256_set1_epi32((306 << 16) | 117)),
                                         _mm256_madd_epi16(ga, _mm256_set1_epi32(601)));
    return _mm256_srli_epi32(sum, 10);
}

// Eight lanes as eight 16-bit values in order.
inline __m128i Narrow(__m256i v) { return _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)); }

inline uint32_t Word(__m128i v) { return static_cast<uint32_t>(_mm_cvtsi128_si32(v)); }

}  // namespace

namespace px {

// Takes sixteen pixels a turn to fill one 16-byte store; the last count - i pixels, at most 15,
// are left to the caller.
size_t LumaIndexBytesAvx2(const uint32_t *in, uint8_t *out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto *p = reinterpret_cast<const __m256i *>(in + i);
        // Narrow packs the two 128-bit halves one after the other, which keeps pixel order; a
        // 256-bit pack would interleave them.
        const __m128i a = Narrow(Index8(_mm256_loadu_si256(p)));
        const __m128i b = Narrow(Index8(_mm256_loadu_si256(p + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(a, b));
    }
    return i;
}

// Widens the range already in *lo and *hi, so the caller must set both first; below eight pixels
// they stay untouched.
size_t ByteRangeAvx2(const uint32_t *in, size_t count, uint32_t *lo, uint32_t *hi) {
    size_t i = 0;
    if (count < 8) return 0;
    __m256i l = _mm256_set1_epi32(static_cast<int>(*lo)), h = _mm256_set1_epi32(static_cast<int>(*hi));
    for (; i + 8 <= count; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        l = _mm256_min_epu8(l, p);
        h = _mm256_max_epu8(h, p);
    }
    // Fold the eight lanes into one.
    __m128i l4 = _mm_min_epu8(_mm256_castsi256_si128(l), _mm256_extracti128_si256(l, 1));
    __m128i h4 = _mm_max_epu8(_mm256_castsi256_si128(h), _mm256_extracti128_si256(h, 1));
    // Swapping 64-bit halves, then neighbouring words, brings every lane's extremes into the
    // lowest lane, the only one Word reads.
    l4 = _mm_min_epu8(l4, _mm_shuffle_epi32(l4, _MM_SHUFFLE(1, 0, 3, 2)));
    h4 = _mm_max_epu8(h4, _mm_shuffle_epi32(h4, _MM_SHUFFLE(1, 0, 3, 2)));
    l4 = _mm_min_epu8(l4, _mm_shuffle_epi32(l4, _MM_SHUFFLE(2, 3, 0, 1)));
    h4 = _mm_max_epu8(h4, _mm_shuffle_epi32(h4, _MM_SHUFFLE(2, 3, 0, 1)));
    *lo = Word(l4);
    *hi = Word(h4);
    return i;
}

}  // namespace px

namespace {
inline __m256i Lanes(const uint16_t v[4]) {
    const uint64_t q = uint64_t{v[0]} | (uint64_t{v[1]} << 16) | (uint64_t{v[2]} << 32) | (uint64_t{v[3]} << 48);
    return _mm256_set1_epi64x(static_cast<long long>(q));
}
}  // namespace

namespace px {

size_t StretchBytesAvx2(const uint32_t *in, uint32_t *out, size_t count, const ByteStretch &s) {
    const __m256i base = Lanes(s.base), high = Lanes(s.high), low = Lanes(s.low), zero = _mm256_setzero_si256();
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        // Unpacking and the later pack both work within 128-bit halves, so pixel order comes back.
        // A byte below base would wrap here.
        const __m256i a = _mm256_sub_epi16(_mm256_unpacklo_epi8(p, zero), base);
        const __m256i b = _mm256_sub_epi16(_mm256_unpackhi_epi8(p, zero), base);
        // For a range 50..200, M = 111412 splits into high 1 and low 45876. Value 125 has k = 75:
        // 75 + (75 * 45876 >> 16) = 75 + 52 = 127, the floor of 127.5.
        const __m256i qa = _mm256_add_epi16(_mm256_mullo_epi16(a, high), _mm256_mulhi_epu16(a, low));
        const __m256i qb = _mm256_add_epi16(_mm256_mullo_epi16(b, high), _mm256_mulhi_epu16(b, low));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), _mm256_packus_epi16(qa, qb));
    }
    return i;
}

}  // namespace px
