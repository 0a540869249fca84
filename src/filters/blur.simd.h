// The row pass's middle: one pixel a step, its four running sums in 16-bit
// lanes, and the mean the high half of a 16-bit multiply, as the plain loop
// takes it. One pixel fills only part of a 128-bit vector, so this kernel is
// written for the 128-bit levels alone; AVX2 runs the SSE2 one.
#include "core/vec.h"
#include "filters/blur.h"

namespace px::PIXVANE_SIMD_NS {
namespace {

void BlurRowMiddle(const uint8_t *in, uint8_t *out, int32_t from, int32_t to, int32_t r, uint16_t reciprocal,
                   uint16_t *sum) {
    V s = LoadLow64(sum);
    const V recip = Set1U16(reciprocal);
    for (int32_t i = from; i < to; ++i) {
        const uint32_t mean = LowWord(PackSat16ToU8(MulHiU16(s, recip), s));
        std::memcpy(out + static_cast<size_t>(i) * 4, &mean, 4);
        s = Sub16(Add16(s, LoadU8x4AsU16(in + static_cast<size_t>(i + r + 1) * 4)),
                  LoadU8x4AsU16(in + static_cast<size_t>(i - r) * 4));
    }
    StoreLow64(sum, s);
}

}  // namespace

const BlurKernels kBlur = {BlurRowMiddle};

}  // namespace px::PIXVANE_SIMD_NS
