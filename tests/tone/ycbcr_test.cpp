/*
 * Checks the conversions between RGB and YCbCr, and the grey conversion of whole images, against
 * the same arithmetic written out in double precision. Known colours pin the results first; then
 * loops over all 2^24 inputs compare the one-pixel functions and the lookup tables with that
 * arithmetic. Results are truncated, not rounded, so the constants' precision and the order of
 * terms are part of what is checked.
 */
#include "support/test_support.h"
#include "tone/ycbcr.h"

#include <cstdint>
#include <random>

using pxtest::Dib;
using pxtest::Rgb;

namespace {

// Nothing is masked here, so each argument must be within 0 to 255 or it spills into its
// neighbour.
uint32_t Ycc(uint32_t y, uint32_t cb, uint32_t cr) { return (y << 16) | (cb << 8) | cr; }

// The float values are widened on purpose in these sums: 0.299f as a double is not quite 0.299,
// and truncation can turn such a tiny gap into a whole level.
const double kR = static_cast<double>(0.299f), kG = static_cast<double>(0.587f), kB = static_cast<double>(0.114f);

}  // namespace

TEST(RGBtoYCbCr, DocumentedColours) {
    struct Case {
        uint32_t pixel, ycc;
    };
    // Pure red, traced: Y is 76.245, cut to 76; Cb is (0 - 76) * 0.565 + 128 = 85.06, cut to 85;
    // Cr is (255 - 76) * 0.713 + 128 = 255.6, cut to 255.
    const Case cases[] = {
        {Rgb(255, 255, 255), Ycc(255, 128, 128)}, {Rgb(0, 0, 0), Ycc(0, 128, 128)},
        {Rgb(255, 0, 0), Ycc(76, 85, 255)},       {Rgb(0, 255, 0), Ycc(149, 43, 21)},
        {Rgb(0, 0, 255), Ycc(29, 255, 107)},      {Rgb(200, 30, 30), Ycc(80, 99, 213)},
    };
    for (const auto &c : cases) EXPECT_EQ(RGBtoYCbCr(c.pixel | 0xCD000000u), c.ycc) << std::hex << c.pixel;
    // If the weighted sum of a grey fell just under g, truncation would give g - 1 and could shift
    // the chroma off 128 too.
    for (uint32_t g = 0; g < 256; ++g) EXPECT_EQ(RGBtoYCbCr(pxtest::Grey(g)), Ycc(g, 128, 128)) << g;
}

TEST(RGBtoYCbCr, EveryColourIsInRangeBeforeClampingAndInEitherTermOrder) {
    // Over all 2^24 colours: the truncated values need no clamp, and luma
    // summed red first (as ConvertToGray states it) equals luma summed blue
    // first (as the conversion states it). The tables of the whole-image
    // loops give the same bytes.
    const auto &tables = px::YCbCrTables::Get();
    for (uint32_t p = 0; p < (1u << 24); ++p) {
        const int r = static_cast<int>(p >> 16), g = static_cast<int>((p >> 8) & 0xFF), b = static_cast<int>(p & 0xFF);
        // Floating-point sums can differ in their last bits with the order of terms, which matters
        // when a sum lies next to a whole number.
        const double y1 = b * kB + g * kG + r * kR, y2 = r * kR + g * kG + b * kB;
        const int y = static_cast<int>(y1);
        // Chroma is taken from the truncated y, not from y1; using y1 would change some results.
        const int cb = static_cast<int>((b - y) * static_cast<double>(0.565f) + 128);
        const int cr = static_cast<int>((r - y) * static_cast<double>(0.713f) + 128);
        // The range checks stand first so that Ycc is not reached with a value that would overflow
        // its byte. FAIL leaves the test at the first bad pixel instead of reporting millions.
        if (y != static_cast<int>(y2) || y > 255 || cb < 0 || cb > 255 || cr < 0 || cr > 255 ||
            RGBtoYCbCr(p) != Ycc(y, cb, cr) || px::LumaOf(p) != static_cast<uint32_t>(y) ||
            tables.Forward(p | 0xA5000000u) != Ycc(y, cb, cr) || tables.Luma(p) != static_cast<uint32_t>(y))
            FAIL() << "pixel " << std::hex << p;
    }
}

