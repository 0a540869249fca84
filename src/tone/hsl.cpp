// RGBtoHSL, HSLtoRGB and HueToChannel, and their whole-image loops.
//
// Hue, saturation and lightness are bytes: H counts 255ths of a turn from
// red (85 green, 170 blue; every grey gets 170). The single-precision
// constants and the values stored as float between steps are part of the
// model: they decide the last bit of some channels (pure red comes back with
// green and blue 1, not 0), so they are reproduced exactly.
#include "tone/hsl.h"

#include "core/simd.h"
#include "tone/level.h"

#include <algorithm>
#include <cstdint>

namespace {

const double kDegreesPerStep = static_cast<double>(1.4117647f);  // 360 / 255
const double kInverse255 = static_cast<double>(0.003921568859368563f);

// Division by a divisor of 1..255 as a multiply and shift. With
// m = ceil(2^24 / d) the quotient is exact for every numerator below 2^16
// (the error n * (m * d - 2^24) stays below 2^24), and RGBtoHSL's
// numerators stay below 65,153. A hardware divide per step cost more than
// the rest of the conversion.
struct Reciprocals {
    uint32_t m[256];
    constexpr Reciprocals() : m{} {
        for (uint32_t d = 1; d < 256; ++d) m[d] = ((1u << 24) + d - 1) / d;
    }
};
constexpr Reciprocals kReciprocals;

inline uint32_t Divide(uint32_t n, uint32_t d) {
    return static_cast<uint32_t>((uint64_t{n} * kReciprocals.m[d]) >> 24);
}

// A hue in degrees, folded back once into 0..360.
inline double Folded(float hue) {
    double h = hue;
    if (h > 360.0)
        h -= 360.0;
    else if (h < 0.0)
        h += 360.0;
    return h;
}

// The hue of H, and the lightness and channel range of S and L, with the
// single-precision steps of the model.
inline float HueDegrees(uint32_t hh) { return static_cast<float>(hh * kDegreesPerStep); }

struct Lightness {
    float l1, m1, m2;
};

inline Lightness LightnessOf(uint32_t ss, uint32_t ll) {
    const double s = ss * kInverse255;
    const double l = ll * kInverse255;
    const float l1 = static_cast<float>(l);
    const double m2d = l <= 0.5 ? (s + 1.0) * l1 : (l1 + s) - l1 * s;
    const float m2 = static_cast<float>(m2d);
    const float m1 = static_cast<float>(2.0 * l1 - m2);
    return {l1, m1, m2};
}

}  // namespace

double HueToChannel(float m1, float m2, float hue) {
    const double h = Folded(hue);
    const double lo = m1, hi = m2;
    if (h < 60.0) return ((hi - lo) * h) * px::kInverse60 + lo;
    if (h < 180.0) return hi;
    if (h < 240.0) return ((hi - lo) * (240.0 - h)) * px::kInverse60 + lo;
    return lo;
}

extern "C" uint32_t PIXVANE_API RGBtoHSL(uint32_t pixel) {
    // All integer, all operands non-negative: every division truncates.
    const uint32_t b = px::BlueOf(pixel), g = px::GreenOf(pixel), r = px::RedOf(pixel);
    const uint32_t mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const uint32_t l = ((mx + mn) * 255 + 255) / 510;
    if (mx == mn) return (170u << 16) | l;

    const uint32_t diff = mx - mn;
    // 1..255: mx + mn <= 254 in the first case, >= 256 in the second.
    const uint32_t d = l <= 127 ? mx + mn : 510 - mx - mn;
    const uint32_t s = Divide(diff * 255 + d / 2, d);
    const uint32_t half = diff / 2;
    const int32_t dr = static_cast<int32_t>(Divide((mx - r) * 42 + half, diff));
    const int32_t dg = static_cast<int32_t>(Divide((mx - g) * 42 + half, diff));
    const int32_t db = static_cast<int32_t>(Divide((mx - b) * 42 + half, diff));
    // Ties for the largest channel go to red, then green; a negative hue
    // wraps modulo 256.
    int32_t h;
    if (r == mx)
        h = db - dg;
    else if (g == mx)
        h = 85 + dr - db;
    else
        h = 170 + dg - dr;
    return ((static_cast<uint32_t>(h) & 0xFF) << 16) | (s << 8) | l;
}

