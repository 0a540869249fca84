/*
 * Checks Light, Gamma and ApplyLookupTable, which change each byte of a pixel through a 256-entry
 * table. AllLevels makes an image that contains each level in all four bytes, and TableOf turns
 * the result back into the table that was applied. The documented entries, extreme arguments and
 * the gamma formula are then compared level by level. The last tests give ApplyLookupTable its own
 * tables on small and large images and check that null arguments and damaged blocks are refused.
 */
#include "support/test_support.h"
#include "tone/lookup_table.h"

#include <cmath>
#include <limits>

using pxtest::Dib;

namespace {

// Every level 0..255 in every byte: pixel v holds (v, v, v, v).
Dib AllLevels() {
    return pxtest::MakeImage(16, 16, [](int32_t x, int32_t y) {
        const uint32_t v = static_cast<uint32_t>(y * 16 + x);
        return v | (v << 8) | (v << 16) | (v << 24);
    });
}

// The level table an operation applied, read back from AllLevels, checking
// that all four bytes of each pixel went through the same table.
std::vector<int> TableOf(const Dib &result) {
    std::vector<int> t(256);
    for (int v = 0; v < 256; ++v) {
        const uint32_t p = result.at(v % 16, v / 16);
        t[v] = static_cast<int>(p & 0xFF);
        // Multiplying by 0x01010101 repeats the level in all four bytes, so a byte that took
        // another path shows up here.
        EXPECT_EQ(p, static_cast<uint32_t>(t[v]) * 0x01010101u) << "level " << v;
    }
    return t;
}

struct LevelCase {
    int in, out;
};

}  // namespace

TEST(Light, LevelTablesOfTheDocumentedArguments) {
    struct Case {
        int32_t brightness, contrast;
        std::vector<LevelCase> levels;
    };
    // Contrast 100 doubles the distance from 128: level 65 gives 128 - 126 = 2 and 64 gives 0.
    // Above 128 a whole-number result comes out one lower, so 191 gives 128 + 126 - 1 = 253.
    // Brightness is added on top: 129 with 50 gives 178, and 207 stops at 255.
    const Case cases[] = {
        {0, 0, {{0, 0}, {128, 128}, {129, 128}, {255, 254}}},
        {0, -100, {{0, 128}, {77, 128}, {255, 128}}},
        {50, 0, {{0, 50}, {128, 178}, {129, 178}, {206, 255}, {207, 255}}},
        {0, 100, {{64, 0}, {65, 2}, {128, 128}, {129, 129}, {191, 253}, {192, 255}}},
        {0, -50, {{0, 64}, {128, 128}, {129, 128}, {130, 128}, {255, 191}}},
        {-300, 0, {{0, 0}, {255, 0}}},
        {300, 0, {{0, 255}, {255, 255}}},
    };
    Dib in = AllLevels();
    for (const auto &c : cases) {
        Dib out(Light(in, c.brightness, c.contrast));
        ASSERT_TRUE(out);
        auto t = TableOf(out);
        for (auto l : c.levels)
            EXPECT_EQ(t[l.in], l.out) << "Light(" << c.brightness << ", " << c.contrast << ") level " << l.in;
    }
    // Light(0, 0): 0..128 kept, every level above lowered by one.
    Dib same(Light(in, 0, 0));
    auto t = TableOf(same);
    for (int v = 0; v < 256; ++v) EXPECT_EQ(t[v], v <= 128 ? v : v - 1) << v;
    // Light(50, 0): 0..128 rise by 50, 129..206 by 49.
    Dib up(Light(in, 50, 0));
    auto u = TableOf(up);
    // Stops at 206 because 206 + 49 = 255; higher levels saturate and leave the formula.
    for (int v = 0; v <= 206; ++v) EXPECT_EQ(u[v], v <= 128 ? v + 50 : v + 49) << v;
}

