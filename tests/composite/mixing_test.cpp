#include "mixing_rule.h"
#include "support/test_support.h"

#include <climits>
#include <cstring>

using pxtest::Dib;

namespace {

enum class Op { kOverWrite, kColorKey, kAlphaBlend };
const Op kOps[] = {Op::kOverWrite, Op::kColorKey, Op::kAlphaBlend};
const char *Name(Op op) {
    return op == Op::kOverWrite ? "OverWrite" : op == Op::kColorKey ? "ColorKey" : "AlphaBlend";
}

constexpr uint32_t kKey = 0x00FF00FFu;

int32_t Mix(Op op, DIBHandle s, DIBHandle d, int32_t x, int32_t y) {
    switch (op) {
    case Op::kOverWrite: return DIBMixingOverWrite(s, d, x, y);
    case Op::kColorKey: return DIBMixingWithColorKey(s, d, x, y, kKey);
    case Op::kAlphaBlend: return DIBMixingWithAlphaBlend(s, d, x, y);
    }
    return -1;
}

// One pixel pair by the plain rules, channel by channel.
uint32_t RulePixel(Op op, uint32_t s, uint32_t d) {
    if (op == Op::kOverWrite) return s;
    if (op == Op::kColorKey) return ((s ^ kKey) & 0x00F0F0F0u) ? s : d;
    return mixtest::BlendPixel(s, d);
}

struct Pixels {
    int32_t w, h;
    std::vector<uint32_t> p;
};

// The whole operation pair by pair in the fixed order: rows first to last,
// pixels left to right, each source pixel read just before its destination
// is written. With src == dst reads see earlier writes.
int32_t Reference(Op op, const Pixels *src, Pixels *dst, int64_t x, int64_t y) {
    const int64_t top = std::max<int64_t>(0, y), bottom = std::min<int64_t>(dst->h, y + src->h);
    const int64_t left = std::max<int64_t>(0, x), right = std::min<int64_t>(dst->w, x + src->w);
    if (right <= left || bottom <= top) return 0;
    for (int64_t ty = top; ty < bottom; ++ty)
        for (int64_t tx = left; tx < right; ++tx) {
            const uint32_t s = src->p[static_cast<size_t>((ty - y) * src->w + (tx - x))];
            uint32_t &d = dst->p[static_cast<size_t>(ty * dst->w + tx)];
            d = RulePixel(op, s, d);
        }
    return 1;
}

Pixels Snapshot(const Dib &d) { return Pixels{d.width(), d.height(), d.pixels()}; }

// Noise whose fourth bytes span 0..255 and where about a third of the pixels
// match the key, so every rule takes both of its branches.
Dib Mixed(int32_t w, int32_t h, uint32_t seed) {
    Dib d = pxtest::Noise(w, h, seed);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            if ((x + 2 * y + static_cast<int32_t>(seed)) % 3 == 0) d.set(x, y, (d.at(x, y) & 0xFF0F0F0Fu) | (kKey & 0x00F0F0F0u));
    return d;
}

}  // namespace

TEST(Mixing, PlacementAndClippingAgainstTheRules) {
    struct Case {
        int32_t sw, sh, dw, dh, x, y;
    };
    const Case cases[] = {
        {2, 2, 3, 3, -1, -1},   // only the source's (1, 1), onto (0, 0)
        {2, 2, 3, 3, 0, 0},     {2, 2, 3, 3, 1, 1},  {2, 2, 3, 3, 2, 2},   {4, 3, 3, 3, 0, 0},
        {5, 5, 3, 3, -1, -2},   {1, 7, 6, 4, 5, -3}, {7, 1, 4, 6, -3, 5},  {3, 3, 9, 9, 6, 0},
        {9, 8, 10, 7, 1, -1},   {16, 2, 16, 2, 0, 0},
    };
    for (Op op : kOps)
        for (const auto &c : cases) {
            Dib s = Mixed(c.sw, c.sh, 1), d = Mixed(c.dw, c.dh, 2);
            const Pixels src = Snapshot(s);
            Pixels want = Snapshot(d);
            const int32_t r = Reference(op, &src, &want, c.x, c.y);
            ASSERT_EQ(r, 1);
            EXPECT_EQ(Mix(op, s, d, c.x, c.y), 1) << Name(op);
            EXPECT_EQ(d.pixels(), want.p) << Name(op) << " " << c.sw << "x" << c.sh << " on " << c.dw << "x" << c.dh
                                          << " at " << c.x << "," << c.y;
            EXPECT_EQ(s.pixels(), src.p) << "the source is only read";
        }
}

