/*
 * Compares the Windy filter pixel for pixel with a plain version of its row rule, and checks how
 * many numbers it draws from the per-thread random generator. Reference builds the expected image
 * from one window length per row, and Lcg predicts those lengths when they are random. The
 * generator's state belongs to its thread, so tests that depend on the sequence run in a new
 * thread and look at the next draw afterwards to see how many were used. A nonzero last argument
 * to Windy fixes the window at the given strength; zero draws one per row.
 */
#include "filters/random.h"
#include "support/test_support.h"

#include <algorithm>
#include <climits>
#include <thread>
#include <vector>

using pxtest::Dib;
using pxtest::Grey;

namespace {

// The wind on every row from the rule, each row with its own window length.
std::vector<uint32_t> Reference(const Dib &in, const std::vector<int64_t> &lengths, int32_t direction) {
    const int32_t w = in.width();
    std::vector<uint32_t> out = in.pixels();
    for (int32_t y = 0; y < in.height(); ++y) {
        const int64_t n = lengths[y];
        // Positions t count from the edge where the wind starts, so direction 1 runs the same rule
        // over the mirrored row.
        auto column = [&](int64_t t) { return direction == 0 ? t : w - 1 - t; };
        uint32_t *row = out.data() + static_cast<size_t>(y) * w;
        auto value = [&](int64_t t, int c) { return int64_t{(row[column(t)] >> (8 * c)) & 0xFF}; };
        auto store = [&](int64_t t, int c, int64_t v) {
            uint32_t &p = row[column(t)];
            p = (p & ~(0xFFu << (8 * c))) | (static_cast<uint32_t>(std::clamp<int64_t>(v, 0, 255)) << (8 * c));
        };
        // The top byte is left as copied from the input.
        for (int c = 0; c < 3; ++c) {
            // Stands in for every position past the row. In rows of two or more pixels the last
            // one is never written.
            const int64_t e = value(w - 1, c);
            // 64 bits, because a window of INT32_MAX makes the sum overflow 32.
            int64_t s = 0;
            for (int64_t t = 0; t <= std::min<int64_t>(n, w - 1); ++t) s += value(t, c);
            if (n > w - 1) s += (n - (w - 1)) * e;  // positions past the row
            store(0, c, s / (n + 1));
            for (int64_t i = 0; i + 2 < w; ++i) {
                // value(i) is by now the stored result, not the input, so the sum loses what was
                // written and the effect trails off. For 0 0 90 0 0 0 with n = 2, s starts at 90
                // and stores 30; then 90 - 30 = 60 stores 20, 60 - 20 = 40 stores 13, and 27 and
                // 18 store 9 and 6.
                s += (i + n + 1 <= w - 1 ? value(i + n + 1, c) : e) - value(i, c);
                store(i + 1, c, s / (n + 1));
            }
        }
    }
    return out;
}

// The generator's rule, for the lengths a run of rows draws.
struct Lcg {
    uint32_t state = 1;
    int32_t Next() {
        // Wraps modulo 2^32. From state 1 the new state is 2745024, and its bits 16 to 30 give 41.
        state = state * 214013u + 2531011u;
        return static_cast<int32_t>((state >> 16) & 0x7FFF);
    }
    int64_t Length(int32_t strength) {
        // One draw if the first is a multiple of strength, otherwise two, so the count depends on
        // the values. With strength 5, 41 % 5 is 1, so the second draw decides: 18467 % 5 = 2.
        // That second draw can also give 0.
        if (Next() % strength < 1) return 1;
        return Next() % strength;
    }
};

std::vector<uint32_t> Blues(const Dib &d) {
    std::vector<uint32_t> out;
    for (uint32_t p : d.pixels()) out.push_back(p & 0xFF);
    return out;
}

// The top byte differs at each x, so a result that moves or changes it is noticed.
Dib Row(const std::vector<uint32_t> &levels) {
    return pxtest::MakeImage(static_cast<int32_t>(levels.size()), 1,
                             [&](int32_t x, int32_t) { return Grey(levels[x]) | (0x10u + x) << 24; });
}

// Runs `body` in a thread of its own, whose generator has not drawn yet.
template <class F>
void InFreshThread(F body) {
    std::thread t(body);
    // Joining here lets a body capture the caller's locals by reference.
    t.join();
}

}  // namespace

