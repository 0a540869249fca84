// The row pass's middle: one pixel a step, its four running sums in 16-bit
// lanes, and the mean the high half of a 16-bit multiply, as the plain loop
// takes it. One pixel fills only part of a 128-bit vector, so this kernel is
// built for SSE2 alone and serves the AVX2 level too.
#include "core/vec.h"
#include "filters/blur.h"

namespace px::PIXVANE_SIMD_NS {
namespace {

PX_VEC __m128i Pixel(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(v), _mm_setzero_si128());
}

void BlurRowMiddle(const uint8_t *in, uint8_t *out, int32_t from, int32_t to, int32_t r, uint16_t reciprocal,
                   uint16_t *sum) {
    __m128i s = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(sum));
    const __m128i recip = _mm_set1_epi16(static_cast<short>(reciprocal));
    for (int32_t i = from; i < to; ++i) {
        const int32_t mean = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_mulhi_epu16(s, recip), s));
        std::memcpy(out + static_cast<size_t>(i) * 4, &mean, 4);
        s = _mm_sub_epi16(_mm_add_epi16(s, Pixel(in + static_cast<size_t>(i + r + 1) * 4)),
                          Pixel(in + static_cast<size_t>(i - r) * 4));
    }
    _mm_storel_epi64(reinterpret_cast<__m128i *>(sum), s);
}

}  // namespace

const BlurKernels kBlur = {BlurRowMiddle};

}  // namespace px::PIXVANE_SIMD_NS