TEST(Mixing, CornerOverlapTouchesOnePixel) {
    Dib s = pxtest::MakeImage(2, 2, [](int32_t x, int32_t y) { return 0xA0000000u | static_cast<uint32_t>(10 * y + x); });
    Dib d = pxtest::Uniform(3, 3, 0x11223344u);
    ASSERT_EQ(DIBMixingOverWrite(s, d, -1, -1), 1);
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(d.at(x, y), x == 0 && y == 0 ? 0xA000000Bu : 0x11223344u);
}

TEST(Mixing, NoOverlapWritesNothing) {
    struct Case {
        int32_t sw, sh, x, y;
    };
    // On a 3 x 3 destination; the last ones would wrap 32-bit edge sums.
    const Case cases[] = {{2, 2, 3, 0},        {2, 2, -2, 0},       {2, 2, 0, 3},         {2, 2, 0, -2},
                          {2, 2, -5, -5},      {2, 2, INT32_MAX, 0}, {2, 2, 0, INT32_MAX}, {2, 2, INT32_MIN, 0},
                          {2, 2, 0, INT32_MIN}, {2, 2, INT32_MAX, INT32_MIN}};
    for (Op op : kOps)
        for (const auto &c : cases) {
            Dib s = Mixed(c.sw, c.sh, 3), d = Mixed(3, 3, 4);
            const auto before = d.bytes();
            EXPECT_EQ(Mix(op, s, d, c.x, c.y), 0) << Name(op) << " at " << c.x << "," << c.y;
            EXPECT_EQ(d.bytes(), before);
        }
}

TEST(Mixing, PixelRulesOfTheDocumentedValues) {
    // OverWrite carries the fourth byte.
    Dib s = pxtest::Uniform(1, 1, 0x7F010203u), d = pxtest::Uniform(1, 1, 0);
    ASSERT_EQ(DIBMixingOverWrite(s, d, 0, 0), 1);
    EXPECT_EQ(d.at(0, 0), 0x7F010203u);

    // Colour key 0x00FF00FF: bytes F3 0D FA 80 match it, EF 00 FF 00 do not.
    Dib key_like = pxtest::Uniform(1, 1, 0x80FA0DF3u), other = pxtest::Uniform(1, 1, 0x00FF00EFu);
    Dib dk = pxtest::Uniform(1, 1, 0x12345678u);
    ASSERT_EQ(DIBMixingWithColorKey(key_like, dk, 0, 0, 0x00FF00FFu), 1);
    EXPECT_EQ(dk.at(0, 0), 0x12345678u);
    // The key's top byte plays no part.
    ASSERT_EQ(DIBMixingWithColorKey(key_like, dk, 0, 0, 0xABFF00FFu), 1);
    EXPECT_EQ(dk.at(0, 0), 0x12345678u);
    ASSERT_EQ(DIBMixingWithColorKey(other, dk, 0, 0, 0x00FF00FFu), 1);
    EXPECT_EQ(dk.at(0, 0), 0x00FF00EFu);

    // Alpha: source 200, 100, 50 (blue, green, red) over 10, 20, 30 with 77.
    struct Case {
        uint32_t a, b, g, r;
    };
    for (const Case c : {Case{0, 199, 99, 49}, Case{128, 104, 59, 39}, Case{255, 9, 19, 29}}) {
        Dib src = pxtest::Uniform(1, 1, (c.a << 24) | pxtest::Rgb(50, 100, 200));
        Dib dst = pxtest::Uniform(1, 1, (77u << 24) | pxtest::Rgb(30, 20, 10));
        ASSERT_EQ(DIBMixingWithAlphaBlend(src, dst, 0, 0), 1);
        EXPECT_EQ(dst.at(0, 0), (77u << 24) | pxtest::Rgb(c.r, c.g, c.b)) << "a = " << c.a;
    }
    // White over white is 254 whatever the weight.
    for (uint32_t a = 0; a < 256; ++a) {
        Dib src = pxtest::Uniform(1, 1, (a << 24) | 0xFFFFFFu), dst = pxtest::Uniform(1, 1, 0xFFFFFFFFu);
        ASSERT_EQ(DIBMixingWithAlphaBlend(src, dst, 0, 0), 1);
        ASSERT_EQ(dst.at(0, 0), 0xFFFEFEFEu) << a;
    }
}

TEST(Mixing, AlphaBlendMatchesTheChannelRuleForEveryWeight) {
    // Every weight against random channels and the extremes, in runs long
    // enough for any vectorised loop.
    Dib s = pxtest::MakeImage(256, 8, [](int32_t x, int32_t y) {
        const uint32_t rgb = y == 0 ? 0xFFFFFF : y == 1 ? 0 : (static_cast<uint32_t>(x) * 2654435761u >> y) & 0xFFFFFF;
        return (static_cast<uint32_t>(x) << 24) | rgb;
    });
    Dib d = pxtest::Noise(256, 8, 9);
    const Pixels src = Snapshot(s);
    Pixels want = Snapshot(d);
    Reference(Op::kAlphaBlend, &src, &want, 0, 0);
    ASSERT_EQ(DIBMixingWithAlphaBlend(s, d, 0, 0), 1);
    EXPECT_EQ(d.pixels(), want.p);
}