TEST(NextRandom, SequenceOfAFreshThread) {
    InFreshThread([] {
        const int32_t want[] = {41, 18467, 6334, 26500, 19169, 15724, 11478, 29358, 26962, 24464, 5705, 28145};
        for (int32_t v : want) EXPECT_EQ(px::NextRandom(), v);
        Lcg lcg;
        for (int i = 0; i < 12; ++i) lcg.Next();
        for (int i = 0; i < 10000; ++i) ASSERT_EQ(px::NextRandom(), lcg.Next()) << i;
    });
}

TEST(Windy, DocumentedFixedRows) {
    struct Case {
        std::vector<uint32_t> row;
        int32_t strength, direction;
        std::vector<uint32_t> want;
    };
    // In the third row, 30 + 60 + 90 and three more 90s make 450, and 450 / 6 = 75; then 450 + 90
    // - 75 = 465 gives 77.
    const Case cases[] = {
        {{0, 0, 90, 0, 0, 0}, 2, 0, {30, 20, 13, 9, 6, 0}},
        {{0, 0, 90, 0, 0, 0}, 2, 1, {0, 9, 13, 20, 30, 0}},
        {{30, 60, 90}, 5, 0, {75, 77, 90}},  // padded with the far end
        {{30, 60}, 5, 0, {55, 60}},
        {{60, 30}, 5, 1, {60, 55}},
        {{200}, 7, 0, {200}},
        {{200}, 7, 1, {200}},
    };
    for (const auto &c : cases) {
        Dib in = Row(c.row);
        Dib out(Windy(in, c.strength, c.direction, 1));
        ASSERT_TRUE(out);
        EXPECT_EQ(Blues(out), c.want) << c.row.size() << " pixels, strength " << c.strength << ", direction " << c.direction;
        for (int32_t x = 0; x < in.width(); ++x) {
            EXPECT_EQ(out.at(x, 0), out.at(x, 0) % 256 * 0x010101u | (in.at(x, 0) & 0xFF000000u));
        }
    }
    // A window of 0 is a copy.
    Dib noise = pxtest::Noise(9, 4, 5);
    EXPECT_EQ(Dib(Windy(noise, 0, 0, 1)).pixels(), noise.pixels());
    EXPECT_EQ(Dib(Windy(noise, 0, 1, 1)).pixels(), noise.pixels());
}

TEST(Windy, MatchesTheRuleForFixedWindows) {
    for (int32_t w : {1, 2, 3, 8, 41}) {
        Dib in = pxtest::Noise(w, 5, static_cast<uint32_t>(w));
        // Windows past the row, on both sides of 2^23 (where the quotient
        // changes method), and the longest.
        for (int32_t n : {1, 2, 3, 7, 40, 41, 100, (1 << 23) - 1, 1 << 23, INT32_MAX}) {
            for (int32_t direction : {0, 1}) {
                Dib out(Windy(in, n, direction, 7));
                ASSERT_TRUE(out);
                EXPECT_EQ(out.pixels(), Reference(in, std::vector<int64_t>(5, n), direction))
                    << "width " << w << " n " << n << " direction " << direction;
            }
        }
    }
}

