// Luma and the luma remap eight pixels at a time with 16-bit multiplies; see
// the integer forms of Y and chroma in ycbcr.h.
#include "tone/ycbcr.h"

#include <immintrin.h>

namespace {

// Y of eight pixel words, one per 32-bit lane.
inline __m256i Luma8(__m256i p) {
    const __m256i low_bytes = _mm256_set1_epi32(0x00FF00FF);
    const __m256i high_br = _mm256_set1_epi32(((px::kLumaRed27 >> 12) << 16) | (px::kLumaBlue27 >> 12));
    const __m256i high_g = _mm256_set1_epi32(px::kLumaGreen27 >> 12);
    const __m256i low_br = _mm256_set1_epi32(((px::kLumaRed27 & 0xFFF) << 16) | (px::kLumaBlue27 & 0xFFF));
    const __m256i low_g = _mm256_set1_epi32(px::kLumaGreen27 & 0xFFF);
    const __m256i br = _mm256_and_si256(p, low_bytes);  // 16-bit lanes: blue, red
    const __m256i ga = _mm256_srli_epi16(p, 8);         // green, fourth byte (weight 0)
    const __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(br, high_br), _mm256_madd_epi16(ga, high_g));
    const __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(br, low_br), _mm256_madd_epi16(ga, low_g));
    return _mm256_srli_epi32(_mm256_add_epi32(hi, _mm256_srli_epi32(lo, 12)), 15);
}

// Eight Y lanes as eight 16-bit values in order.
inline __m128i Narrow(__m256i y) { return _mm_packs_epi32(_mm256_castsi256_si128(y), _mm256_extracti128_si256(y, 1)); }

// Two 16-bit multipliers in a 32-bit lane, for _mm256_madd_epi16: `a`
// times the low half plus `b` times the high half.
inline __m256i Pair(int32_t a, int32_t b) {
    return _mm256_set1_epi32(
        static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
}

// floor((u * A + v * B) / 2^(12 + kShift)) for the signed 16-bit halves u, v
// of each lane and A = a_high * 2^12 + a_low (B likewise): the low products
// are floored at 2^12 first, which leaves the floor of the whole unchanged.
template <int kShift>
inline __m256i FloorOfSum(__m256i uv, __m256i high, __m256i low) {
    const __m256i h = _mm256_madd_epi16(uv, high);
    const __m256i l = _mm256_srai_epi32(_mm256_madd_epi16(uv, low), 12);
    return _mm256_srai_epi32(_mm256_add_epi32(h, l), kShift);
}

// Two 32-bit lanes' low halves as one lane: u low, v high.
inline __m256i Halves(__m256i u, __m256i v) {
    return _mm256_blend_epi16(u, _mm256_slli_epi32(v, 16), 0xAA);
}

// Eight bytes as eight 32-bit lanes.
inline __m256i Widen8(const uint8_t *p) {
    return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)));
}

// Eight pixels with their Y (y) replaced by ny, all in 32-bit lanes.
inline __m256i Remap8(__m256i p, __m256i y, __m256i ny) {
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i db = _mm256_sub_epi32(_mm256_and_si256(p, byte), y);
    const __m256i dr = _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(p, 16), byte), y);
    const __m256i d = Halves(db, dr);
    // Cb - 128 and Cr - 128, clamped as the bytes are.
    const __m256i cb = FloorOfSum<12>(d, Pair(px::kBlueScale24 >> 12, 0), Pair(px::kBlueScale24 & 0xFFF, 0));
    const __m256i cr = FloorOfSum<12>(d, Pair(0, px::kRedScale24 >> 12), Pair(0, px::kRedScale24 & 0xFFF));
    const __m256i c =
        _mm256_min_epi16(_mm256_max_epi16(Halves(cb, cr), _mm256_set1_epi16(-128)), _mm256_set1_epi16(127));
    const __m256i blue = _mm256_add_epi32(
        ny, FloorOfSum<11>(c, Pair(px::kBlueFromCb23 >> 12, 0), Pair(px::kBlueFromCb23 & 0xFFF, 0)));
    const __m256i red = _mm256_add_epi32(
        ny, FloorOfSum<11>(c, Pair(0, px::kRedFromCr23 >> 12), Pair(0, px::kRedFromCr23 & 0xFFF)));
    const __m256i green = _mm256_add_epi32(
        ny, FloorOfSum<13>(c, Pair(-(px::kGreenFromCb25 >> 12), -(px::kGreenFromCr25 >> 12)),
                           Pair(-(px::kGreenFromCb25 & 0xFFF), -(px::kGreenFromCr25 & 0xFFF))));
    // 16-bit blue, green, red, 0 per pixel; the pack clamps to 0..255. Each
    // step works within 128-bit halves, so the pixels keep their order.
    const __m256i bg = Halves(blue, green), r0 = _mm256_blend_epi16(red, _mm256_setzero_si256(), 0xAA);
    return _mm256_packus_epi16(_mm256_unpacklo_epi32(bg, r0), _mm256_unpackhi_epi32(bg, r0));
}

}  // namespace

namespace px {

size_t RemapLumaAvx2(const uint32_t *in, const uint8_t *y, const uint8_t *new_y, uint32_t *out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), Remap8(p, Widen8(y + i), Widen8(new_y + i)));
    }
    return i;
}

size_t GreyPixelsAvx2(const uint32_t *in, uint32_t *out, size_t count) {
    size_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i y = Luma8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + i)));
        const __m256i grey = _mm256_or_si256(_mm256_or_si256(y, _mm256_slli_epi32(y, 8)), _mm256_slli_epi32(y, 16));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + i), grey);
    }
    return i;
}

size_t LumaBytesAvx2(const uint32_t *in, uint8_t *out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto *p = reinterpret_cast<const __m256i *>(in + i);
        const __m128i a = Narrow(Luma8(_mm256_loadu_si256(p)));
        const __m128i b = Narrow(Luma8(_mm256_loadu_si256(p + 1)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(a, b));
    }
    return i;
}

}  // namespace px
