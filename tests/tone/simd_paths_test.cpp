// The vector paths of the tone operations against plain rules kept here, at
// every level.
#include "core/simd.h"
#include "support/test_support.h"
#include "tone/hsl.h"
#include "tone/ycbcr.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using pxtest::Dib;

namespace {

uint32_t Luma(uint32_t p) {
    const double y = (p & 0xFF) * static_cast<double>(0.114f) + ((p >> 8) & 0xFF) * static_cast<double>(0.587f) +
                     ((p >> 16) & 0xFF) * static_cast<double>(0.299f);
    return static_cast<uint32_t>(y);
}

uint32_t LumaIndex(uint32_t p) { return (306 * ((p >> 16) & 0xFF) + 601 * ((p >> 8) & 0xFF) + 117 * (p & 0xFF)) >> 10; }

// HSLtoRGB written out plainly, every single-precision step in place.
uint32_t PlainHSLtoRGB(uint32_t word) {
    const uint32_t hh = (word >> 16) & 0xFF, ss = (word >> 8) & 0xFF, ll = word & 0xFF;
    const float hue = static_cast<float>(hh * static_cast<double>(1.4117647f));
    const double s = ss * static_cast<double>(0.003921568859368563f), l = ll * static_cast<double>(0.003921568859368563f);
    const float l1 = static_cast<float>(l);
    const float m2 = static_cast<float>(l <= 0.5 ? (s + 1.0) * l1 : (l1 + s) - l1 * s);
    const float m1 = static_cast<float>(2.0 * l1 - m2);
    if (ss == 0) return pxtest::Grey(static_cast<uint32_t>(l1 * 255.0));
    const auto channel = [&](float hf) {
        double h = hf;
        if (h > 360.0)
            h -= 360.0;
        else if (h < 0.0)
            h += 360.0;
        const double lo = m1, hi = m2, k = static_cast<double>(0.01666666753590107f);
        const double v = h < 60.0    ? ((hi - lo) * h) * k + lo
                         : h < 180.0 ? hi
                         : h < 240.0 ? ((hi - lo) * (240.0 - h)) * k + lo
                                     : lo;
        return static_cast<uint32_t>(std::min(255.0, std::max(0.0, v * 255.0)));
    };
    return pxtest::Rgb(channel(static_cast<float>(hue + 120.0)), channel(hue), channel(static_cast<float>(hue - 120.0)));
}

// Colorize's change to an HSL word.
uint32_t Adjusted(uint32_t hsl, uint32_t shift, uint32_t factor) {
    const uint32_t h = ((hsl >> 16) + shift) & 0xFF;
    const uint32_t s = std::min<uint32_t>(((hsl >> 8) & 0xFF) * factor / 128, 255);
    return (h << 16) | (s << 8) | (hsl & 0xFF);
}

// The red byte DeRedEye gives a pixel.
uint32_t RedEyeRed(uint32_t p) {
    const uint32_t hsl = RGBtoHSL(p), h = (hsl >> 16) & 0xFF, sat = (hsl >> 8) & 0xFF;
    const int b = static_cast<int>(p & 0xFF), g = static_cast<int>((p >> 8) & 0xFF), r = static_cast<int>((p >> 16) & 0xFF);
    if (!((h < 17 || h > 180) && sat >= 50)) return static_cast<uint32_t>(r);
    const int m = std::max(g, b), q = (11 * b + 59 * g) / 70;
    const uint32_t lowered = static_cast<uint32_t>(r + static_cast<int>((q - r) * ((r - m) * (1.0 / 112.0)))) & 0xFF;
    return lowered > 150 && g < 80 && b < 80 ? static_cast<uint32_t>(q) : lowered;
}

// Random pictures of awkward sizes: one pixel, sizes that are not multiples
// of any vector width, and wider ones.
std::vector<Dib> Pictures(uint32_t seed) {
    std::vector<Dib> out;
    out.push_back(pxtest::Noise(1, 1, seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 12; ++i)
        out.push_back(pxtest::Noise(1 + static_cast<int32_t>(rng() % 67), 1 + static_cast<int32_t>(rng() % 9), rng()));
    out.push_back(pxtest::Noise(301, 29, seed + 1));
    return out;
}

}  // namespace

TEST(ToneVector, LumaOfEveryColourAtEveryLevel) {
    std::vector<uint32_t> in(size_t{1} << 24), grey(in.size());
    std::vector<uint8_t> luma(in.size());
    std::mt19937 rng(3);
    for (uint32_t p = 0; p < in.size(); ++p) in[p] = p | (rng() << 24);  // the fourth byte must not count
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        px::GreyPixels(in.data(), grey.data(), in.size());
        px::LumaBytes(in.data(), luma.data(), in.size());
        for (uint32_t p = 0; p < in.size(); ++p) {
            const uint32_t y = Luma(p);
            if (grey[p] != y * 0x010101u || luma[p] != y) FAIL() << static_cast<int>(level) << " " << std::hex << p;
        }
    }
}