TEST(Mixing, SameImageFollowsTheFixedOrder) {
    // Source and destination one image: pixels already written are read in
    // their new value, so a shift right or down repeats the first pixels
    // instead of moving them (a block move would give a different picture).
    struct Shift {
        int32_t x, y;
    };
    const Shift shifts[] = {{0, 0},  {1, 0},  {3, 0}, {-1, 0}, {-4, 0}, {0, 1}, {0, -1}, {2, 1},
                            {-2, 1}, {1, -2}, {-3, -1}, {12, 0}, {-12, 0}, {5, 3}, {0, 6}};
    for (Op op : kOps)
        for (const auto &sh : shifts) {
            Dib img = Mixed(13, 6, 5);
            Pixels want = Snapshot(img);
            const int32_t expected = Reference(op, &want, &want, sh.x, sh.y);
            EXPECT_EQ(Mix(op, img, img, sh.x, sh.y), expected) << Name(op);
            EXPECT_EQ(img.pixels(), want.p) << Name(op) << " shifted by " << sh.x << "," << sh.y;
        }
    // The plain case spelt out: a row shifted right by one becomes its first pixel.
    Dib row = pxtest::MakeImage(5, 1, [](int32_t x, int32_t) { return static_cast<uint32_t>(x + 1); });
    ASSERT_EQ(DIBMixingOverWrite(row, row, 1, 0), 1);
    EXPECT_EQ(row.pixels(), (std::vector<uint32_t>{1, 1, 1, 1, 1}));
}

TEST(Mixing, InvalidImagesAreRejectedWithoutWriting) {
    // The colour-key and alpha operations validate both images as the plain
    // copy does, so a damaged block is never measured by its header.
    Dib good = Mixed(4, 4, 6);
    auto damaged_bytes = good.bytes();
    damaged_bytes[damaged_bytes.size() - 2] ^= 0x5A;  // the guard word
    auto lying_bytes = good.bytes();
    const int32_t wider = 400;  // the header claims far more than the block holds
    std::memcpy(lying_bytes.data() + 4, &wider, 4);
    for (Op op : kOps) {
        HGLOBAL damaged = pxtest::RawBlock(damaged_bytes), lying = pxtest::RawBlock(lying_bytes);
        Dib other = Mixed(4, 4, 7);
        const auto before = other.bytes();
        EXPECT_EQ(Mix(op, nullptr, other, 0, 0), 0) << Name(op);
        EXPECT_EQ(Mix(op, other, nullptr, 0, 0), 0) << Name(op);
        EXPECT_EQ(Mix(op, damaged, other, 0, 0), 0) << Name(op);
        EXPECT_EQ(Mix(op, lying, other, 0, 0), 0) << Name(op);
        EXPECT_EQ(other.bytes(), before);
        EXPECT_EQ(Mix(op, other, damaged, 0, 0), 0) << Name(op);
        EXPECT_EQ(Mix(op, other, lying, 0, 0), 0) << Name(op);
        EXPECT_EQ(pxtest::BlockBytes(damaged), damaged_bytes);
        EXPECT_EQ(pxtest::BlockBytes(lying), lying_bytes);
        GlobalFree(damaged);
        GlobalFree(lying);
    }
}

TEST(Mixing, ImagesOfSixtyFiveThousandPixelsAndMoreUseTheirFullSize) {
    // 16-bit sizes would measure 70,000 as 4,464 and 65,536 as 0; the full
    // sizes place and step every row where it is.
    for (Op op : kOps)
        for (int32_t wide : {65536, 70000}) {
            Dib s = Mixed(wide, 2, 8), d = Mixed(wide, 3, 9);
            const Pixels src = Snapshot(s);
            Pixels want = Snapshot(d);
            ASSERT_EQ(Reference(op, &src, &want, -3, 1), 1);
            EXPECT_EQ(Mix(op, s, d, -3, 1), 1) << Name(op) << " " << wide;
            EXPECT_EQ(d.pixels() == want.p, true) << Name(op) << " " << wide;
        }
    Dib tall = Mixed(1, 70000, 10), column = Mixed(2, 70001, 11);
    const Pixels src = Snapshot(tall);
    Pixels want = Snapshot(column);
    Reference(Op::kOverWrite, &src, &want, 1, 1);
    EXPECT_EQ(DIBMixingOverWrite(tall, column, 1, 1), 1);
    EXPECT_EQ(column.pixels() == want.p, true);
}
