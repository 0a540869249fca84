/*
 * Checks Colorize against fixed colours and against the same work done by hand: RGBtoHSL, a hue
 * shift modulo 256, a saturation scaled by factor / 128 and HSLtoRGB. Single colours go through
 * ColorizeOne as 1 x 1 images; whole images then cover greys, noise, rejected handles and
 * allocation failures. Inputs carry a non-zero fourth byte in several tests, and the expected
 * words have 0 there, so clearing it is tested as well.
 */
#include "support/test_support.h"
#include "tone/hsl.h"

#include <cstdint>

using pxtest::Dib;
using pxtest::Rgb;

namespace {

uint32_t ColorizeOne(uint32_t pixel, int32_t shift, int32_t factor) {
    Dib in = pxtest::Uniform(1, 1, pixel);
    Dib out(Colorize(in, shift, factor));
    EXPECT_TRUE(out);
    // The fallback has a non-zero fourth byte, so it cannot equal an expected colour after a
    // failed call.
    return out ? out.at(0, 0) : 0xDEADBEEFu;
}

}  // namespace

TEST(Colorize, DocumentedColours) {
    struct Case {
        uint32_t pixel;
        int32_t shift, factor;
        uint32_t want;
    };
    // A shift of -85 has low byte 171, hence the same result as 171; a factor of -192 has low byte
    // 64 and matches 64.
    const Case cases[] = {
        {Rgb(200, 30, 30), 0, 128, Rgb(199, 30, 30)},  {Rgb(255, 0, 0), 85, 128, Rgb(1, 255, 1)},
        {Rgb(255, 0, 0), 170, 128, Rgb(1, 1, 255)},    {Rgb(255, 0, 0), -85, 128, Rgb(6, 1, 255)},
        {Rgb(255, 0, 0), 0, 0, Rgb(128, 128, 128)},    {Rgb(255, 0, 0), 0, 64, Rgb(191, 64, 64)},
        // Only the low 8 bits of either argument count.
        {Rgb(255, 0, 0), 85 + 256, 128, Rgb(1, 255, 1)}, {Rgb(255, 0, 0), 171, 128, Rgb(6, 1, 255)},
        {Rgb(255, 0, 0), 0, 64 + 512, Rgb(191, 64, 64)}, {Rgb(255, 0, 0), 0, -192, Rgb(191, 64, 64)},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ColorizeOne(c.pixel | 0xAB000000u, c.shift, c.factor), c.want)
            << std::hex << c.pixel << std::dec << " shift " << c.shift << " factor " << c.factor;
}

TEST(Colorize, SaturationAboveFullStopsAtFull) {
    // S 188 scaled by 255/128 would be 374: it stays at 255, not 374 mod 256.
    const uint32_t hsl = RGBtoHSL(Rgb(200, 30, 30));
    ASSERT_EQ((hsl >> 8) & 0xFF, 188u);
    // The mask keeps hue and lightness, and only the saturation byte is replaced.
    EXPECT_EQ(ColorizeOne(Rgb(200, 30, 30), 0, 255), HSLtoRGB((hsl & 0xFF00FFu) | 0xFF00u));
    // Below the limit the quotient truncates: 188 * 130 / 128 = 190.
    EXPECT_EQ(ColorizeOne(Rgb(200, 30, 30), 0, 130), HSLtoRGB((hsl & 0xFF00FFu) | (190u << 8)));
}

TEST(Colorize, GreysKeepTheirLevelsForEveryShiftAndFactor) {
    // Pixel (v % 16, v / 16) holds grey v. A grey has saturation 0, which stays 0 under any
    // factor, so the shifted hue has no effect.
    Dib greys = pxtest::MakeImage(16, 16, [](int32_t x, int32_t y) {
        return pxtest::Grey(static_cast<uint32_t>(y * 16 + x)) | 0x7F000000u;
    });
    for (int32_t shift : {0, 1, 85, -85, 200})
        for (int32_t factor : {0, 64, 128, 200, 255}) {
            Dib out(Colorize(greys, shift, factor));
            ASSERT_TRUE(out);
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(out.at(v % 16, v / 16), pxtest::Grey(static_cast<uint32_t>(v))) << shift << " " << factor;
        }
}

TEST(Colorize, EveryPixelIsConvertedAndNothingBeyond) {
    Dib in = pxtest::Noise(37, 11, 4);
    Dib out(Colorize(in, 40, 100));
    ASSERT_TRUE(out);
    EXPECT_EQ(out.width(), 37);
    EXPECT_EQ(out.height(), 11);
    EXPECT_EQ(IsValidDIBHandle(out), 1);
    for (int32_t y = 0; y < 11; ++y)
        for (int32_t x = 0; x < 37; ++x) {
            const uint32_t hsl = RGBtoHSL(in.at(x, y));
            const uint32_t h = (((hsl >> 16) + 40) & 0xFF) << 16;
            // No limit is needed at factor 100: even 255 * 100 / 128 is only 199.
            const uint32_t s = ((hsl >> 8) & 0xFF) * 100 / 128;
            ASSERT_EQ(out.at(x, y), HSLtoRGB(h | (s << 8) | (hsl & 0xFF))) << x << "," << y;
        }
}

TEST(Colorize, RejectsInvalidImagesAndFailsCleanly) {
    auto bytes = pxtest::Uniform(3, 3, 1).bytes();
    // Flips one bit in the last byte, past the pixels, so only the block's closing bytes are
    // wrong.
    bytes[bytes.size() - 1] ^= 1;
    HGLOBAL bad = pxtest::RawBlock(bytes);
    DIBHandle freed = AllocDIBHandle(2, 2);
    FreeDIBHandle(freed);
    for (DIBHandle h : {DIBHandle{}, bad, freed}) EXPECT_EQ(Colorize(h, 10, 128), nullptr);
    GlobalFree(bad);
    Dib in = pxtest::Noise(5, 4, 2);
    // The lambda returns a bare handle because the sweep frees the result itself.
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return Colorize(in, 10, 200); });
}
