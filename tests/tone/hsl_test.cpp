#include "support/test_support.h"
#include "tone/hsl.h"

#include <algorithm>
#include <cstdint>
#include <random>

using pxtest::Rgb;

namespace {

uint32_t Hsl(uint32_t h, uint32_t s, uint32_t l) { return (h << 16) | (s << 8) | l; }

// HSLtoRGB's channels before truncation, written out plainly with every
// single-precision step, for checking that they never leave 0..255.
void RawChannels(uint32_t word, double out[3]) {
    const uint32_t hh = (word >> 16) & 0xFF, ss = (word >> 8) & 0xFF, ll = word & 0xFF;
    const double u = static_cast<double>(1.0f / 255.0f);
    const float hue = static_cast<float>(hh * static_cast<double>(360.0f / 255.0f));
    const double s = ss * u, l = ll * u;
    const float l1 = static_cast<float>(l);
    const float m2 = static_cast<float>(l <= 0.5 ? (s + 1) * l1 : (l1 + s) - l1 * s);
    const float m1 = static_cast<float>(2.0 * l1 - m2);
    out[0] = HueToChannel(m1, m2, static_cast<float>(hue + 120.0)) * 255;
    out[1] = HueToChannel(m1, m2, hue) * 255;
    out[2] = HueToChannel(m1, m2, static_cast<float>(hue - 120.0)) * 255;
}

// The conversion with plain integer division, step by step.
uint32_t PlainRGBtoHSL(uint32_t p) {
    const int r = static_cast<int>((p >> 16) & 0xFF), g = static_cast<int>((p >> 8) & 0xFF),
              b = static_cast<int>(p & 0xFF);
    const int mx = std::max({r, g, b}), mn = std::min({r, g, b});
    const int l = ((mx + mn) * 255 + 255) / 510;
    if (mx == mn) return Hsl(170, 0, static_cast<uint32_t>(l));
    const int diff = mx - mn, d = l <= 127 ? mx + mn : 510 - mx - mn;
    const int s = (diff * 255 + d / 2) / d;
    const int dr = ((mx - r) * 42 + diff / 2) / diff, dg = ((mx - g) * 42 + diff / 2) / diff,
              db = ((mx - b) * 42 + diff / 2) / diff;
    const int h = r == mx ? db - dg : g == mx ? 85 + dr - db : 170 + dg - dr;
    return Hsl(static_cast<uint32_t>(h) & 0xFF, static_cast<uint32_t>(s), static_cast<uint32_t>(l));
}

}  // namespace

TEST(RGBtoHSL, DocumentedColours) {
    struct Case {
        uint32_t pixel, hsl;
    };
    const Case cases[] = {
        {Rgb(255, 0, 0), Hsl(0, 255, 128)},     {Rgb(0, 255, 0), Hsl(85, 255, 128)},
        {Rgb(0, 0, 255), Hsl(170, 255, 128)},   {Rgb(128, 128, 128), Hsl(170, 0, 128)},
        {Rgb(255, 255, 255), Hsl(170, 0, 255)}, {Rgb(0, 0, 0), Hsl(170, 0, 0)},
        {Rgb(200, 30, 30), Hsl(0, 188, 115)},   {Rgb(255, 0, 128), Hsl(235, 255, 128)},
        {Rgb(255, 0, 255), Hsl(214, 255, 128)},
    };
    for (const auto &c : cases) EXPECT_EQ(RGBtoHSL(c.pixel), c.hsl) << std::hex << c.pixel;
}

TEST(RGBtoHSL, EveryColourMatchesPlainDivision) {
    // Over all 2^24 colours: the multiply-and-shift quotients are the plain
    // ones, S is never 0 for a colour that is not grey, and the fourth byte
    // of the argument is ignored.
    for (uint32_t p = 0; p < (1u << 24); ++p) {
        const uint32_t hsl = RGBtoHSL(p);
        const bool grey = (p >> 16) == (p & 0xFF) && ((p >> 8) & 0xFF) == (p & 0xFF);
        if (hsl != PlainRGBtoHSL(p) || (((hsl >> 8) & 0xFF) == 0) != grey ||
            RGBtoHSL(p | ((p * 2654435761u) & 0xFF000000u)) != hsl) {
            FAIL() << "pixel " << std::hex << p << " gives " << hsl;
        }
    }
}