TEST(ToneVector, LumaRemapOfEveryColourAtEveryLevel) {
    // The rule: both conversions one pixel at a time, in double. Tables that
    // keep Y, send it to either end, reverse it, and scatter it, so that
    // chroma meets every kind of new Y, the clamped channels included.
    std::vector<uint32_t> in(size_t{1} << 24), out(in.size()), want(in.size());
    std::mt19937 rng(5);
    for (uint32_t p = 0; p < in.size(); ++p) in[p] = p | (rng() << 24);
    uint8_t tables[5][256];
    for (int v = 0; v < 256; ++v) {
        tables[0][v] = static_cast<uint8_t>(v);
        tables[1][v] = 0;
        tables[2][v] = 255;
        tables[3][v] = static_cast<uint8_t>(255 - v);
        tables[4][v] = static_cast<uint8_t>(rng());
    }
    for (const auto &table : tables) {
        for (uint32_t p = 0; p < in.size(); ++p) {
            const uint32_t ycc = RGBtoYCbCr(p);
            want[p] = YCbCrtoRGB((uint32_t{table[ycc >> 16]} << 16) | (ycc & 0xFFFF));
        }
        for (px::Simd level : pxtest::kSimdLevels) {
            pxtest::ForcedSimd forced(level);
            std::fill(out.begin(), out.end(), 0xDEADBEEFu);
            px::RemapLuma(in.data(), out.data(), in.size(), table);
            for (uint32_t p = 0; p < in.size(); ++p)
                if (out[p] != want[p])
                    FAIL() << static_cast<int>(level) << " " << std::hex << p << " " << out[p] << " " << want[p];
        }
    }
}

TEST(ToneVector, ConvertToGrayAtEveryLevel) {
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        for (const Dib &in : Pictures(11)) {
            Dib out(ConvertToGray(in));
            ASSERT_TRUE(out);
            std::vector<uint32_t> want = in.pixels();
            for (uint32_t &p : want) p = Luma(p) * 0x010101u;
            ASSERT_EQ(out.pixels(), want) << static_cast<int>(level) << " " << in.width() << "x" << in.height();
        }
    }
}

TEST(ToneVector, HistogramEqualizeAtEveryLevel) {
    // The rule from the conversions one pixel at a time.
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        for (const Dib &in : Pictures(12)) {
            const std::vector<uint32_t> px = in.pixels();
            int64_t k[256] = {};
            for (uint32_t p : px) ++k[LumaIndex(p)];
            for (int i = 1; i < 256; ++i) k[i] += k[i - 1];
            Dib out(HistogramEqualize(in));
            if (k[0] == k[255]) {
                EXPECT_FALSE(out);
                continue;
            }
            ASSERT_TRUE(out);
            std::vector<uint32_t> want;
            for (uint32_t p : px) {
                const uint32_t ycc = RGBtoYCbCr(p);
                const double v = static_cast<double>(k[ycc >> 16] - k[0]) * 255.0 / static_cast<double>(k[255] - k[0]);
                const uint32_t y = static_cast<uint32_t>(std::min(255.0, std::max(0.0, v)));
                want.push_back(YCbCrtoRGB((y << 16) | (ycc & 0xFFFF)));
            }
            ASSERT_EQ(out.pixels(), want) << static_cast<int>(level) << " " << in.width() << "x" << in.height();
        }
    }
}