TEST(Windy, RandomWindowsComeFromTheThreadsOwnGenerator) {
    Dib in = pxtest::Noise(12, 6, 31);
    const auto first = Reference(in, {2, 0, 4, 3, 4, 1}, 0);
    // Each thread starts at 1, whatever the others draw meanwhile.
    std::vector<uint32_t> results[2];
    std::vector<int32_t> next[2];
    std::thread threads[2];
    for (int t = 0; t < 2; ++t) {
        // Each thread writes only its own elements, which are read after both joins, so no lock is
        // needed.
        threads[t] = std::thread([&, t] {
            Dib out(Windy(in, 5, 0, 0));
            if (out) results[t] = out.pixels();
            next[t].push_back(px::NextRandom());
            next[t].push_back(px::NextRandom());
        });
    }
    for (auto &t : threads) t.join();
    Lcg lcg;
    for (int i = 0; i < 12; ++i) lcg.Next();
    const int32_t thirteenth = lcg.Next();
    for (int t = 0; t < 2; ++t) {
        EXPECT_EQ(results[t], first) << "thread " << t;
        // Rows 0..4 took two draws each and row 5 one: 11 draws.
        EXPECT_EQ(next[t], (std::vector<int32_t>{28145, thirteenth})) << "thread " << t;
    }
    // A second call in the same thread goes on with the sequence.
    InFreshThread([&] {
        Lcg lcg;
        std::vector<int64_t> lengths(6);
        for (auto &n : lengths) n = lcg.Length(5);
        EXPECT_EQ(lengths, (std::vector<int64_t>{2, 0, 4, 3, 4, 1}));
        for (auto &n : lengths) n = lcg.Length(5);
        EXPECT_EQ(lengths[0], 1);  // 28145 % 5 is 0
        // Initialised left to right, so once takes the first six lengths and twice the next six.
        Dib once(Windy(in, 5, 1, 0)), twice(Windy(in, 5, 1, 0));
        EXPECT_EQ(once.pixels(), Reference(in, {2, 0, 4, 3, 4, 1}, 1));
        EXPECT_EQ(twice.pixels(), Reference(in, lengths, 1));
        EXPECT_EQ(px::NextRandom(), lcg.Next());
    });
}

TEST(Windy, RandomStrengthOneUsesOneDrawARow) {
    InFreshThread([] {
        Dib in = pxtest::Noise(7, 9, 2);
        Dib out(Windy(in, 1, 0, 0));
        // Any number % 1 is 0, so each row gets length 1 from a single draw.
        EXPECT_EQ(out.pixels(), Reference(in, std::vector<int64_t>(9, 1), 0));
        Lcg lcg;
        for (int i = 0; i < 9; ++i) lcg.Next();
        EXPECT_EQ(px::NextRandom(), lcg.Next());
    });
}

TEST(Windy, FixedWindowsDrawNothing) {
    InFreshThread([] {
        Dib in = pxtest::Noise(5, 5, 2);
        Dib out(Windy(in, 3, 0, 1));
        EXPECT_EQ(px::NextRandom(), 41);
    });
}

TEST(Windy, RefusesInvalidArgumentsBeforeDrawing) {
    InFreshThread([] {
        Dib in = pxtest::Noise(5, 4, 6);
        auto bytes = in.bytes();
        bytes[8] = 0x7F;  // height beyond the block
        HGLOBAL bad = pxtest::RawBlock(bytes);
        // Counted after bad is made, so only blocks left behind by the refused calls would change
        // it.
        const long live = px::testing::LiveBlocks();
        EXPECT_EQ(Windy(nullptr, 3, 0, 0), nullptr);
        EXPECT_EQ(Windy(bad, 3, 0, 0), nullptr);
        struct Case {
            int32_t strength, direction, fixed;
        };
        // A strength of 0 is refused only for random windows, where it would be the divisor;
        // negative strengths are refused either way.
        for (Case c : {Case{3, 2, 1}, Case{3, -1, 0}, Case{3, INT32_MIN, 1}, Case{0, 0, 0}, Case{-1, 0, 0},
                       Case{INT32_MIN, 1, 0}, Case{-1, 0, 1}, Case{INT32_MIN, 1, 1}})
            EXPECT_EQ(Windy(in, c.strength, c.direction, c.fixed), nullptr)
                << c.strength << " " << c.direction << " " << c.fixed;
        EXPECT_EQ(px::testing::LiveBlocks(), live);
        EXPECT_EQ(px::NextRandom(), 41);
        GlobalFree(bad);
    });
}

TEST(Windy, EveryAllocationFailureIsClean) {
    Dib in = pxtest::Noise(8, 6, 4);
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return Windy(in, 3, 0, 1); });
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return Windy(in, 3, 1, 0); });
}
