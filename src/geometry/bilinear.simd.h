// The bilinear passes a vector at a time. Every sum is kept exact, as in the
// plain loops: a byte times a weight of at most 256, two of them, is at most
// 65280, which fits an unsigned 16-bit lane; multiply-adds, which are signed,
// take their inputs less 32768 and put the bias back.
//
// The column passes read scattered columns, one pixel (or pixel pair) to a
// 128-bit half: on AVX2 the upper half takes the pixel that lies a half's
// worth of results further on, so the packs at the end leave every result in
// order without a permute.
#include "core/vec.h"
#include "geometry/bilinear.h"

namespace px::PIXVANE_SIMD_NS {
namespace {

constexpr int32_t kStep = static_cast<int32_t>(kWords);  // result pixels a vector
constexpr int32_t kAhead = 1024;                         // bytes read ahead along a row

PX_VEC uint32_t WeightPair(uint32_t w) { return w | ((256 - w) << 16); }

// Result bytes from two rows of sums: the products with (wy, 256 - wy) of
// kBytes / 2 sums each, as 16-bit lanes in order.
PX_VEC V BlendSums(const uint16_t *a, const uint16_t *b, V wv) {
    const V flip = Set1U16(0x8000), bias = Set1U32(32768 * 256);
    const V va = Xor(Load(a), flip), vb = Xor(Load(b), flip);
    const V lo = ShiftRight32<16>(Add32(Madd16(UnpackLo16(va, vb), wv), bias));
    const V hi = ShiftRight32<16>(Add32(Madd16(UnpackHi16(va, vb), wv), bias));
    return PackSat32To16(lo, hi);  // 0..255 each
}

size_t BlendRows(const uint16_t *a, const uint16_t *b, uint32_t wy, uint8_t *dst, size_t n) {
    const V wv = Set1U32(WeightPair(wy));
    size_t k = 0;
    for (; k + kBytes <= n; k += kBytes)
        Store(dst + k, PackU8Ordered(BlendSums(a + k, b + k, wv), BlendSums(a + k + kBytes / 2, b + k + kBytes / 2, wv)));
    return k;
}

size_t MixRows(const uint8_t *s0, const uint8_t *s1, uint32_t wy, uint16_t *v, size_t n) {
    // Plain 16-bit multiplies: no product or sum leaves 16 bits.
    const V w0 = Set1U16(wy), w1 = Set1U16(256 - wy);
    size_t k = 0;
    for (; k + kBytes <= n; k += kBytes) {
        const V a = Load(s0 + k), b = Load(s1 + k);
        Store(v + k, Add16(Mul16(WidenLoOrdered(a), w0), Mul16(WidenLoOrdered(b), w1)));
        Store(v + k + kBytes / 2, Add16(Mul16(WidenHiOrdered(a), w0), Mul16(WidenHiOrdered(b), w1)));
    }
    return k;
}

// The biased sums of result columns i (lower half) and j (upper half) of a
// row: a column and its right neighbour are one 8-byte load; interleaving its
// two pixels pairs each left byte with its right one.
PX_VEC V ScalePixels(const uint8_t *row, const int32_t *idx, const uint16_t *weight, int32_t i, int32_t j) {
    const V x = LoadHalves64Widened(row + static_cast<size_t>(idx[i]) * 4, row + static_cast<size_t>(idx[j]) * 4);
    const V pairs = InterleaveQuarters16(x);
    return Sub32(Madd16(pairs, Set1U32Halves(WeightPair(weight[i]), WeightPair(weight[j]))), Set1U32(32768));
}

int32_t ScaleBytes(const uint8_t *row, int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count,
                   uint16_t *sums) {
    // Two results a half; the upper half's are two further on.
    constexpr int32_t step = 2 * kHalves, up = 2 * (kHalves - 1);
    const V flip = Set1U16(0x8000);
    int32_t i = 0;
    // Indices never fall along a row: when the last column of a step has a
    // right neighbour, so has every other.
    for (; i + step <= count && idx[i + step - 1] < w1 - 1; i += step) {
        const V packed = PackSat32To16(ScalePixels(row, idx, weight, i, i + up),
                                       ScalePixels(row, idx, weight, i + 1, i + 1 + up));
        Store(sums + static_cast<size_t>(i) * 4, Xor(packed, flip));
    }
    return i;
}

// Result pixels c0 (lower half) and c1 (upper half), one per 32-bit lane,
// from a row of sums, with w the (weight, 256 - weight) pair of each.
PX_VEC V SumPixels(const uint16_t *v, int32_t c0, int32_t c1, V w) {
    const V x = LoadHalves(v + static_cast<size_t>(c0) * 4, v + static_cast<size_t>(c1) * 4);
    const V pairs = Xor(InterleaveQuarters16(x), Set1U16(0x8000));
    return ShiftRight32<16>(Add32(Madd16(pairs, w), Set1U32(32768 * 256)));
}

// Each half: the (weight, 256 - weight) pairs of its four results.
PX_VEC V WeightPairs(const uint16_t *weight) {
    const V wl = LoadU16x4Halves(weight);
    return UnpackLo16(wl, Sub16(Set1U16(256), wl));
}

int32_t ScaleSums(const uint16_t *v, int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count,
                  uint32_t *dst) {
    constexpr int32_t up = 4 * (kHalves - 1);
    int32_t i = 0;
    for (; i + kStep <= count && idx[i + kStep - 1] < w1 - 1; i += kStep) {
        const V w = WeightPairs(weight + i);
        const int32_t *c = idx + i;
        // Every lane is 0..255: the two packs keep the values.
        const V lo = PackSat32To16(SumPixels(v, c[0], c[up], Shuffle32<0x00>(w)),
                                   SumPixels(v, c[1], c[1 + up], Shuffle32<0x55>(w)));
        const V hi = PackSat32To16(SumPixels(v, c[2], c[2 + up], Shuffle32<0xAA>(w)),
                                   SumPixels(v, c[3], c[3 + up], Shuffle32<0xFF>(w)));
        Store(dst + i, PackSat16ToU8(lo, hi));
    }
    return i;
}

// Result pixels c0 (lower half) and c1 (upper half) less 128, both passes at
// once. The vertical sum b x 256 + (a - b) x wy is a x wy + b x (256 - wy)
// reckoned modulo 2^16; the true sum is at most 65280, so it is exact. The
// arithmetic shift of the biased horizontal sum takes 128 off:
// (x + 2^23) >> 16 is (x >> 16) + 128.
PX_VEC V BlendPixels(const uint8_t *s0, const uint8_t *s1, int32_t c0, int32_t c1, V wv, V w) {
    const size_t p0 = static_cast<size_t>(c0) * 4, p1 = static_cast<size_t>(c1) * 4;
    const V a = LoadHalves64Widened(s0 + p0, s0 + p1), b = LoadHalves64Widened(s1 + p0, s1 + p1);
    const V v = Add16(ShiftLeft16<8>(b), Mul16(Sub16(a, b), wv));
    const V pairs = Xor(InterleaveQuarters16(v), Set1U16(0x8000));
    return ShiftRightArith32<16>(Madd16(pairs, w));
}

int32_t BlendScale(const uint8_t *s0, const uint8_t *s1, const uint8_t *n0, const uint8_t *n1, uint32_t wy,
                   int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count, uint32_t *dst) {
    constexpr int32_t up = 4 * (kHalves - 1);
    const V wv = Set1U16(wy), sign = Set1U8(0x80);
    int32_t i = 0;
    for (; i + kStep <= count && idx[i + kStep - 1] < w1 - 1; i += kStep) {
        const size_t first = static_cast<size_t>(idx[i]) * 4, last = static_cast<size_t>(idx[i + kStep - 1]) * 4;
        Prefetch(n0 + first);
        Prefetch(n0 + last);
        Prefetch(n1 + first);
        Prefetch(n1 + last);
        const V w = WeightPairs(weight + i);
        const int32_t *c = idx + i;
        const V p0 = BlendPixels(s0, s1, c[0], c[up], wv, Shuffle32<0x00>(w));
        const V p1 = BlendPixels(s0, s1, c[1], c[1 + up], wv, Shuffle32<0x55>(w));
        const V p2 = BlendPixels(s0, s1, c[2], c[2 + up], wv, Shuffle32<0xAA>(w));
        const V p3 = BlendPixels(s0, s1, c[3], c[3 + up], wv, Shuffle32<0xFF>(w));
        // Every lane is -128..127: the signed packs keep the values.
        Store(dst + i, Xor(PackSat16To8(PackSat32To16(p0, p1), PackSat32To16(p2, p3)), sign));
    }
    return i;
}

// kWords / 2 results from kBytes of each row, as 16-bit lanes in order.
PX_VEC V HalvePixels(const uint8_t *s0, const uint8_t *s1) {
    const V zero = Zero(), a = Load(s0), b = Load(s1);
    const V lo = Add16(UnpackLo8(a, zero), UnpackLo8(b, zero));
    const V hi = Add16(UnpackHi8(a, zero), UnpackHi8(b, zero));
    return ShiftRight16<2>(Add16(UnpackLo64(lo, hi), UnpackHi64(lo, hi)));
}

PX_VEC V Halved(const uint8_t *s0, const uint8_t *s1, size_t at) {
    return PackU8Ordered(HalvePixels(s0 + at, s1 + at), HalvePixels(s0 + at + kBytes, s1 + at + kBytes));
}

int32_t HalveRows(const uint8_t *s0, const uint8_t *s1, const uint8_t *n0, const uint8_t *n1, int32_t count,
                  uint32_t *dst) {
    if (count < kStep) return 0;
    // The result is written past the cache, in aligned vectors; a first
    // unaligned one covers the way to the alignment.
    Store(dst, Halved(s0, s1, 0));
    int32_t i = static_cast<int32_t>(((kBytes - (reinterpret_cast<uintptr_t>(dst) & (kBytes - 1))) & (kBytes - 1)) / 4);
    for (; i + kStep <= count; i += kStep) {
        // The rows are read 1 KiB ahead: the hardware's own fetching stops
        // at each 4 KiB page, which a row crosses several times.
        if (i + kStep + kAhead / 8 <= count) {
            const size_t ahead = static_cast<size_t>(i) * 8 + kAhead;
            Prefetch(s0 + ahead);
            Prefetch(s1 + ahead);
        } else if (i + kStep + kAhead / 8 - count < count) {
            // Near the end, the start of the next rows (while within them).
            const size_t ahead = static_cast<size_t>(i + kStep + kAhead / 8 - count) * 8;
            Prefetch(n0 + ahead);
            Prefetch(n1 + ahead);
        }
        Stream(dst + i, Halved(s0, s1, static_cast<size_t>(i) * 8));
    }
    StreamFence();  // the streamed stores are seen before anything later
    return i;
}

}  // namespace

const BilinearKernels kBilinear = {BlendRows, MixRows, ScaleBytes, ScaleSums, BlendScale, HalveRows};

}  // namespace px::PIXVANE_SIMD_NS
