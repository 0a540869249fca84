/*
 * Checks the bilinear export and its two workers against the reference rule in geotest, with
 * hand-worked values fixing the rule at a few sizes. Both workers interpolate with weights in
 * 1/256 steps and differ only in which end they round exact half steps from, so most tests compute
 * the rule twice, with true for horizontal first and false for vertical first.
 * PicksHorizontalFirst predicts which of the two the export must match. The remaining tests cover
 * the row scaler called directly, sizes that wrap at 16 bits, and refusals and allocation
 * failures, where the live block count must come back to its start.
 */
#include "geometry/bilinear.h"
#include "geometry/bilinear_rule.h"
#include "geometry/locks.h"
#include "support/test_support.h"

#include <vector>

using pxtest::Dib;

namespace {

// The worker the export picks, by the rule on sizes modulo 65,536.
bool PicksHorizontalFirst(const Dib &in, int32_t w2, int32_t h2) {
    // The casts keep the low 16 bits, so a width of 65,536 becomes 0 and its ratio becomes 0. The
    // comparison is strict: equal ratios, as when the size stays, mean vertical first.
    const double w16 = static_cast<uint16_t>(in.width()), h16 = static_cast<uint16_t>(in.height());
    return w16 / w2 > h16 / h2;
}

// Reads column 0 only, which is the whole image for the results one pixel wide that it is used on.
std::vector<uint32_t> Column(const Dib &d) {
    std::vector<uint32_t> c;
    for (int32_t y = 0; y < d.height(); ++y) c.push_back(d.at(0, y));
    return c;
}

// The documented 1 x 2 case: stored rows 0 and 255.
Dib DarkThenLight() { return pxtest::MakeImage(1, 2, [](int32_t, int32_t y) { return y ? 0xFFFFFFFFu : 0u; }); }

}  // namespace

TEST(BilinearInterpolation, DocumentedValues) {
    Dib ramp = pxtest::MakeImage(2, 1, [](int32_t x, int32_t) { return x ? 0xFFFFFFFFu : 0u; });
    Dib up(BilinearInterpolation(ramp, 4, 1));
    ASSERT_TRUE(up);
    // Output centres fall at -0.25, 0.25, 0.75 and 1.25 input pixels, and the outer two are held
    // at the ends. The inner ones give 255 * 64 / 256 = 63.75 and 255 * 192 / 256 = 191.25, cut
    // down to 0x3F and 0xBF.
    EXPECT_EQ(up.pixels(), (std::vector<uint32_t>{0, 0x3F3F3F3F, 0xBFBFBFBF, 0xFFFFFFFF}));

    const uint32_t levels[] = {10, 20, 30, 41};
    Dib four = pxtest::MakeImage(4, 1, [&](int32_t x, int32_t) { return levels[x] * 0x01010101u; });
    Dib down(BilinearInterpolation(four, 2, 1));
    // Each result is the mean of two pixels with the fraction dropped: (30 + 41) / 2 = 35.5 gives
    // 35. The odd 41 is there to tell cutting from rounding.
    EXPECT_EQ(down.pixels(), (std::vector<uint32_t>{15 * 0x01010101u, 35 * 0x01010101u}));

    // Horizontal first (1/1 > 2/512), rows counted from the last stored one.
    Dib tall(BilinearInterpolation(DarkThenLight(), 1, 512));
    ASSERT_TRUE(tall);
    const auto c = Column(tall);
    // Row y lies (y + 0.5) / 256 - 0.5 of the way from dark to light. Row 128 is at half a step,
    // which this worker rounds up to 1, and 255 * 1 / 256 still cuts to 0. Row 129, at 1.5 steps,
    // takes 2 and gives 1.
    for (int32_t y = 0; y <= 128; ++y) EXPECT_EQ(c[y], 0u) << y;
    EXPECT_EQ(c[129], 0x01010101u);
    EXPECT_EQ(c[130], 0x02020202u);
    for (int32_t y = 383; y < 512; ++y) EXPECT_EQ(c[y], 0xFFFFFFFFu) << y;
}

TEST(BilinearInterpolation, SameSizeCopiesAndFlatImagesStayFlat) {
    Dib noise = pxtest::Noise(13, 6, 8);
    Dib same(BilinearInterpolation(noise, 13, 6));
    // Compares whole blocks, so everything stored around the pixels must match as well.
    EXPECT_EQ(same.bytes(), noise.bytes());
    for (uint32_t word : {0xFFFFFFFFu, 0x80402010u}) {
        Dib flat = pxtest::Uniform(7, 5, word);
        Dib one = pxtest::Uniform(1, 1, word);
        for (auto [w, h] : {std::pair{1, 1}, {3, 11}, {20, 2}, {64, 64}}) {
            Dib a(BilinearInterpolation(flat, w, h)), b(BilinearInterpolation(one, w, h));
            // The two weights of a pair sum to 256, so a constant byte survives exactly: 0x80
            // gives 128 * 256 / 256 = 128 at any weight. With a single input pixel both taps land
            // on that pixel.
            EXPECT_EQ(a.pixels(), std::vector<uint32_t>(static_cast<size_t>(w) * h, word)) << w << "x" << h;
            EXPECT_EQ(b.pixels(), std::vector<uint32_t>(static_cast<size_t>(w) * h, word)) << w << "x" << h;
        }
    }
}

