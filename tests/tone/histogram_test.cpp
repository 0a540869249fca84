/*
 * Checks histogram equalizing, normalizing and the stretch modes on small images whose results can
 * be worked out by hand. GreyRow and GreyRuns build grey inputs with a non-zero fourth byte, and
 * Levels reads the results back while checking that they are clean greys. Larger images test wide
 * counts and compare the luma stretch with a pixel-by-pixel calculation. AllOps lets the last two
 * tests run the same output, rejection and allocation-failure checks over five operations.
 */
#include "support/test_support.h"
#include "tone/ycbcr.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <vector>

using pxtest::Dib;
using pxtest::Grey;
using pxtest::Rgb;

namespace {

// One row of greys, the fourth bytes set so that clearing them shows.
Dib GreyRow(const std::vector<uint32_t> &levels) {
    return pxtest::MakeImage(static_cast<int32_t>(levels.size()), 1,
                             [&](int32_t x, int32_t) { return Grey(levels[x]) | 0x5A000000u; });
}

// `count` pixels of each level, in runs, laid out 10 wide.
Dib GreyRuns(const std::vector<std::pair<int, uint32_t>> &runs) {
    std::vector<uint32_t> levels;
    for (auto [n, level] : runs) levels.insert(levels.end(), static_cast<size_t>(n), level);
    // The total count must be a multiple of 10, since the division would drop a partial last row.
    const int32_t w = 10, h = static_cast<int32_t>(levels.size() / 10);
    return pxtest::MakeImage(w, h, [&](int32_t x, int32_t y) { return Grey(levels[y * w + x]) | 0x5A000000u; });
}

// The grey levels of a result, checking that each pixel is a grey with
// fourth byte 0.
std::vector<uint32_t> Levels(const Dib &d) {
    std::vector<uint32_t> out;
    for (uint32_t p : d.pixels()) {
        // Rebuilding the word from its low byte tests in one comparison that the three channels
        // agree and the fourth byte is 0.
        EXPECT_EQ(p, Grey(p & 0xFF)) << std::hex << p;
        out.push_back(p & 0xFF);
    }
    return out;
}

// The weights add up to 1024, so a grey maps to its own level: 255 * 1024 >> 10 is 255. Other
// colours round down, and px::LumaOf can differ from this index by one.
uint32_t LumaIndex(uint32_t p) { return (306 * ((p >> 16) & 0xFF) + 601 * ((p >> 8) & 0xFF) + 117 * (p & 0xFF)) >> 10; }

using Op = std::function<DIBHandle(DIBHandle)>;
const std::vector<std::pair<const char *, Op>> &AllOps() {
    // Built on the first call and then shared. Stretch appears once per mode, since each mode has
    // its own rule.
    static const std::vector<std::pair<const char *, Op>> ops = {
        {"Equalize", [](DIBHandle h) { return HistogramEqualize(h); }},
        {"Normalize", [](DIBHandle h) { return HistogramNormalize(h); }},
        {"Stretch1", [](DIBHandle h) { return HistogramStretch(h, 1); }},
        {"Stretch2", [](DIBHandle h) { return HistogramStretch(h, 2); }},
        {"StretchLuma", [](DIBHandle h) { return HistogramStretch(h, 0); }},
    };
    return ops;
}

}  // namespace

TEST(HistogramEqualize, DocumentedGreys) {
    struct Case {
        std::vector<uint32_t> in, out;
    };
    // With K[v] the number of pixels at or below level v and n the pixel count, the figures follow
    // (K[v] - K[0]) * 255 / (n - K[0]), truncated. For 100, 100, 200, 200, K[0] is 0, so level 100
    // gives 2 * 255 / 4 = 127. For 0, 64, 128, 255, K[0] is 1, so level 64 gives 1 * 255 / 3 = 85.
    const Case cases[] = {
        {{100, 100, 100, 100}, {255, 255, 255, 255}},
        {{100, 100, 200, 200}, {127, 127, 255, 255}},
        {{0, 0, 255, 255}, {0, 0, 255, 255}},
        {{0, 64, 128, 255}, {0, 85, 170, 255}},
        {{255, 128, 64, 0}, {255, 170, 85, 0}},
    };
    for (const auto &c : cases) {
        Dib in = GreyRow(c.in);
        Dib out(HistogramEqualize(in));
        ASSERT_TRUE(out);
        EXPECT_EQ(Levels(out), c.out);
    }
    // Black in all channels although the fourth byte is set. Here n - K[0] is 0, there is nothing
    // to spread, and the result is null.
    Dib black = pxtest::Uniform(4, 3, 0xFF000000u);
    EXPECT_EQ(HistogramEqualize(black), nullptr);
}

