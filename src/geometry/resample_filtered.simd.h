// ResampleDIBFiltered's passes a vector at a time. Every product is a signed
// 16 x 16-bit multiply-add into 32-bit lanes, as the rule's sums are, so the
// sums are the rule's exactly; the rounding shifts, clamps and the single-
// precision division back are the same operations in the same order.
#include "geometry/resample_filtered.h"
#include "core/vec.h"

namespace px::PIXVANE_SIMD_NS {
namespace {

alignas(32) const uint32_t kFourthLanes32[8] = {0, 0, 0, ~0u, 0, 0, 0, ~0u};

// kRows rows at once: each weight load serves them all, and on processors
// that split a 256-bit vector in two the loads, not the multiplies, are what
// a row of many taps waits on.
template <int kShift, int kRows>
void HorizontalRows(const int16_t *const *in, const PairedTaps &t, int32_t n, int16_t *const *out) {
    const v128::V half = v128::Set1U32(1u << (kShift - 1));
    constexpr size_t kStep = kBytes / 2;  // int16 a load
    for (int32_t i = 0; i < n; ++i) {
        size_t at = static_cast<size_t>(t.start[i]) * 4;
        const int16_t *w = t.weight + t.offset[i];
        V acc[kRows];
        for (V &a : acc) a = Zero();
        for (int32_t g = t.groups[i]; g > 0; --g, w += 16) {
            for (size_t h = 0; h < 16 / kStep; ++h) {
                const V wv = Load(w + h * kStep);
                for (int r = 0; r < kRows; ++r) acc[r] = Add32(acc[r], Madd16(Load(in[r] + at + h * kStep), wv));
            }
            at += 16;
        }
        for (int r = 0; r < kRows; ++r) {
            // Four channels' sums, once the halves' are added.
            const v128::V s = v128::ShiftRightArith32<kShift>(v128::Add32(AddHalves32(acc[r]), half));
            v128::StoreLow64(out[r] + static_cast<size_t>(i) * 4, v128::PackSat32To16(s, s));
        }
    }
}

template <int kShift>
void Horizontal(const int16_t *const *in, int32_t rows, const PairedTaps &t, int32_t n, int16_t *const *out) {
    for (; rows >= 4; rows -= 4, in += 4, out += 4) HorizontalRows<kShift, 4>(in, t, n, out);
    if (rows >= 2) {
        HorizontalRows<kShift, 2>(in, t, n, out);
        rows -= 2, in += 2, out += 2;
    }
    if (rows) HorizontalRows<kShift, 1>(in, t, n, out);
}

template <int kShift>
void Vertical(const int16_t *const *rows, const int16_t *w, int32_t n, int16_t *out, size_t values) {
    const V half = Set1U32(1u << (kShift - 1));
    for (size_t x = 0; x < values; x += kBytes / 2) {
        V lo = Zero(), hi = Zero();
        int32_t k = 0;
        for (; k + 1 < n; k += 2) {
            const V a = Load(rows[k] + x), b = Load(rows[k + 1] + x);
            const V pair = Set1U32(static_cast<uint16_t>(w[k]) | static_cast<uint32_t>(static_cast<uint16_t>(w[k + 1])) << 16);
            lo = Add32(lo, Madd16(UnpackLo16(a, b), pair));
            hi = Add32(hi, Madd16(UnpackHi16(a, b), pair));
        }
        if (k < n) {
            const V a = Load(rows[k] + x), one = Set1U32(static_cast<uint16_t>(w[k]));
            lo = Add32(lo, Madd16(UnpackLo16(a, Zero()), one));
            hi = Add32(hi, Madd16(UnpackHi16(a, Zero()), one));
        }
        lo = ShiftRightArith32<kShift>(Add32(lo, half));
        hi = ShiftRightArith32<kShift>(Add32(hi, half));
        Store(out + x, PackSat32To16(lo, hi));
    }
}

void Levels(const uint8_t *in, int32_t pixels, bool alpha, int16_t *out, const uint8_t *ahead) {
    // The fourth lanes' level is 32640 whatever a is: a << 7 only has bits
    // that 32640 (0x7F80) has, so or-ing it in is enough.
    const V full = And(Load(kFourthLanes32), Set1U16(255u << kLevelBits)), ones = Set1U16(0xFFFF);
    int32_t k = 0;
    for (; k + static_cast<int32_t>(kWords) <= pixels; k += static_cast<int32_t>(kWords)) {
        // The row a later call reads is fetched now into the outer cache: the
        // filtering between the two calls hides the wait for memory.
        if (ahead && (k & 15) == 0) PrefetchOuter(ahead + static_cast<size_t>(k) * 4);
        // p0 p2 p1 p3 in each half, then the bytes of p0 beside p1's and
        // p2's beside p3's: two inputs of every channel side by side.
        const V x = Shuffle32<0xD8>(Load(in + static_cast<size_t>(k) * 4));
        const V pairs = UnpackLo8(x, ShiftBytesDown<8>(x));
        V v[2] = {WidenLoOrdered(pairs), WidenHiOrdered(pairs)};
        for (V &l : v) {
            if (alpha) {
                // (255 - a) x 257 is 65535 - 257a: a in both bytes, inverted.
                const V a = Shuffle32<0xFF>(l);
                const V opacity = Xor(Or(a, ShiftLeft16<8>(a)), ones);
                l = MulHiU16(Or(ShiftLeft16<kLevelBits>(l), full), opacity);
            } else {
                l = ShiftLeft16<kLevelBits>(l);
            }
        }
        Store(out + static_cast<size_t>(k) * 4, v[0]);
        Store(out + static_cast<size_t>(k) * 4 + kBytes / 2, v[1]);
    }
    for (; k < pixels; ++k) {
        const uint8_t *p = in + static_cast<size_t>(k) * 4;
        const uint32_t o257 = (255u - p[3]) * 257u;
        int16_t *pair = out + static_cast<size_t>(k >> 1) * 8 + (k & 1);
        for (int q = 0; q < 4; ++q) {
            uint32_t level = (q == 3 && alpha ? 255u : p[q]) << kLevelBits;
            if (alpha) level = (level * o257) >> 16;
            pair[q * 2] = static_cast<int16_t>(level);
        }
    }
    if (pixels & 1)
        for (int q = 0; q < 4; ++q) out[static_cast<size_t>(pixels >> 1) * 8 + q * 2 + 1] = 0;
}

// Linear light: the colours through the table one by one, then, with
// transparency, the opacity multiply a vector at a time.
void LinearLevels(const uint8_t *in, int32_t pixels, bool alpha, int16_t *out) {
    for (int32_t k = 0; k < pixels; ++k) {
        const uint8_t *p = in + static_cast<size_t>(k) * 4;
        int16_t *pair = out + static_cast<size_t>(k >> 1) * 8 + (k & 1);
        pair[0] = static_cast<int16_t>(kSrgbToLinear[p[0]]);
        pair[2] = static_cast<int16_t>(kSrgbToLinear[p[1]]);
        pair[4] = static_cast<int16_t>(kSrgbToLinear[p[2]]);
        pair[6] = static_cast<int16_t>(p[3] << kLevelBits);
    }
    if (pixels & 1)
        for (int q = 0; q < 4; ++q) out[static_cast<size_t>(pixels >> 1) * 8 + q * 2 + 1] = 0;
    if (!alpha) return;
    const V full = And(Load(kFourthLanes32), Set1U16(255u << kLevelBits)), ones = Set1U16(0xFFFF);
    const size_t values = static_cast<size_t>(pixels + 1) / 2 * 8;  // whole pairs
    size_t x = 0;
    for (; x + kBytes / 2 <= values; x += kBytes / 2) {
        const V l = Load(out + x);
        const V a = ShiftRight16<kLevelBits>(Shuffle32<0xFF>(l));
        Store(out + x, MulHiU16(Or(l, full), Xor(Or(a, ShiftLeft16<8>(a)), ones)));
    }
    for (; x < values; x += 8) {
        int16_t *pair = out + x;
        const uint32_t o257[2] = {(255u - (static_cast<uint32_t>(pair[6]) >> kLevelBits)) * 257u,
                                  (255u - (static_cast<uint32_t>(pair[7]) >> kLevelBits)) * 257u};
        pair[6] = pair[7] = static_cast<int16_t>(255u << kLevelBits);
        for (int lane = 0; lane < 8; ++lane)
            pair[lane] = static_cast<int16_t>((static_cast<uint32_t>(pair[lane]) * o257[lane & 1]) >> 16);
    }
    if (pixels & 1)
        for (int q = 0; q < 4; ++q) out[static_cast<size_t>(pixels >> 1) * 8 + q * 2 + 1] = 0;
}

inline uint32_t ByteOf(int32_t v) {
    v = (v + 32) >> kRowBits;
    return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

void Finish(const int16_t *in, int32_t pixels, bool alpha, uint32_t *out) {
    int32_t i = 0;
    const int32_t step = static_cast<int32_t>(kWords / 2);  // pixels a vector of int16 holds
    if (!alpha) {
        for (; i + 2 * step <= pixels; i += 2 * step) {
            const V a = Load(in + static_cast<size_t>(i) * 4), b = Load(in + static_cast<size_t>(i) * 4 + kBytes / 2);
            const V round = Set1U16(32);
            Store(out + i, PackU8Ordered(ShiftRight16<kRowBits>(AddSat16(Max16(a, Zero()), round)),
                                         ShiftRight16<kRowBits>(AddSat16(Max16(b, Zero()), round))));
        }
        for (; i < pixels; ++i) {
            const int16_t *v = in + static_cast<size_t>(i) * 4;
            out[i] = ByteOf(v[0]) | ByteOf(v[1]) << 8 | ByteOf(v[2]) << 16 | ByteOf(v[3]) << 24;
        }
        return;
    }
    const V fourth = Load(kFourthLanes32);
    const VF scale = Set1F(255.0f), half = Set1F(0.5f);
    // Two vectors of int16 (kWords pixels) a round, and one division for
    // all their opacities: lane 1 of each pixel's two 32-bit lanes holds
    // its opacity in the upper 16 bits.
    for (; i + 2 * step <= pixels; i += 2 * step) {
        V c[2], o[2], ao[2];
        for (int q = 0; q < 2; ++q) {
            const V v = Max16(Min16(Load(in + static_cast<size_t>(i + q * step) * 4), Set1U16(kFullRow)), Zero());
            o[q] = ShuffleHi16<0xFF>(ShuffleLo16<0xFF>(v));  // opacity to every lane of its pixel
            c[q] = Min16(v, o[q]);
            ao[q] = ShiftRight16<kRowBits>(Add16(o[q], Set1U16(32)));
        }
        // Per half: the opacities of the first vector's two pixels, then the
        // second's; their reciprocals in the same places.
        const V both = UnpackLo64(Shuffle32<0xDD>(ShiftRight32<16>(o[0])), Shuffle32<0xDD>(ShiftRight32<16>(o[1])));
        const VF inverse = DivF(scale, ToFloat(both));
        const VF each[4] = {LaneOfHalvesF<0>(inverse), LaneOfHalvesF<1>(inverse), LaneOfHalvesF<2>(inverse),
                            LaneOfHalvesF<3>(inverse)};
        V word[4];
        for (int q = 0; q < 2; ++q)
            for (int h = 0; h < 2; ++h) {
                const V c32 = h ? UnpackHi16(c[q], Zero()) : UnpackLo16(c[q], Zero());
                const V ao32 = h ? UnpackHi16(ao[q], Zero()) : UnpackLo16(ao[q], Zero());
                const V straight =
                    AndNot(CmpEq32(ao32, Zero()), Truncate(AddF(MulF(ToFloat(c32), each[2 * q + h]), half)));
                word[2 * q + h] = Select(fourth, Sub32(Set1U32(255), ao32), straight);
            }
        for (int q = 0; q < 2; ++q) {
            const V packed = PackSat32To16(word[2 * q], word[2 * q + 1]);
            StoreLowerHalf(out + i + q * step, PackU8Ordered(packed, packed));
        }
    }
    for (; i < pixels; ++i) {
        const int16_t *v = in + static_cast<size_t>(i) * 4;
        const int32_t o = v[3] < 0 ? 0 : (v[3] > kFullRow ? kFullRow : v[3]), ao = (o + 32) >> kRowBits;
        if (ao == 0) {
            out[i] = 0xFF000000u;
            continue;
        }
        const float r = 255.0f / static_cast<float>(o);
        uint32_t word = static_cast<uint32_t>(255 - ao) << 24;
        for (int q = 0; q < 3; ++q) {
            const int32_t c = v[q] < 0 ? 0 : (v[q] > o ? o : v[q]);
            const int32_t s = static_cast<int32_t>(static_cast<float>(c) * r + 0.5f);
            word |= static_cast<uint32_t>(s > 255 ? 255 : s) << (8 * q);
        }
        out[i] = word;
    }
}

// Box halving both ways, no flags: each byte is the rule's (sum of four + 2)
// >> 2. Channels 0 and 2 of a pixel share a 32-bit lane (as do 1 and 3),
// each sum below 2^10, so no part carries into the next.
void Halve(const uint8_t *r0, const uint8_t *r1, int32_t n, uint32_t *out) {
    const V low = Set1U32(0x00FF00FFu), two = Set1U32(0x00020002u);
    int32_t i = 0;
    for (; i + static_cast<int32_t>(kWords / 2) <= n; i += static_cast<int32_t>(kWords / 2)) {
        const V a = Load(r0 + static_cast<size_t>(i) * 8), b = Load(r1 + static_cast<size_t>(i) * 8);
        V even = Add32(And(a, low), And(b, low));
        V odd = Add32(And(ShiftRight32<8>(a), low), And(ShiftRight32<8>(b), low));
        // Lane 2k now holds pixel 2k's sums plus pixel 2k + 1's.
        even = Add32(even, ShiftBytesDown<4>(even));
        odd = Add32(odd, ShiftBytesDown<4>(odd));
        even = And(ShiftRight32<2>(Add32(even, two)), low);
        odd = And(ShiftRight32<2>(Add32(odd, two)), low);
        StoreEvenWords(out + i, Or(even, ShiftLeft32<8>(odd)));
    }
    for (; i < n; ++i) {
        const uint8_t *p = r0 + static_cast<size_t>(i) * 8, *q = r1 + static_cast<size_t>(i) * 8;
        uint32_t word = 0;
        for (int c = 0; c < 4; ++c) word |= static_cast<uint32_t>((p[c] + p[c + 4] + q[c] + q[c + 4] + 2) >> 2) << (8 * c);
        out[i] = word;
    }
}

}  // namespace

const ResampleKernels kResample = {Horizontal<15>, Horizontal<14>, Vertical<15>, Vertical<14>,
                                   Levels,        LinearLevels,  Finish,       Halve};

}  // namespace px::PIXVANE_SIMD_NS
