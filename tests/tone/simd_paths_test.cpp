// The vector paths of the tone operations at every level against what the
// library gives at the plain one; the plain loops that are written apart from
// the one-pixel definitions (lookup tables) are checked against those.
#include "core/simd.h"
#include "support/test_support.h"
#include "tone/hsl.h"
#include "tone/ycbcr.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>
#include <vector>

using pxtest::Dib;

namespace {

// Where two results first differ, for a short failure message; empty when
// they agree.
template <class T>
std::string FirstDifference(const std::vector<T> &got, const std::vector<T> &want) {
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    const auto at = std::mismatch(got.begin(), got.end(), want.begin());
    if (at.first == got.end()) return "";
    std::ostringstream out;
    out << "at " << (at.first - got.begin()) << std::hex << ": " << uint64_t{*at.first} << " for " << uint64_t{*at.second};
    return out.str();
}

// Runs `op` at the plain level and then at each vector level, and expects
// every vector level's result to be the plain one. Returns the plain one.
template <class Op>
auto ExpectEveryLevelAsPlain(Op op) {
    decltype(op()) plain;
    {
        pxtest::ForcedSimd forced(px::Simd::kPlain);
        plain = op();
    }
    for (px::Simd level : pxtest::kVectorLevels) {
        pxtest::ForcedSimd forced(level);
        const auto got = op();
        EXPECT_EQ(FirstDifference(got, plain), "") << "level " << static_cast<int>(level);
    }
    return plain;
}

// Every colour, with a random fourth byte that no result may depend on.
std::vector<uint32_t> EveryColour(uint32_t seed) {
    std::vector<uint32_t> in(size_t{1} << 24);
    std::mt19937 rng(seed);
    for (uint32_t p = 0; p < in.size(); ++p) in[p] = p | (rng() << 24);
    return in;
}

// The pixels of each result, one after another (an empty result counts as
// one word of 0xDEADBEEF, so that a missing one cannot pass for nothing).
std::vector<uint32_t> Joined(std::vector<Dib> results) {
    std::vector<uint32_t> all;
    for (const Dib &d : results) {
        if (!d) {
            all.push_back(0xDEADBEEFu);
            continue;
        }
        const std::vector<uint32_t> px = d.pixels();
        all.insert(all.end(), px.begin(), px.end());
    }
    return all;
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
    const std::vector<uint32_t> in = EveryColour(3);
    const std::vector<uint32_t> grey = ExpectEveryLevelAsPlain([&] {
        std::vector<uint32_t> out(in.size());
        px::GreyPixels(in.data(), out.data(), in.size());
        return out;
    });
    const std::vector<uint8_t> luma = ExpectEveryLevelAsPlain([&] {
        std::vector<uint8_t> out(in.size());
        px::LumaBytes(in.data(), out.data(), in.size());
        return out;
    });
    // The plain loops look Y up in tables; the definition is LumaOf.
    for (uint32_t p = 0; p < in.size(); ++p) {
        const uint32_t y = px::LumaOf(p);
        if (grey[p] != y * 0x010101u || luma[p] != y) FAIL() << std::hex << p;
    }
}

TEST(ToneVector, LumaRemapOfEveryColourAtEveryLevel) {
    // Tables that keep Y, send it to either end, reverse it, and scatter it,
    // so that chroma meets every kind of new Y, the clamped channels included.
    const std::vector<uint32_t> in = EveryColour(5);
    std::mt19937 rng(5);
    uint8_t tables[5][256];
    for (int v = 0; v < 256; ++v) {
        tables[0][v] = static_cast<uint8_t>(v);
        tables[1][v] = 0;
        tables[2][v] = 255;
        tables[3][v] = static_cast<uint8_t>(255 - v);
        tables[4][v] = static_cast<uint8_t>(rng());
    }
    for (const auto &table : tables) {
        const std::vector<uint32_t> plain = ExpectEveryLevelAsPlain([&] {
            std::vector<uint32_t> out(in.size(), 0xDEADBEEFu);
            px::RemapLuma(in.data(), out.data(), in.size(), table);
            return out;
        });
        // The plain loop against both conversions one pixel at a time.
        for (uint32_t p = 0; p < in.size(); ++p) {
            const uint32_t ycc = RGBtoYCbCr(p);
            const uint32_t want = YCbCrtoRGB((uint32_t{table[ycc >> 16]} << 16) | (ycc & 0xFFFF));
            if (plain[p] != want) FAIL() << std::hex << p << " " << plain[p] << " " << want;
        }
    }
}

TEST(ToneVector, ConvertToGrayAtEveryLevel) {
    const std::vector<Dib> pictures = Pictures(11);
    ExpectEveryLevelAsPlain([&] {
        std::vector<Dib> out;
        for (const Dib &in : pictures) out.emplace_back(ConvertToGray(in));
        return Joined(std::move(out));
    });
}

TEST(ToneVector, LumaOperationsAtEveryLevel) {
    // Among them one whose every pixel has luma index 0, which equalize
    // refuses and the stretches leave a single bin.
    std::vector<Dib> pictures = Pictures(12);
    for (Dib &d : Pictures(13)) pictures.push_back(std::move(d));
    pictures.push_back(pxtest::Uniform(23, 2, 0x7F000000u));
    ExpectEveryLevelAsPlain([&] {
        std::vector<Dib> out;
        for (const Dib &in : pictures) {
            out.emplace_back(HistogramNormalize(in));
            out.emplace_back(HistogramStretch(in, 0));
            out.emplace_back(HistogramEqualize(in));
        }
        return Joined(std::move(out));
    });
}

TEST(ToneVector, ChannelStretchOfEveryRangeAtEveryLevel) {
    // Every range lo..hi, each value in it once, in all three channels (mode
    // 1) or in one channel with the others fixed (mode 2).
    std::vector<Dib> all, one;
    for (uint32_t lo = 0; lo < 256; ++lo)
        for (uint32_t hi = lo; hi < 256; hi += (hi - lo < 9 || hi > 246) ? 1 : 7) {
            const int32_t w = static_cast<int32_t>(hi - lo + 1);
            all.push_back(pxtest::MakeImage(w, 1, [&](int32_t x, int32_t) {
                return pxtest::Grey(lo + static_cast<uint32_t>(x)) | 0x7F000000u;
            }));
            one.push_back(pxtest::MakeImage(w, 1, [&](int32_t x, int32_t) {
                return pxtest::Rgb(200, lo + static_cast<uint32_t>(x), 3) | 0x7F000000u;
            }));
        }
    ExpectEveryLevelAsPlain([&] {
        std::vector<Dib> out;
        for (size_t i = 0; i < all.size(); ++i) {
            out.emplace_back(HistogramStretch(all[i], 1));
            out.emplace_back(HistogramStretch(one[i], 2));
        }
        return Joined(std::move(out));
    });
}

TEST(ToneVector, ChannelStretchOfRandomPicturesAtEveryLevel) {
    const std::vector<Dib> pictures = Pictures(14);
    ExpectEveryLevelAsPlain([&] {
        std::vector<Dib> out;
        for (const Dib &in : pictures)
            for (int32_t mode : {1, 2}) out.emplace_back(HistogramStretch(in, mode));
        return Joined(std::move(out));
    });
}

TEST(ToneVector, HslOfEveryColourAtEveryLevel) {
    // Saturation factors above 128 scale S past 255 for most colours: it
    // must stop at 255.
    const std::vector<uint32_t> in = EveryColour(6);
    const uint32_t pairs[][2] = {{0, 128}, {40, 160}, {171, 255}, {255, 129}, {1, 0}, {85, 64}, {200, 200}};
    for (const auto &pair : pairs) {
        const std::vector<uint32_t> plain = ExpectEveryLevelAsPlain([&] {
            std::vector<uint32_t> out(in.size(), 0xDEADBEEFu);
            px::HslWords(in.data(), out.data(), in.size(), pair[0], pair[1]);
            return out;
        });
        // No turn and no scaling: RGBtoHSL itself.
        if (pair[0] == 0 && pair[1] == 128)
            for (uint32_t p = 0; p < in.size(); ++p)
                if (plain[p] != RGBtoHSL(p)) FAIL() << std::hex << p << " " << plain[p];
    }
}

TEST(ToneVector, RgbOfEveryHslWordAtEveryLevel) {
    const std::vector<uint32_t> in = EveryColour(7);
    const std::vector<uint32_t> plain = ExpectEveryLevelAsPlain([&] {
        std::vector<uint32_t> out(in.size(), 0xDEADBEEFu);
        px::RgbWords(in.data(), out.data(), in.size());
        return out;
    });
    // The plain loop reads tables; the definition is HSLtoRGB.
    for (uint32_t w = 0; w < in.size(); ++w)
        if (plain[w] != HSLtoRGB(w)) FAIL() << std::hex << w << " " << plain[w] << " " << HSLtoRGB(w);
}

TEST(ToneVector, ColorizeAtEveryLevel) {
    const int32_t pairs[][2] = {{40, 128}, {-85, 200}, {300, 255}, {0, 0}, {17, 129}};
    const std::vector<Dib> pictures = Pictures(15);
    ExpectEveryLevelAsPlain([&] {
        std::vector<Dib> out;
        for (const Dib &in : pictures)
            for (const auto &pair : pairs) out.emplace_back(Colorize(in, pair[0], pair[1]));
        return Joined(std::move(out));
    });
}

TEST(ToneVector, DeRedEyeAtEveryLevel) {
    // Random rectangles, so that runs start and end anywhere in a vector.
    std::mt19937 rng(16);
    const std::vector<Dib> pictures = Pictures(16);
    std::vector<RECT> rects;
    for (const Dib &pic : pictures) {
        const int32_t w = pic.width(), h = pic.height();
        const auto below = [&](int32_t n) { return static_cast<LONG>(rng() % static_cast<uint32_t>(n)); };
        const LONG l = below(w), t = below(h);
        rects.push_back({l, t, l + 1 + below(w - l), t + 1 + below(h - t)});
    }
    ExpectEveryLevelAsPlain([&] {
        std::vector<Dib> out;
        for (size_t i = 0; i < pictures.size(); ++i) {
            const Dib &pic = pictures[i];
            out.push_back(pxtest::MakeImage(pic.width(), pic.height(), [&](int32_t x, int32_t y) { return pic.at(x, y); }));
            EXPECT_EQ(DeRedEye(out.back(), &rects[i]), 1);
        }
        return Joined(std::move(out));
    });
}