TEST(HistogramEqualize, CountsBeyondThirtyTwoBitProducts) {
    // 9.4 million pixels: (K[i] - K[0]) * 255 passes 2^31 here.
    const int32_t w = 4096, h = 2304;
    Dib in(AllocDIBHandle(w, h));
    ASSERT_TRUE(in);
    // Writes through one pointer, as set() would lock the block again for each of the 9.4 million
    // pixels.
    auto *p = reinterpret_cast<uint32_t *>(in.bits());
    const size_t n = static_cast<size_t>(w) * h;
    for (size_t i = 0; i < n; ++i) p[i] = Grey(i < n / 2 ? 100 : 200);
    Dib out(HistogramEqualize(in));
    ASSERT_TRUE(out);
    const auto *q = reinterpret_cast<const uint32_t *>(out.bits());
    // Half of the 9,437,184 pixels lie at or below 100, so the level is 127.5, truncated to 127.
    // At level 200 the product is 2,406,481,920, which no longer fits a signed 32-bit integer.
    EXPECT_EQ(q[0], Grey(127));
    EXPECT_EQ(q[n - 1], Grey(255));
}

TEST(HistogramNormalize, DocumentedGreys) {
    struct Case {
        std::vector<std::pair<int, uint32_t>> runs;
        std::vector<uint32_t> levels;  // the result of each run
    };
    // In the second case the five pixels at each end do not set the range: it runs from 100 to
    // 200, and 10 and 250 are clamped to 0 and 255. In the third the range is 50 to 200, so 128
    // gives 78 * 255 / 150 = 132.6, truncated to 132. The top of a range can come out as 254
    // because the scale is rounded before it is multiplied.
    const Case cases[] = {
        {{{100, 100}, {100, 200}}, {0, 254}},
        {{{5, 10}, {490, 100}, {500, 200}, {5, 250}}, {0, 0, 254, 255}},
        {{{5, 50}, {990, 128}, {5, 200}}, {0, 132, 254}},
    };
    for (const auto &c : cases) {
        Dib in = GreyRuns(c.runs);
        Dib out(HistogramNormalize(in));
        ASSERT_TRUE(out);
        const auto got = Levels(out);
        // Index of the first pixel of the current run; results keep the storage order in which
        // GreyRuns laid the runs out.
        size_t at = 0;
        for (size_t r = 0; r < c.runs.size(); ++r) {
            for (int i = 0; i < c.runs[r].first; ++i) ASSERT_EQ(got[at + i], c.levels[r]) << "run " << r;
            at += static_cast<size_t>(c.runs[r].first);
        }
    }
    // One colour leaves no range to spread, which normalizing refuses, unlike stretch modes 1 and
    // 2 further down.
    Dib uniform = pxtest::Uniform(7, 3, Rgb(10, 200, 30));
    EXPECT_EQ(HistogramNormalize(uniform), nullptr);
}

TEST(HistogramStretch, CommonRange) {
    Dib in = pxtest::MakeImage(3, 1, [](int32_t x, int32_t) {
        const uint32_t px[] = {Rgb(50, 125, 200), Rgb(200, 50, 100), Rgb(125, 125, 125)};
        return px[x] | 0xFF000000u;
    });
    Dib out(HistogramStretch(in, 1));
    ASSERT_TRUE(out);
    // The lowest and highest values over all three channels are 50 and 200, so 125 gives 75 * 255
    // / 150 = 127.5, cut to 127, and 100 gives 85.
    EXPECT_EQ(out.at(0, 0), Rgb(0, 127, 255));
    EXPECT_EQ(out.at(1, 0), Rgb(255, 0, 85));
    EXPECT_EQ(out.at(2, 0), Grey(127));
}

