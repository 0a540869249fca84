// Luma and the luma remap four pixels at a time with 16-bit multiplies; see
// the integer forms of Y and chroma in ycbcr.h.
#include "tone/ycbcr.h"

#include <emmintrin.h>

#include <cstring>

namespace {

// Y of four pixel words, one per 32-bit lane.
inline __m128i Luma4(__m128i p) {
    const __m128i low_bytes = _mm_set1_epi32(0x00FF00FF);
    const __m128i high_br = _mm_set1_epi32(((px::kLumaRed27 >> 12) << 16) | (px::kLumaBlue27 >> 12));
    const __m128i high_g = _mm_set1_epi32(px::kLumaGreen27 >> 12);
    const __m128i low_br = _mm_set1_epi32(((px::kLumaRed27 & 0xFFF) << 16) | (px::kLumaBlue27 & 0xFFF));
    const __m128i low_g = _mm_set1_epi32(px::kLumaGreen27 & 0xFFF);
    const __m128i br = _mm_and_si128(p, low_bytes);  // 16-bit lanes: blue, red
    const __m128i ga = _mm_srli_epi16(p, 8);         // green, fourth byte (weight 0)
    const __m128i hi = _mm_add_epi32(_mm_madd_epi16(br, high_br), _mm_madd_epi16(ga, high_g));
    const __m128i lo = _mm_add_epi32(_mm_madd_epi16(br, low_br), _mm_madd_epi16(ga, low_g));
    return _mm_srli_epi32(_mm_add_epi32(hi, _mm_srli_epi32(lo, 12)), 15);
}

// Two 16-bit multipliers in a 32-bit lane, for _mm_madd_epi16: `a` times
// the low half plus `b` times the high half.
inline __m128i Pair(int32_t a, int32_t b) {
    return _mm_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(b) << 16) | (static_cast<uint32_t>(a) & 0xFFFF)));
}

// floor((u * A + v * B) / 2^(12 + kShift)) for the signed 16-bit halves u, v
// of each lane and A = a_high * 2^12 + a_low (B likewise): the low products
// are floored at 2^12 first, which leaves the floor of the whole unchanged.
template <int kShift>
inline __m128i FloorOfSum(__m128i uv, __m128i high, __m128i low) {
    const __m128i h = _mm_madd_epi16(uv, high);
    const __m128i l = _mm_srai_epi32(_mm_madd_epi16(uv, low), 12);
    return _mm_srai_epi32(_mm_add_epi32(h, l), kShift);
}

// Two 32-bit lanes' low halves as one lane: u low, v high.
inline __m128i Halves(__m128i u, __m128i v) {
    return _mm_or_si128(_mm_and_si128(u, _mm_set1_epi32(0xFFFF)), _mm_slli_epi32(v, 16));
}

// Four bytes as four 32-bit lanes.
inline __m128i Widen4(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    const __m128i zero = _mm_setzero_si128();
    return _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(v), zero), zero);
}

// Four pixels with their Y (y) replaced by ny, all in 32-bit lanes.
inline __m128i Remap4(__m128i p, __m128i y, __m128i ny) {
    const __m128i byte = _mm_set1_epi32(0xFF);
    const __m128i db = _mm_sub_epi32(_mm_and_si128(p, byte), y);
    const __m128i dr = _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(p, 16), byte), y);
    const __m128i d = Halves(db, dr);
    // Cb - 128 and Cr - 128, clamped as the bytes are.
    const __m128i cb = FloorOfSum<12>(d, Pair(px::kBlueScale24 >> 12, 0), Pair(px::kBlueScale24 & 0xFFF, 0));
    const __m128i cr = FloorOfSum<12>(d, Pair(0, px::kRedScale24 >> 12), Pair(0, px::kRedScale24 & 0xFFF));
    const __m128i c = _mm_min_epi16(_mm_max_epi16(Halves(cb, cr), _mm_set1_epi16(-128)), _mm_set1_epi16(127));
    const __m128i blue =
        _mm_add_epi32(ny, FloorOfSum<11>(c, Pair(px::kBlueFromCb23 >> 12, 0), Pair(px::kBlueFromCb23 & 0xFFF, 0)));
    const __m128i red =
        _mm_add_epi32(ny, FloorOfSum<11>(c, Pair(0, px::kRedFromCr23 >> 12), Pair(0, px::kRedFromCr23 & 0xFFF)));
    const __m128i green = _mm_add_epi32(
        ny, FloorOfSum<13>(c, Pair(-(px::kGreenFromCb25 >> 12), -(px::kGreenFromCr25 >> 12)),
                           Pair(-(px::kGreenFromCb25 & 0xFFF), -(px::kGreenFromCr25 & 0xFFF))));
    // 16-bit blue, green, red, 0 per pixel; the pack clamps to 0..255.
    const __m128i bg = Halves(blue, green), r0 = _mm_and_si128(red, _mm_set1_epi32(0xFFFF));
    return _mm_packus_epi16(_mm_unpacklo_epi32(bg, r0), _mm_unpackhi_epi32(bg, r0));
}

}  // namespace

namespace px {

size_t RemapLumaSse2(const uint32_t *in, const uint8_t *y, const uint8_t *new_y, uint32_t *out, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), Remap4(p, Widen4(y + i), Widen4(new_y + i)));
    }
    return i;
}

size_t GreyPixelsSse2(const uint32_t *in, uint32_t *out, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const __m128i y = Luma4(_mm_loadu_si128(reinterpret_cast<const __m128i *>(in + i)));
        const __m128i grey = _mm_or_si128(_mm_or_si128(y, _mm_slli_epi32(y, 8)), _mm_slli_epi32(y, 16));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), grey);
    }
    return i;
}

size_t LumaBytesSse2(const uint32_t *in, uint8_t *out, size_t count) {
    size_t i = 0;
    for (; i + 16 <= count; i += 16) {
        const auto *p = reinterpret_cast<const __m128i *>(in + i);
        const __m128i a = _mm_packs_epi32(Luma4(_mm_loadu_si128(p)), Luma4(_mm_loadu_si128(p + 1)));
        const __m128i b = _mm_packs_epi32(Luma4(_mm_loadu_si128(p + 2)), Luma4(_mm_loadu_si128(p + 3)));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(out + i), _mm_packus_epi16(a, b));
    }
    return i;
}

}  // namespace px