TEST(Light, ExtremeArgumentsAreDefined) {
    Dib in = AllLevels();
    // Sums that would wrap 32 bits are formed exactly: these are far beyond
    // the range, so every level saturates the way the slope points.
    Dib bright(Light(in, INT32_MAX, 0)), dark(Light(in, INT32_MIN, 0));
    Dib steep(Light(in, 0, INT32_MAX)), flat(Light(in, 0, INT32_MIN));
    auto b = TableOf(bright), d = TableOf(dark), s = TableOf(steep), f = TableOf(flat);
    for (int v = 0; v < 256; ++v) {
        EXPECT_EQ(b[v], 255);
        EXPECT_EQ(d[v], 0);
        // Level 128 is the pivot: its distance is 0, so no slope moves it. The lowest contrast
        // makes the slope negative, which swaps the two ends in the next check.
        EXPECT_EQ(s[v], v < 128 ? 0 : v == 128 ? 128 : 255) << v;
        EXPECT_EQ(f[v], v < 128 ? 255 : v == 128 ? 128 : 0) << v;
    }
}

TEST(Gamma, LevelTablesOfTheDocumentedArguments) {
    struct Case {
        float gamma;
        std::vector<LevelCase> levels;
    };
    // The entries follow 255 * (v / 255) ^ (1 / gamma), truncated. Gamma 2 takes 64 to the square
    // root of 64 * 255, which is 127.7, giving 127; gamma 0.5 takes 128 to 128 * 128 / 255 =
    // 64.25, giving 64.
    const Case cases[] = {
        {2.0f, {{0, 0}, {1, 15}, {64, 127}, {128, 180}, {254, 254}, {255, 255}}},
        {0.5f, {{0, 0}, {16, 1}, {64, 16}, {128, 64}, {254, 253}, {255, 255}}},
    };
    Dib in = AllLevels();
    for (const auto &c : cases) {
        Dib out(Gamma(in, c.gamma));
        ASSERT_TRUE(out);
        auto t = TableOf(out);
        for (auto l : c.levels) EXPECT_EQ(t[l.in], l.out) << "Gamma(" << c.gamma << ") level " << l.in;
    }
    Dib noise = pxtest::Noise(5, 7, 3);
    Dib copy(Gamma(noise, 1.0f));
    // Gamma 1 must be an exact copy, fourth bytes included.
    EXPECT_EQ(copy.pixels(), noise.pixels());
}

TEST(Gamma, TableIsTheFormulaInDouble) {
    for (float g : {0.137f, 0.3f, 0.9f, 1.7f, 3.3f, 10.0f}) {
        uint8_t table[256];
        ASSERT_TRUE(px::BuildGammaTable(g, table));
        const double e = 1.0 / g;
        // Dividing by m scales the curve so that 255 maps to 255. The steps stay in this order
        // because the comparison is exact, and a rearranged formula could truncate to a
        // neighbouring level.
        const double m = std::pow(255.0, e) * (1.0 / 255.0);
        for (int v = 0; v < 256; ++v) {
            const int want = std::min(255, static_cast<int>(std::pow(double(v), e) / m));
            EXPECT_EQ(table[v], want) << "gamma " << g << " level " << v;
        }
    }
}

