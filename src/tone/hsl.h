// The HSL colour model. RGBtoHSL and HSLtoRGB are exported (pixvane.h); the
// channel helper behind HSLtoRGB and the whole-image loops are internal.
#pragma once

#include "core/simd.h"
#include "pixvane.h"
#include "tone/level.h"

#include <cstddef>
#include <cstdint>

// One RGB channel, between m1 and m2, for a hue in degrees (one turn either
// side of 0..360 is folded back once).
double HueToChannel(float m1, float m2, float hue);

namespace px {

inline constexpr double kInverse60 = static_cast<double>(0.01666666753590107f);

// RGBtoHSL of each pixel with the hue turned by `shift` steps (modulo 256)
// and the saturation scaled by factor / 128, truncated and stopping at 255;
// a shift of 0 and a factor of 128 leave every word as RGBtoHSL gives it.
// Both arguments are 0..255.
void HslWords(const uint32_t *in, uint32_t *out, size_t count, uint32_t shift, uint32_t factor);
// The vector form (hsl.simd.h, built per level) handles a whole number of
// vectors and returns how many pixels it did; the caller finishes the rest.
// It takes one division per pixel: with P = d * diff (d the saturation's
// divisor, diff the hue's, both 1..255) and r = 1 / P in single precision,
// each quotient n / m is taken as (n * (P / m)) * r, where n * (P / m) is a
// whole number below 2^24 and so exact. Every quotient is below 256, and the
// two roundings leave it within 256 * 2^-22 = 2^-14 of n / m; adding 2^-9
// rounds once more, by at most 2^-15. A quotient that is not whole lies at
// least 1/255 > 2^-8 below the next integer, so adding 2^-9 and truncating
// gives the integer quotient in every case, whole or not.
inline constexpr float kQuotientBias = 1.0f / 512.0f;
struct HslKernels {
    size_t (*hsl_words)(const uint32_t *in, uint32_t *out, size_t count, uint32_t shift, uint32_t factor);
};
PIXVANE_DECLARE_KERNELS(HslKernels, kHsl)

// HSLtoRGB of each word.
void RgbWords(const uint32_t *hsl, uint32_t *out, size_t count);

// HSLtoRGB split by what each part depends on. m1 and m2 depend only on S
// and L, and which channel takes m1, which m2, and which lies on a ramp
// between them depends only on H; exactly one channel lies on a ramp, or
// none (the hues 240 and 360 degrees). So a word is two table entries, the
// ramp's own double arithmetic in HueToChannel's order, and three masks.
class HslTables {
public:
    // Built once, on first use; read-only afterwards.
    static const HslTables &Get();

    struct Range {
        float m1, m2;
    };
    struct Hue {
        double t;  // the ramp's hue distance from its low end, in degrees
        uint32_t ramp, low, high;  // byte masks of the channels of each kind
    };
    const Range &RangeOf(uint32_t hsl) const { return range_[hsl & 0xFFFF]; }
    const Hue &HueOf(uint32_t hsl) const { return hue_[(hsl >> 16) & 0xFF]; }
    // The grey words of the channels at m1 and m2.
    uint32_t LowWord(uint32_t hsl) const { return (ends_[hsl & 0xFFFF] & 0xFF) * 0x010101u; }
    uint32_t HighWord(uint32_t hsl) const { return (ends_[hsl & 0xFFFF] >> 8) * 0x010101u; }

    uint32_t Rgb(uint32_t hsl) const {
        const Range &m = RangeOf(hsl);
        const Hue &u = HueOf(hsl);
        const double lo = m.m1, hi = m.m2;
        const uint32_t ramp = TruncateToLevel((((hi - lo) * u.t) * kInverse60 + lo) * 255.0);
        return (ramp * 0x010101u & u.ramp) | (LowWord(hsl) & u.low) | (HighWord(hsl) & u.high);
    }

private:
    HslTables();
    Range range_[65536];    // by S << 8 | L
    uint16_t ends_[65536];  // the bytes of m1 (low) and m2 (high), likewise
    Hue hue_[256];
};

}  // namespace px