TEST(ToneVector, LumaOperationsGiveTheSameBytesAtEveryLevel) {
    // Their rules are checked at the best level by the histogram tests; here
    // every level must give the plain loops' bytes.
    for (const Dib &in : Pictures(13)) {
        std::vector<std::vector<uint8_t>> plain;
        for (px::Simd level : pxtest::kSimdLevels) {
            pxtest::ForcedSimd forced(level);
            std::vector<std::vector<uint8_t>> got;
            for (int op = 0; op < 3; ++op) {
                Dib out(op == 0 ? HistogramNormalize(in) : op == 1 ? HistogramStretch(in, 0) : HistogramEqualize(in));
                got.push_back(out ? out.bytes() : std::vector<uint8_t>());
            }
            if (level == px::Simd::kPlain)
                plain = got;
            else
                ASSERT_EQ(got, plain) << static_cast<int>(level) << " " << in.width() << "x" << in.height();
        }
    }
}

TEST(ToneVector, ChannelStretchOfEveryRangeAtEveryLevel) {
    // Every range lo..hi, each value in it once, in all three channels (mode
    // 1) or in one channel with the others fixed (mode 2).
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        for (uint32_t lo = 0; lo < 256; ++lo)
            for (uint32_t hi = lo; hi < 256; hi += (hi - lo < 9 || hi > 246) ? 1 : 7) {
                const int32_t w = static_cast<int32_t>(hi - lo + 1);
                Dib all = pxtest::MakeImage(w, 1, [&](int32_t x, int32_t) {
                    return pxtest::Grey(lo + static_cast<uint32_t>(x)) | 0x7F000000u;
                });
                Dib one = pxtest::MakeImage(w, 1, [&](int32_t x, int32_t) {
                    return pxtest::Rgb(200, lo + static_cast<uint32_t>(x), 3) | 0x7F000000u;
                });
                Dib common(HistogramStretch(all, 1)), each(HistogramStretch(one, 2));
                ASSERT_TRUE(common);
                ASSERT_TRUE(each);
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t v = lo + static_cast<uint32_t>(x);
                    const uint32_t s = lo == hi ? v : (v - lo) * 255 / (hi - lo);
                    ASSERT_EQ(common.at(x, 0), pxtest::Grey(s)) << static_cast<int>(level) << " " << lo << ".." << hi;
                    ASSERT_EQ(each.at(x, 0), pxtest::Rgb(200, s, 3)) << static_cast<int>(level) << " " << lo << ".." << hi;
                }
            }
    }
}

TEST(ToneVector, ChannelStretchOfRandomPicturesAtEveryLevel) {
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        for (const Dib &in : Pictures(14))
            for (int32_t mode : {1, 2}) {
                const std::vector<uint32_t> px = in.pixels();
                uint32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
                for (uint32_t p : px)
                    for (int c = 0; c < 3; ++c) {
                        lo[c] = std::min(lo[c], (p >> (8 * c)) & 0xFF);
                        hi[c] = std::max(hi[c], (p >> (8 * c)) & 0xFF);
                    }
                if (mode == 1) {
                    const uint32_t l = *std::min_element(lo, lo + 3), h = *std::max_element(hi, hi + 3);
                    std::fill(lo, lo + 3, l);
                    std::fill(hi, hi + 3, h);
                }
                std::vector<uint32_t> want;
                for (uint32_t p : px) {
                    uint32_t q = 0;
                    for (int c = 0; c < 3; ++c) {
                        const uint32_t v = (p >> (8 * c)) & 0xFF;
                        q |= (lo[c] == hi[c] ? v : (v - lo[c]) * 255 / (hi[c] - lo[c])) << (8 * c);
                    }
                    want.push_back(q);
                }
                Dib out(HistogramStretch(in, mode));
                ASSERT_TRUE(out);
                ASSERT_EQ(out.pixels(), want) << static_cast<int>(level) << " mode " << mode << " " << in.width() << "x"
                                              << in.height();
            }
    }
}