TEST(Gamma, RefusesGammaWithoutAPositiveValue) {
    Dib in = AllLevels();
    const long live = px::testing::LiveBlocks();
    // NaN compares false with everything, so a test for gamma <= 0 alone would let it through.
    // Negative zero equals zero and is refused with it.
    for (float g : {0.0f, -0.0f, -1.0f, -std::numeric_limits<float>::infinity(),
                    std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(Gamma(in, g), nullptr) << g;
    EXPECT_EQ(px::testing::LiveBlocks(), live);
    // Infinite gamma is the limit of the curve: every level to 255. A gamma
    // so small that pow overflows keeps 255 and sends the rest to 0.
    Dib inf(Gamma(in, std::numeric_limits<float>::infinity()));
    Dib tiny(Gamma(in, 1e-30f));
    auto a = TableOf(inf), b = TableOf(tiny);
    for (int v = 0; v < 256; ++v) {
        // An infinite gamma makes the exponent 0, and pow(0, 0) is 1, so even level 0 goes to 255.
        EXPECT_EQ(a[v], 255);
        // From level 2 up the plain formula would divide infinity by infinity here, so these
        // entries cannot come from it directly.
        EXPECT_EQ(b[v], v == 255 ? 255 : 0) << v;
    }
}

TEST(ToneTables, RejectInvalidHandlesAndFailCleanly) {
    auto bytes = pxtest::Uniform(3, 3, 1).bytes();
    bytes[bytes.size() - 1] ^= 1;  // damaged guard word
    HGLOBAL bad = pxtest::RawBlock(bytes);
    EXPECT_EQ(Light(nullptr, 0, 0), nullptr);
    EXPECT_EQ(Light(bad, 0, 0), nullptr);
    EXPECT_EQ(Gamma(nullptr, 1.0f), nullptr);
    EXPECT_EQ(Gamma(bad, 1.0f), nullptr);
    GlobalFree(bad);

    Dib in = pxtest::Noise(9, 4, 1);
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return Light(in, 5, 5); });
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return Gamma(in, 2.2f); });
}

TEST(ApplyLookupTable, MapsEveryPixelAndNothingBeyond) {
    uint8_t table[256];
    // 255 - v inverts the bits of a byte, so the expected pixel is simply the complement of the
    // whole word, fourth byte included.
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v);
    // The pixel counts 1, 9 and 35 are odd, so a loop that takes pixels in pairs or larger even
    // groups has some left over.
    for (auto [w, h] : {std::pair{1, 1}, {3, 3}, {5, 7}}) {
        Dib in = pxtest::Noise(w, h, static_cast<uint32_t>(w * h));
        Dib out(AllocDIBHandle(w, h));
        EXPECT_EQ(ApplyLookupTable(in, table, out), 1);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) EXPECT_EQ(out.at(x, y), ~in.at(x, y));
        EXPECT_EQ(IsValidDIBHandle(out), 1) << "guard word untouched";
    }
    Dib img(AllocDIBHandle(2, 2));
    // Each argument is null in turn while the other two are usable, and the result must be 0 each
    // time.
    EXPECT_EQ(ApplyLookupTable(nullptr, table, img), 0);
    EXPECT_EQ(ApplyLookupTable(img, nullptr, img), 0);
    EXPECT_EQ(ApplyLookupTable(img, table, nullptr), 0);
}

TEST(ApplyLookupTable, WideTablePathMatchesThePlainRule) {
    // Images of 65,536 pixels and more take the paired table; the plain rule
    // is one lookup per byte.
    uint8_t table[256];
    uint32_t s = 99;
    // A fixed pseudo-random table: the shift and cast keep bits 23 to 30 of each step. Entries
    // bear no simple relation to their index, so bytes looked up in the wrong order are likely to
    // show.
    for (auto &t : table) t = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 23);
    // 256 x 256 is exactly 65,536 pixels, the smallest image on this path. 301 x 257 is 77,357, an
    // odd count.
    for (auto [w, h] : {std::pair{256, 256}, {301, 257}}) {
        Dib in = pxtest::Noise(w, h, 5);
        Dib out(AllocDIBHandle(w, h));
        ASSERT_EQ(ApplyLookupTable(in, table, out), 1);
        const auto src = in.pixels(), got = out.pixels();
        for (size_t i = 0; i < src.size(); ++i) {
            uint32_t want = 0;
            // Looks up each byte by itself and puts it back in its own position, with no pairing
            // involved.
            for (int b = 0; b < 4; ++b) want |= uint32_t{table[(src[i] >> (8 * b)) & 0xFF]} << (8 * b);
            ASSERT_EQ(got[i], want) << "pixel " << i;
        }
    }
}