TEST(BilinearWorkers, EachGivesTheRuleInItsOwnRowNumbering) {
    struct Case {
        int32_t w1, h1, w2, h2;
    };
    // The sizes lead the export both ways. 7x5 to 19x13 compares 0.368 with 0.385 and goes
    // vertical first; 19x13 to 7x5 compares 2.71 with 2.6 and goes horizontal first.
    const Case cases[] = {
        {7, 5, 19, 13}, {19, 13, 7, 5}, {16, 9, 5, 22}, {3, 40, 17, 9}, {1, 7, 9, 3},
        {9, 1, 4, 6},   {2, 2, 512, 3}, {33, 17, 33, 40}, {40, 17, 21, 17}, {5, 6, 1, 1},
    };
    for (const Case &c : cases) {
        Dib in = pxtest::Noise(c.w1, c.h1, static_cast<uint32_t>(c.w1 * 100 + c.h1));
        const auto ref_last = geotest::BilinearRule(in, c.w2, c.h2, true), ref_first = geotest::BilinearRule(in, c.w2, c.h2, false);
        Dib hf(BilinearHorizontalFirst(in, c.w2, c.h2)), vf(BilinearVerticalFirst(in, c.w2, c.h2));
        Dib chosen(BilinearInterpolation(in, c.w2, c.h2));
        ASSERT_TRUE(hf && vf && chosen);
        const auto size = std::to_string(c.w1) + "x" + std::to_string(c.h1) + " to " + std::to_string(c.w2) +
                          "x" + std::to_string(c.h2);
        EXPECT_EQ(hf.pixels(), ref_last) << size;
        EXPECT_EQ(vf.pixels(), ref_first) << size;
        EXPECT_EQ(chosen.pixels(), PicksHorizontalFirst(in, c.w2, c.h2) ? ref_last : ref_first) << size;
        EXPECT_EQ(IsValidDIBHandle(hf), 1);
        EXPECT_EQ(IsValidDIBHandle(vf), 1);
        geotest::ExpectUnlocked(in);
    }
}

TEST(BilinearWorkers, ChoiceDecidesHalfStepRounding) {
    // Enlarging 2 rows to 512 puts weights exactly between two 1/256 steps;
    // each worker rounds them from its own end.
    Dib in = DarkThenLight();
    Dib hf(BilinearHorizontalFirst(in, 1, 512)), vf(BilinearVerticalFirst(in, 1, 512));
    EXPECT_EQ(hf.pixels(), geotest::BilinearRule(in, 1, 512, true));
    EXPECT_EQ(vf.pixels(), geotest::BilinearRule(in, 1, 512, false));
    // Guards the test itself: if the two rules agreed at this size, the comparisons with the
    // export below could not tell which worker ran.
    EXPECT_NE(hf.pixels(), vf.pixels());
    // Vertical first: every step one row later, rows 0 to 129 hold 0, 130
    // holds 1, 383 holds 254 and 384 on 255.
    const auto v = Column(vf);
    EXPECT_EQ(v[129], 0u);
    EXPECT_EQ(v[130], 0x01010101u);
    EXPECT_EQ(v[383], 0xFEFEFEFEu);
    EXPECT_EQ(v[384], 0xFFFFFFFFu);
    // The export takes horizontal first here, and vertical first when the
    // image grows more across than down.
    Dib chosen_h(BilinearInterpolation(in, 1, 512)), chosen_v(BilinearInterpolation(in, 1024, 512));
    // The ratios are 1/1 against 2/512 for the first call and 1/1024 against 2/512 for the second,
    // so only the width asked for changes the choice.
    EXPECT_EQ(chosen_h.pixels(), hf.pixels());
    EXPECT_EQ(chosen_v.pixels(), geotest::BilinearRule(in, 1024, 512, false));
    EXPECT_NE(chosen_v.pixels(), geotest::BilinearRule(in, 1024, 512, true));
}

TEST(BilinearWorkers, ScaleRowHorizontalWritesSumsAtTheCursor) {
    Dib in = pxtest::Noise(6, 3, 12);
    const int32_t w2 = 11;
    std::vector<int32_t> idx(w2);
    std::vector<uint16_t> weight(w2);
    px::BuildColumnTable(6, w2, idx.data(), weight.data());
    const auto taps = geotest::Taps(6, w2, false);
    for (int32_t i = 0; i < w2; ++i) {
        // The table must agree with the reference taps first, because the sums below are worked
        // out from those taps and not from idx and weight.
        EXPECT_EQ(idx[i], taps[i].lo);
        EXPECT_EQ(weight[i], taps[i].weight);
    }
    // Four sums per output pixel, plus four marked entries behind them to catch a write past the
    // row. A sum is at most 255 * 256 = 65,280, so it fits 16 bits undivided.
    std::vector<uint16_t> sums(4 * w2 + 4, 0xBEEF);
    RowScaleInfo info{4, w2, 6, 3, idx.data(), weight.data(), in.bits(), 24, 0, sums.data()};
    ScaleRowHorizontal(&info);
    // The cursor must end just behind the row's 44 sums, where a following row would go on.
    EXPECT_EQ(info.cursor, sums.data() + 4 * w2);
    for (int32_t i = 0; i < w2; ++i)
        for (int q = 0; q < 4; ++q) {
            auto b = [&](int32_t x) { return (in.at(x, 2) >> (8 * q)) & 0xFF; };  // row 0 is stored row 2
            // The weight belongs to the lower tap and the upper one gets the rest of 256.
            EXPECT_EQ(sums[4 * i + q], b(taps[i].lo) * taps[i].weight + b(taps[i].hi) * (256 - taps[i].weight));
        }
    EXPECT_EQ(sums[4 * w2], 0xBEEF) << "nothing past the row";
}

