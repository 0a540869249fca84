// The histogram loops a vector at a time.
#include "core/vec.h"
#include "tone/histogram.h"

namespace px::PIXVANE_SIMD_NS {
namespace {

// Luma indices of pixel words, one per 32-bit lane: the weighted sum is at
// most 1024 * 255, exact in 32 bits.
PX_VEC V Index(V p) {
    const V br = And(p, Set1U32(0x00FF00FF));  // 16-bit lanes: blue, red
    const V ga = ShiftRight16<8>(p);           // green, fourth byte
    const V sum = Add32(Madd16(br, Set1U32((306 << 16) | 117)), Madd16(ga, Set1U32(601)));
    return ShiftRight32<10>(sum);
}

size_t LumaIndexBytes(const uint32_t *in, uint8_t *out, size_t count) { return WordsToBytes<Index>(in, out, count); }

size_t ByteRange(const uint32_t *in, size_t count, uint32_t *lo, uint32_t *hi) {
    if (count < kWords) return 0;
    V l = Set1U32(*lo), h = Set1U32(*hi);
    size_t i = 0;
    for (; i + kWords <= count; i += kWords) {
        const V p = Load(in + i);
        l = MinU8(l, p);
        h = MaxU8(h, p);
    }
    *lo = MinU8OfWords(l);
    *hi = MaxU8OfWords(h);
    return i;
}

// The four 16-bit values in each 64-bit lane.
PX_VEC V Lanes(const uint16_t v[4]) {
    return Set1U64(uint64_t{v[0]} | (uint64_t{v[1]} << 16) | (uint64_t{v[2]} << 32) | (uint64_t{v[3]} << 48));
}

size_t StretchBytes(const uint32_t *in, uint32_t *out, size_t count, const ByteStretch &s) {
    const V base = Lanes(s.base), high = Lanes(s.high), low = Lanes(s.low), zero = Zero();
    size_t i = 0;
    for (; i + kWords <= count; i += kWords) {
        const V p = Load(in + i);
        const V a = Sub16(UnpackLo8(p, zero), base);
        const V b = Sub16(UnpackHi8(p, zero), base);
        const V qa = Add16(Mul16(a, high), MulHiU16(a, low));
        const V qb = Add16(Mul16(b, high), MulHiU16(b, low));
        Store(out + i, PackSat16ToU8(qa, qb));
    }
    return i;
}

}  // namespace

const HistogramKernels kHistogram = {LumaIndexBytes, ByteRange, StretchBytes};

}  // namespace px::PIXVANE_SIMD_NS