TEST(YCbCrtoRGB, GreysAndDocumentedWords) {
    for (uint32_t g = 0; g < 256; ++g) {
        EXPECT_EQ(YCbCrtoRGB(Ycc(g, 128, 128)), pxtest::Grey(g)) << g;
        EXPECT_EQ(YCbCrtoRGB(RGBtoYCbCr(pxtest::Grey(g))), pxtest::Grey(g)) << g;
    }
    struct Case {
        uint32_t in, out;
    };
    // Truncating twice loses a little. Red becomes 76, 85, 255, and back again its red is 127 *
    // 1.403 + 76 = 254.18, cut to 254.
    const Case round_trips[] = {
        {Rgb(255, 0, 0), Rgb(254, 0, 0)},
        {Rgb(0, 0, 255), Rgb(0, 0, 253)},
        {Rgb(200, 30, 30), Rgb(199, 29, 28)},
    };
    for (const auto &c : round_trips) EXPECT_EQ(YCbCrtoRGB(RGBtoYCbCr(c.in)), c.out) << std::hex << c.in;
    // For the word 0, red and blue come out negative and clamp to 0, while green is 128 * 0.344 +
    // 128 * 0.714 = 135.4, cut to 135.
    const Case clamped[] = {
        {Ycc(0, 0, 0), Rgb(0, 135, 0)},
        {Ycc(255, 255, 255), Rgb(255, 120, 255)},
        {Ycc(128, 0, 255), Rgb(255, 81, 0)},
    };
    for (const auto &c : clamped) EXPECT_EQ(YCbCrtoRGB(c.in | 0xEE000000u), c.out) << std::hex << c.in;
}

TEST(YCbCrtoRGB, EveryWordTruncatesThenClamps) {
    // All 2^24 words against the rule written out plainly: truncation toward
    // zero first, so -0.5 gives 0 and -1.5 gives 0 too, never -1 wrapped;
    // the tables of the whole-image loops give the same bytes.
    const auto &tables = px::YCbCrTables::Get();
    auto level = [](double v) {
        const int t = static_cast<int>(v);
        return static_cast<uint32_t>(t < 0 ? 0 : t > 255 ? 255 : t);
    };
    for (uint32_t w = 0; w < (1u << 24); ++w) {
        // Chroma is stored with 128 added, so removing it gives -128 to 127. The word has no
        // fourth byte here, so y needs no mask.
        const int y = static_cast<int>(w >> 16), cb = static_cast<int>((w >> 8) & 0xFF) - 128,
                  cr = static_cast<int>(w & 0xFF) - 128;
        const uint32_t want = Rgb(level(cr * static_cast<double>(1.403f) + y),
                                  level((y - cb * static_cast<double>(0.344f)) - cr * static_cast<double>(0.714f)),
                                  level(cb * static_cast<double>(1.77f) + y));
        if (YCbCrtoRGB(w) != want || tables.Back(w | 0x3C000000u) != want) FAIL() << "word " << std::hex << w;
    }
}

TEST(ConvertToGray, DocumentedColoursAndFourthBytes) {
    const uint32_t colours[] = {Rgb(255, 0, 0), Rgb(0, 255, 0), Rgb(0, 0, 255), Rgb(255, 255, 255)};
    const uint32_t levels[] = {76, 149, 29, 255};
    Dib in = pxtest::MakeImage(4, 1, [&](int32_t x, int32_t) { return colours[x] | 0x99000000u; });
    Dib out(ConvertToGray(in));
    ASSERT_TRUE(out);
    for (int x = 0; x < 4; ++x) EXPECT_EQ(out.at(x, 0), pxtest::Grey(levels[x])) << x;

    // Holds the 256 greys once each, value v at column v % 16 and row v / 16; their luma is their
    // own level, so they must come back without the fourth byte.
    Dib greys = pxtest::MakeImage(16, 16, [](int32_t x, int32_t y) {
        return pxtest::Grey(static_cast<uint32_t>(y * 16 + x)) | 0x12000000u;
    });
    Dib same(ConvertToGray(greys));
    ASSERT_TRUE(same);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(same.at(v % 16, v / 16), pxtest::Grey(static_cast<uint32_t>(v)));
}

TEST(ConvertToGray, EveryPixelAndNothingBeyond) {
    Dib in = pxtest::Noise(29, 13, 8);
    Dib out(ConvertToGray(in));
    ASSERT_TRUE(out);
    EXPECT_EQ(IsValidDIBHandle(out), 1);
    for (int32_t y = 0; y < 13; ++y)
        for (int32_t x = 0; x < 29; ++x) {
            const uint32_t p = in.at(x, y);
            // Summed red first and cut to a whole level; the masks keep the fourth byte of the
            // noise out of the red term.
            const uint32_t g = static_cast<uint32_t>(((p >> 16) & 0xFF) * kR + ((p >> 8) & 0xFF) * kG + (p & 0xFF) * kB);
            ASSERT_EQ(out.at(x, y), pxtest::Grey(g)) << x << "," << y;
        }
}

TEST(ConvertToGray, RejectsInvalidImagesAndFailsCleanly) {
    auto bytes = pxtest::Uniform(3, 3, 1).bytes();
    // Two 32-bit pixels are cut off while the header still says 3 x 3, so trusting the header
    // would read past the data.
    bytes.resize(bytes.size() - 8);  // shorter than its header claims
    HGLOBAL shortened = pxtest::RawBlock(bytes);
    DIBHandle freed = AllocDIBHandle(2, 2);
    FreeDIBHandle(freed);
    for (DIBHandle h : {DIBHandle{}, shortened, freed}) EXPECT_EQ(ConvertToGray(h), nullptr);
    GlobalFree(shortened);
    Dib in = pxtest::Noise(5, 4, 2);
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return ConvertToGray(in); });
}