TEST(HistogramStretch, EachChannel) {
    Dib in = pxtest::MakeImage(3, 1, [](int32_t x, int32_t) {
        const uint32_t px[] = {Rgb(10, 255, 7), Rgb(60, 0, 7), Rgb(30, 128, 7)};
        return px[x] | 0x01000000u;
    });
    Dib out(HistogramStretch(in, 2));
    ASSERT_TRUE(out);
    // Red runs from 10 to 60, so 30 becomes 20 * 255 / 50 = 102. Green already fills 0..255 and
    // stays as it is, and blue has the single value 7, which is kept.
    EXPECT_EQ(out.at(0, 0), Rgb(0, 255, 7));
    EXPECT_EQ(out.at(1, 0), Rgb(255, 0, 7));
    EXPECT_EQ(out.at(2, 0), Rgb(102, 128, 7));
}

TEST(HistogramStretch, ChannelModesKeepFullRangeAndUniformImages) {
    Dib noise = pxtest::Noise(64, 64, 3);  // every channel spans 0..255
    for (int32_t mode : {1, 2}) {
        Dib out(HistogramStretch(noise, mode));
        ASSERT_TRUE(out);
        const auto in = noise.pixels(), got = out.pixels();
        // A full range stretches onto itself, so only the fourth byte may change.
        for (size_t i = 0; i < in.size(); ++i) ASSERT_EQ(got[i], in[i] & 0xFFFFFFu) << "mode " << mode;
    }
    // A single value keeps its level: uniform images do not fail.
    Dib grey = pxtest::Uniform(3, 2, Grey(90) | 0x77000000u);
    Dib colour = pxtest::Uniform(3, 2, Rgb(40, 90, 200) | 0x77000000u);
    Dib grey1(HistogramStretch(grey, 1)), colour1(HistogramStretch(colour, 1)), colour2(HistogramStretch(colour, 2));
    ASSERT_TRUE(grey1 && colour1 && colour2);
    for (uint32_t p : grey1.pixels()) EXPECT_EQ(p, Grey(90));
    for (uint32_t p : colour1.pixels()) EXPECT_EQ(p, Rgb(0, 79, 255));  // 40..200 in common
    for (uint32_t p : colour2.pixels()) EXPECT_EQ(p, Rgb(40, 90, 200));
}

TEST(HistogramStretch, LumaMode) {
    struct Case {
        std::vector<uint32_t> in, out;
    };
    // 255 / 128 is exact in single precision, so the first case reaches 255. In the second, 103
    // gives 3 * 255 / 7 = 109.3, truncated to 109.
    const Case cases[] = {
        {{64, 192}, {0, 255}},
        {{100, 103, 107}, {0, 109, 254}},  // 255/7 in single precision tops out at 254
    };
    // Any mode other than 1 and 2 must act as the luma mode, negative values included.
    for (int32_t mode : {0, 3, -1, INT32_MIN})
        for (const auto &c : cases) {
            Dib in = GreyRow(c.in);
            Dib out(HistogramStretch(in, mode));
            ASSERT_TRUE(out);
            EXPECT_EQ(Levels(out), c.out) << "mode " << mode;
        }
    // With one luma index the range is empty, and this mode returns null.
    Dib uniform = pxtest::Uniform(5, 5, Rgb(1, 2, 3));
    Dib single = pxtest::Uniform(1, 1, Rgb(200, 0, 0));
    EXPECT_EQ(HistogramStretch(uniform, 0), nullptr);
    EXPECT_EQ(HistogramStretch(single, 0), nullptr);
}