extern "C" uint32_t PIXVANE_API HSLtoRGB(uint32_t hsl) {
    const uint32_t hh = (hsl >> 16) & 0xFF, ss = (hsl >> 8) & 0xFF, ll = hsl & 0xFF;
    const float hue = HueDegrees(hh);
    const Lightness v = LightnessOf(ss, ll);
    if (ss == 0) {
        const uint32_t grey = px::TruncateToLevel(v.l1 * 255.0);  // equals L for every L
        return px::PixelWord(grey, grey, grey);
    }
    // The channels lie in 0..255 for every word; the clamp only keeps the
    // conversion defined.
    const uint32_t red = px::TruncateToLevel(HueToChannel(v.m1, v.m2, static_cast<float>(hue + 120.0)) * 255.0);
    const uint32_t green = px::TruncateToLevel(HueToChannel(v.m1, v.m2, hue) * 255.0);
    const uint32_t blue = px::TruncateToLevel(HueToChannel(v.m1, v.m2, static_cast<float>(hue - 120.0)) * 255.0);
    return px::PixelWord(red, green, blue);
}

namespace px {

namespace {
constexpr auto kKernels = PIXVANE_KERNEL_TABLES(HslKernels, kHsl);
}  // namespace

void HslWords(const uint32_t *in, uint32_t *out, size_t count, uint32_t shift, uint32_t factor) {
    size_t i = 0;
    if (const HslKernels *k = kKernels.Get()) i = k->hsl_words(in, out, count, shift, factor);
    for (; i < count; ++i) {
        const uint32_t hsl = RGBtoHSL(in[i]);
        const uint32_t h = ((hsl >> 16) + shift) & 0xFF;
        const uint32_t s = std::min<uint32_t>(((hsl >> 8) & 0xFF) * factor / 128, 255);
        out[i] = (h << 16) | (s << 8) | (hsl & 0xFF);
    }
}

void RgbWords(const uint32_t *hsl, uint32_t *out, size_t count) {
    const HslTables &t = HslTables::Get();
    for (size_t i = 0; i < count; ++i) out[i] = t.Rgb(hsl[i]);
}

const HslTables &HslTables::Get() {
    static const HslTables tables;
    return tables;
}

HslTables::HslTables() {
    // With S 0, m1 = m2 = l1 and the ramp gives l1 too, so the grey words
    // need no case of their own.
    for (uint32_t ss = 0; ss < 256; ++ss)
        for (uint32_t ll = 0; ll < 256; ++ll) {
            const Lightness v = LightnessOf(ss, ll);
            const uint32_t sl = (ss << 8) | ll;
            range_[sl] = {v.m1, v.m2};
            ends_[sl] = static_cast<uint16_t>(TruncateToLevel(static_cast<double>(v.m1) * 255.0) |
                                              (TruncateToLevel(static_cast<double>(v.m2) * 255.0) << 8));
        }
    for (uint32_t hh = 0; hh < 256; ++hh) {
        const float hue = HueDegrees(hh);
        const float channel[3] = {static_cast<float>(hue + 120.0), hue, static_cast<float>(hue - 120.0)};
        Hue u = {0.0, 0, 0, 0};
        for (int c = 0; c < 3; ++c) {
            const uint32_t mask = 0xFFu << (16 - 8 * c);  // red, green, blue
            const double h = Folded(channel[c]);
            if (h < 60.0) {
                u.t = h;
                u.ramp |= mask;
            } else if (h < 180.0) {
                u.high |= mask;
            } else if (h < 240.0) {
                u.t = 240.0 - h;
                u.ramp |= mask;
            } else {
                u.low |= mask;
            }
        }
        hue_[hh] = u;
    }
}

}  // namespace px