TEST(BilinearInterpolation, SixteenBitSizesPickTheWorkerOnly) {
    // 65,536 reads as 0 in 16 bits, so the choice differs from the one full
    // sizes would give, but the worker scales the whole image, in bounds.
    // Wide: vertical first is taken (0 / 1 is not above 2 / 512), and the
    // rows' half steps show it.
    Dib wide = pxtest::MakeImage(65536, 2, [](int32_t x, int32_t y) {
        // The two rows must differ for the rounding of half steps between them to show; equal rows
        // would give the same result from either worker.
        return y ? 0xFFFFFFFFu : (static_cast<uint32_t>(x) & 0x3F) * 0x01010101u;
    });
    Dib narrow(BilinearInterpolation(wide, 1, 512));
    ASSERT_TRUE(narrow);
    EXPECT_EQ(narrow.pixels(), geotest::BilinearRule(wide, 1, 512, false));
    EXPECT_NE(narrow.pixels(), geotest::BilinearRule(wide, 1, 512, true));
    // Tall: horizontal first is taken; every input row is in reach.
    Dib tall = pxtest::MakeImage(3, 65536, [](int32_t x, int32_t y) {
        return (static_cast<uint32_t>(x * 7 + y * 13) & 0xFF) * 0x01010101u;
    });
    // With the height read as 0, the ratios 3/512 and 3/2 are both above 0. Full sizes would give
    // 3/512 against 65,536 and choose the other worker.
    for (auto [w, h] : {std::pair{512, 1}, {2, 7}}) {
        Dib out(BilinearInterpolation(tall, w, h));
        ASSERT_TRUE(out);
        EXPECT_EQ(IsValidDIBHandle(out), 1);
        EXPECT_EQ(out.pixels(), geotest::BilinearRule(tall, w, h, true));
    }
}

TEST(BilinearInterpolation, RefusesAndFailsCleanly) {
    Dib in = pxtest::Noise(12, 9, 5);
    // Taken once the input exists, so its block is part of the baseline.
    const long live = px::testing::LiveBlocks();
    // Zero and negative sides, then sizes whose pixels need more bytes than 32 bits can count:
    // 40,000 x 40,000 x 4 is 6.4 billion.
    for (auto [w, h] : {std::pair{0, 5}, {5, 0}, {-1, 5}, {5, INT32_MIN}, {40000, 40000}, {INT32_MAX, 1}}) {
        EXPECT_EQ(BilinearInterpolation(in, w, h), nullptr) << w << "x" << h;
        EXPECT_EQ(BilinearHorizontalFirst(in, w, h), nullptr) << w << "x" << h;
        EXPECT_EQ(BilinearVerticalFirst(in, w, h), nullptr) << w << "x" << h;
    }
    auto bytes = in.bytes();
    bytes.back() ^= 1;
    HGLOBAL bad = pxtest::RawBlock(bytes);
    EXPECT_EQ(BilinearInterpolation(nullptr, 3, 3), nullptr);
    EXPECT_EQ(BilinearInterpolation(bad, 3, 3), nullptr);
    EXPECT_EQ(BilinearHorizontalFirst(bad, 3, 3), nullptr);
    EXPECT_EQ(BilinearVerticalFirst(bad, 3, 3), nullptr);
    // A plain handle, not held by a Dib, so it has to be freed before the live count is compared.
    GlobalFree(bad);
    EXPECT_EQ(px::testing::LiveBlocks(), live);

    // Result, tables and row buffers: any one missing gives 0, nothing kept.
    for (auto [w, h] : {std::pair{5, 30}, {30, 5}, {12, 9}}) {
        // From 12x9, the size 5x30 sends the export horizontal first (2.4 against 0.3), while 30x5
        // (0.4 against 1.8) and the unchanged size (1 against 1) send it vertical first, so
        // failures are tried along both of its routes.
        pxtest::ExpectEveryAllocationFailureIsClean([&] { return BilinearInterpolation(in, w, h); });
        pxtest::ExpectEveryAllocationFailureIsClean([&] { return BilinearHorizontalFirst(in, w, h); });
        pxtest::ExpectEveryAllocationFailureIsClean([&] { return BilinearVerticalFirst(in, w, h); });
    }
    geotest::ExpectUnlocked(in);
}