TEST(ToneVector, HslOfEveryColourAtEveryLevel) {
    // Saturation factors above 128 scale S past 255 for most colours: it
    // must stop at 255.
    std::vector<uint32_t> in(size_t{1} << 24), out(in.size()), plain(in.size());
    std::mt19937 rng(6);
    for (uint32_t p = 0; p < in.size(); ++p) {
        in[p] = p | (rng() << 24);
        plain[p] = RGBtoHSL(p);
    }
    const uint32_t pairs[][2] = {{0, 128}, {40, 160}, {171, 255}, {255, 129}, {1, 0}, {85, 64}, {200, 200}};
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        for (const auto &pair : pairs) {
            std::fill(out.begin(), out.end(), 0xDEADBEEFu);
            px::HslWords(in.data(), out.data(), in.size(), pair[0], pair[1]);
            for (uint32_t p = 0; p < in.size(); ++p)
                if (out[p] != Adjusted(plain[p], pair[0], pair[1]))
                    FAIL() << static_cast<int>(level) << " shift " << pair[0] << " factor " << pair[1] << " "
                           << std::hex << p << " " << out[p];
        }
    }
}

TEST(ToneVector, RgbOfEveryHslWordAtEveryLevel) {
    std::vector<uint32_t> in(size_t{1} << 24), out(in.size());
    std::mt19937 rng(7);
    for (uint32_t w = 0; w < in.size(); ++w) in[w] = w | (rng() << 24);
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        std::fill(out.begin(), out.end(), 0xDEADBEEFu);
        px::RgbWords(in.data(), out.data(), in.size());
        for (uint32_t w = 0; w < in.size(); ++w) {
            const uint32_t want = PlainHSLtoRGB(w);
            if (out[w] != want || HSLtoRGB(in[w]) != want)
                FAIL() << static_cast<int>(level) << " " << std::hex << w << " " << out[w] << " " << want;
        }
    }
}

TEST(ToneVector, ColorizeAtEveryLevel) {
    const int32_t pairs[][2] = {{40, 128}, {-85, 200}, {300, 255}, {0, 0}, {17, 129}};
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        for (const Dib &in : Pictures(15))
            for (const auto &pair : pairs) {
                std::vector<uint32_t> want = in.pixels();
                for (uint32_t &p : want)
                    p = PlainHSLtoRGB(Adjusted(RGBtoHSL(p), static_cast<uint32_t>(pair[0]) & 0xFF,
                                               static_cast<uint32_t>(pair[1]) & 0xFF));
                Dib out(Colorize(in, pair[0], pair[1]));
                ASSERT_TRUE(out);
                ASSERT_EQ(out.pixels(), want) << static_cast<int>(level) << " " << pair[0] << "," << pair[1] << " "
                                              << in.width() << "x" << in.height();
            }
    }
}

TEST(ToneVector, DeRedEyeAtEveryLevel) {
    // Random rectangles, so that runs start and end anywhere in a vector.
    std::mt19937 rng(16);
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        for (const Dib &pic : Pictures(16)) {
            const int32_t w = pic.width(), h = pic.height();
            const auto below = [&](int32_t n) { return static_cast<LONG>(rng() % static_cast<uint32_t>(n)); };
            const LONG l = below(w), t = below(h);
            const RECT r = {l, t, l + 1 + below(w - l), t + 1 + below(h - t)};
            Dib img = pxtest::MakeImage(w, h, [&](int32_t x, int32_t y) { return pic.at(x, y); });
            std::vector<uint32_t> want = pic.pixels();
            for (LONG y = r.top; y < r.bottom; ++y)
                for (LONG x = r.left; x < r.right; ++x) {
                    uint32_t &p = want[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
                    p = (p & 0xFF00FFFFu) | (RedEyeRed(p) << 16);
                }
            ASSERT_EQ(DeRedEye(img, &r), 1);
            ASSERT_EQ(img.pixels(), want) << static_cast<int>(level) << " " << w << "x" << h;
        }
    }
}