TEST(HSLtoRGB, DocumentedWords) {
    EXPECT_EQ(HSLtoRGB(Hsl(0, 255, 128)), Rgb(255, 1, 1));
    EXPECT_EQ(HSLtoRGB(Hsl(85, 255, 128)), Rgb(1, 255, 1));
    EXPECT_EQ(HSLtoRGB(Hsl(170, 255, 128)), Rgb(1, 1, 255));
}

TEST(HSLtoRGB, ZeroSaturationGivesTheGreyOfItsLightness) {
    for (uint32_t h = 0; h < 256; ++h)
        for (uint32_t l = 0; l < 256; ++l) ASSERT_EQ(HSLtoRGB(Hsl(h, 0, l)), pxtest::Grey(l)) << h << " " << l;
}

TEST(HSLtoRGB, GreysSurviveTheRoundTrip) {
    for (uint32_t g = 0; g < 256; ++g) EXPECT_EQ(HSLtoRGB(RGBtoHSL(pxtest::Grey(g))), pxtest::Grey(g)) << g;
}

TEST(HSLtoRGB, ChannelsStayInRangeWithoutClamping) {
    // Every one of the 2^24 words: the untruncated channels lie in [0, 256),
    // so the result is the plain truncation, never a clamp.
    for (uint32_t w = 0; w < (1u << 24); ++w) {
        if (((w >> 8) & 0xFF) == 0) continue;  // greys take their own path
        double c[3];
        RawChannels(w, c);
        for (double v : c)
            if (!(v > -1.0 && v < 256.0)) FAIL() << "word " << std::hex << w << " channel " << v;
        const uint32_t want = (static_cast<uint32_t>(static_cast<int>(c[0])) << 16) |
                              (static_cast<uint32_t>(static_cast<int>(c[1])) << 8) |
                              static_cast<uint32_t>(static_cast<int>(c[2]));
        if (HSLtoRGB(w) != want) FAIL() << "word " << std::hex << w;
    }
}

TEST(HSLtoRGB, IgnoresBitsAboveTheHue) {
    std::mt19937 rng(7);
    for (int i = 0; i < 10000; ++i) {
        const uint32_t w = rng();
        EXPECT_EQ(HSLtoRGB(w), HSLtoRGB(w & 0xFFFFFFu));
        EXPECT_EQ(HSLtoRGB(w) >> 24, 0u);
    }
}

TEST(HueToChannel, FoldsOnceAndFollowsTheFourSegments) {
    const double r = static_cast<double>(1.0f / 60.0f);
    struct Case {
        float hue;
        double want;
    };
    // m1 = 0.25, m2 = 0.75: the ramps are 0.5 * h / 60 from m1.
    const Case cases[] = {
        {0.0f, 0.25},
        {30.0f, 0.5 * 30 * r + 0.25},
        {59.5f, 0.5 * 59.5 * r + 0.25},
        {60.0f, 0.75},
        {179.5f, 0.75},
        {180.0f, 0.5 * 60 * r + 0.25},  // the falling ramp starts at 180, slightly above m2
        {210.0f, 0.5 * 30 * r + 0.25},
        {240.0f, 0.25},
        {360.0f, 0.25},
        {370.0f, 0.5 * 10 * r + 0.25},  // folded to 10
        {-10.0f, 0.25},                 // folded to 350
        {-120.0f, 0.25},                // folded to 240
        {480.0f, 0.75},                 // folded to 120
        {720.0f, 0.25},                 // folded once only, to 360
    };
    for (const auto &c : cases) EXPECT_EQ(HueToChannel(0.25f, 0.75f, c.hue), c.want) << c.hue;
}