TEST(HistogramStretch, LumaModeTableMatchesThePerPixelRule) {
    // A colour whose Y sits one below its luma index, set at the lowest
    // index, so that Y - lo is -1 for it.
    uint32_t odd = 0;
    // Zero doubles as "not found", and the loop stops at the first match. Keeping the index below
    // 40 leaves plenty of noise pixels above it.
    for (uint32_t p = 0x202020; p < (1u << 24) && !odd; ++p)
        if (px::LumaOf(p) + 1 == LumaIndex(p) && LumaIndex(p) < 40) odd = p;
    ASSERT_NE(odd, 0u);
    Dib noise = pxtest::Noise(31, 17, 11);
    Dib in = pxtest::MakeImage(31, 17, [&](int32_t x, int32_t y) {
        const uint32_t p = noise.at(x, y);
        return LumaIndex(p) <= LumaIndex(odd) ? odd : p;  // no pixel below odd's index
    });
    // Guarantees that the colour occurs even if the noise has no pixel at or below its index.
    in.set(0, 0, odd);
    Dib out(HistogramStretch(in, 0));
    ASSERT_TRUE(out);
    uint32_t lo = 255, hi = 0;
    for (uint32_t p : in.pixels()) {
        lo = std::min(lo, LumaIndex(p));
        hi = std::max(hi, LumaIndex(p));
    }
    ASSERT_EQ(lo, LumaIndex(odd));
    // The factor is rounded to single precision before it is widened again. Keeping it in double
    // could change a truncated result, as with 255 / 7 above.
    const double f = static_cast<float>(255.0 / (hi - lo));
    for (int32_t y = 0; y < 17; ++y)
        for (int32_t x = 0; x < 31; ++x) {
            const uint32_t ycc = RGBtoYCbCr(in.at(x, y));
            const int v = static_cast<int>((static_cast<int>(ycc >> 16) - static_cast<int>(lo)) * f);
            // For the odd colour Y - lo is -1, so v is negative and must become 0 rather than wrap
            // into the other bytes.
            const uint32_t nv = static_cast<uint32_t>(v < 0 ? 0 : v > 255 ? 255 : v);
            // Only Y is replaced; the low 16 bits carry the two chroma bytes through unchanged.
            ASSERT_EQ(out.at(x, y), YCbCrtoRGB((nv << 16) | (ycc & 0xFFFF))) << x << "," << y;
        }
}

TEST(Histogram, EveryResultPixelIsWrittenWithFourthByteZero) {
    // The fourth byte runs from 1 to 31, so it is non-zero in each input pixel and a copied one
    // would show.
    Dib in = pxtest::MakeImage(23, 9, [](int32_t x, int32_t y) {
        return Rgb(static_cast<uint32_t>(x * 11), static_cast<uint32_t>(y * 28), static_cast<uint32_t>((x * y) & 0xFF)) |
               (static_cast<uint32_t>(x + y + 1) << 24);
    });
    for (const auto &[name, op] : AllOps()) {
        Dib out(op(in));
        ASSERT_TRUE(out) << name;
        EXPECT_EQ(out.width(), 23) << name;
        EXPECT_EQ(out.height(), 9) << name;
        EXPECT_EQ(IsValidDIBHandle(out), 1) << name;
        for (uint32_t p : out.pixels()) ASSERT_EQ(p >> 24, 0u) << name;
    }
}

TEST(Histogram, RejectEveryInvalidImageAndFailCleanly) {
    auto bytes = pxtest::Uniform(3, 3, 1).bytes();
    auto damaged = bytes;
    damaged[14] = 24;  // not 32 bits per pixel
    HGLOBAL bad = pxtest::RawBlock(damaged);
    // Shortens the undamaged copy, so the missing four bytes are this block's only defect.
    bytes.resize(bytes.size() - 4);
    HGLOBAL shortened = pxtest::RawBlock(bytes);
    DIBHandle freed = AllocDIBHandle(2, 2);
    FreeDIBHandle(freed);
    std::vector<DIBHandle> invalid = {nullptr, bad, shortened, freed};
#ifndef _WIN32
    invalid.push_back(reinterpret_cast<DIBHandle>(uintptr_t{0xDEADBEEF}));  // names no block
#endif
    for (const auto &[name, op] : AllOps())
        for (DIBHandle h : invalid) EXPECT_EQ(op(h), nullptr) << name;
    GlobalFree(bad);
    GlobalFree(shortened);

    Dib in = pxtest::Noise(6, 5, 9);
    for (const auto &[name, op] : AllOps()) {
        // Adds the operation's name to failures raised inside the sweep, which does not know it.
        SCOPED_TRACE(name);
        pxtest::ExpectEveryAllocationFailureIsClean([&] { return op(in); });
    }
    // Refusals of the content leave nothing behind either.
    const long live = px::testing::LiveBlocks();
    Dib black = pxtest::Uniform(4, 4, 0);
    // Taken after the input is made, so the check below measures only what the refused calls leave
    // behind.
    const long with_input = px::testing::LiveBlocks();
    EXPECT_EQ(HistogramEqualize(black), nullptr);
    EXPECT_EQ(HistogramNormalize(black), nullptr);
    EXPECT_EQ(HistogramStretch(black, 0), nullptr);
    EXPECT_EQ(px::testing::LiveBlocks(), with_input);
    // Shows that the counter does register the one input block, so the equality above is not
    // empty.
    EXPECT_EQ(with_input, live + 1);
}
