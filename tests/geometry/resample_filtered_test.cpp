// ResampleDIBFiltered: its rule against a double-precision reference, every
// vector level against the plain rule, and what a user sees: antialiasing,
// clean transparent edges, linear light, exact copies and refusals.
#include "core/parallel.h"
#include "geometry/resample_filtered.h"
#include "support/test_support.h"

#include <cmath>
#include <random>
#include <string>
#include <vector>

using pxtest::Dib;

namespace {

constexpr int32_t kFilters = 5;
constexpr double kPi = 3.14159265358979323846;

// The filters and windows as the header describes them, in double.
double Kernel(int32_t filter, double x) {
    x = std::fabs(x);
    auto cubic = [x](double b, double c) {
        if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
        if (x < 2) return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + 8 * b + 24 * c) / 6;
        return 0.0;
    };
    switch (filter) {
    case 1: return x < 1 ? 1 - x : 0;
    case 2: return cubic(0, 0.5);
    case 3: return cubic(1.0 / 3, 1.0 / 3);
    default:
        if (x == 0) return 1;
        return x < 3 ? 3 * std::sin(kPi * x) * std::sin(kPi * x / 3) / (kPi * kPi * x * x) : 0;
    }
}

// weights[i][k]: output i's weight of input k, normalised; identity when the
// size stays.
std::vector<std::vector<double>> Weights(int32_t filter, int32_t in, int32_t out) {
    std::vector<std::vector<double>> w(static_cast<size_t>(out), std::vector<double>(static_cast<size_t>(in), 0.0));
    const double s = static_cast<double>(in) / out;
    for (int32_t i = 0; i < out; ++i) {
        double total = 0;
        for (int32_t k = 0; k < in; ++k) {
            double v;
            if (in == out) {
                v = k == i;
            } else if (filter == 0) {
                v = std::max(0.0, std::min<double>(k + 1, (i + 1) * s) - std::max<double>(k, i * s));
            } else {
                v = Kernel(filter, (k + 0.5 - (i + 0.5) * s) / std::max(s, 1.0));
            }
            w[i][k] = v;
            total += v;
        }
        for (double &v : w[i]) v /= total;
    }
    return w;
}

double Decode(double v) {
    v /= 255;
    return 255 * (v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
}
double Encode(double l) {
    l /= 255;
    return 255 * (l <= 0.0031308 ? 12.92 * l : 1.055 * std::pow(l, 1 / 2.4) - 0.055);
}

// The reference result, unrounded: four channels (blue, green, red, fourth)
// per pixel; with transparency the fourth is opacity x 255 and the colours
// straight (NaN where no opacity is left).
std::vector<double> Reference(const Dib &in, int32_t w2, int32_t h2, int32_t filter, int32_t flags) {
    const int32_t w1 = in.width(), h1 = in.height();
    const bool alpha = flags & 1, linear = flags & 2;
    const auto wx = Weights(filter, w1, w2), wy = Weights(filter, h1, h2);
    // Per input pixel: premultiplied colours and opacity.
    std::vector<double> v(static_cast<size_t>(w1) * h1 * 4);
    for (int32_t y = 0; y < h1; ++y)
        for (int32_t x = 0; x < w1; ++x) {
            const uint32_t p = in.at(x, y);
            const double o = alpha ? (255 - (p >> 24)) / 255.0 : 1.0;
            double *d = &v[(static_cast<size_t>(y) * w1 + x) * 4];
            for (int q = 0; q < 3; ++q) {
                const double c = (p >> (8 * q)) & 0xFF;
                d[q] = (linear ? Decode(c) : c) * o;
            }
            d[3] = alpha ? o * 255 : p >> 24;
        }
    std::vector<double> across(static_cast<size_t>(w2) * h1 * 4, 0.0), out(static_cast<size_t>(w2) * h2 * 4, 0.0);
    for (int32_t y = 0; y < h1; ++y)
        for (int32_t i = 0; i < w2; ++i)
            for (int32_t k = 0; k < w1; ++k)
                for (int q = 0; q < 4; ++q)
                    across[(static_cast<size_t>(y) * w2 + i) * 4 + q] += wx[i][k] * v[(static_cast<size_t>(y) * w1 + k) * 4 + q];
    for (int32_t j = 0; j < h2; ++j)
        for (int32_t y = 0; y < h1; ++y)
            for (int32_t i = 0; i < w2; ++i)
                for (int q = 0; q < 4; ++q)
                    out[(static_cast<size_t>(j) * w2 + i) * 4 + q] += wy[j][y] * across[(static_cast<size_t>(y) * w2 + i) * 4 + q];
    for (size_t p = 0; p < out.size(); p += 4) {
        double *d = &out[p];
        if (alpha) {
            const double o = std::min(255.0, d[3]);
            for (int q = 0; q < 3; ++q) d[q] = o > 0 ? std::clamp(d[q] / (o / 255), 0.0, 255.0) : NAN;
            d[3] = std::max(0.0, o);
        }
        if (linear)
            for (int q = 0; q < 3; ++q) d[q] = Encode(std::clamp(d[q], 0.0, 255.0));
    }
    return out;
}

struct Resized {
    Dib image;
    std::string what;
};

Resized Resize(const Dib &in, int32_t w2, int32_t h2, int32_t filter, int32_t flags) {
    const std::string what = std::to_string(in.width()) + "x" + std::to_string(in.height()) + " to " +
                             std::to_string(w2) + "x" + std::to_string(h2) + ", filter " + std::to_string(filter) +
                             ", flags " + std::to_string(flags);
    return {Dib(ResampleDIBFiltered(in, w2, h2, filter, flags)), what};
}

inline int32_t Channel(uint32_t word, int q) { return static_cast<int32_t>((word >> (8 * q)) & 0xFF); }

// Random pictures with smooth parts and hard edges, the fourth byte noisy
// or in flat runs of 0 and 255.
Dib Picture(int32_t w, int32_t h, std::mt19937 &rng) {
    const uint32_t seed = rng();
    return pxtest::MakeImage(w, h, [&](int32_t x, int32_t y) {
        const uint32_t n = (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u) ^ seed;
        const uint32_t smooth = static_cast<uint32_t>(x * 255 / std::max(1, w - 1));
        const uint32_t fourth = seed % 3 == 0 ? (n >> 24) : ((x / 3 + y / 2) % 3 == 0 ? 255u : 0u);
        return (n & 0xFF) | (smooth << 8) | (((x + y) % 5 < 2 ? 255u : 0u) << 16) | fourth << 24;
    });
}

}  // namespace

TEST(ResampleFiltered, WithinOneOfTheDoublePrecisionReference) {
    std::mt19937 rng(5);
    int32_t worst = 0;
    for (int round = 0; round < 160; ++round) {
        const int32_t w1 = 1 + static_cast<int32_t>(rng() % 40), h1 = 1 + static_cast<int32_t>(rng() % 30);
        // Shrinks by up to 13x, enlargements by up to 4x, and unchanged sides.
        auto other = [&](int32_t n) {
            switch (rng() % 4) {
            case 0: return std::max(1, n / (2 + static_cast<int32_t>(rng() % 12)));
            case 1: return n;
            default: return 1 + static_cast<int32_t>(rng() % (4 * n + 2));
            }
        };
        const int32_t w2 = other(w1), h2 = other(h1);
        const int32_t filter = static_cast<int32_t>(rng() % kFilters), flags = static_cast<int32_t>(rng() % 4);
        Dib in = Picture(w1, h1, rng);
        const Resized r = Resize(in, w2, h2, filter, flags);
        ASSERT_TRUE(r.image) << r.what;
        if (w1 == w2 && h1 == h2) continue;  // an exact copy, tested below
        const auto ref = Reference(in, w2, h2, filter, flags);
        for (int32_t y = 0; y < h2; ++y)
            for (int32_t x = 0; x < w2; ++x) {
                const uint32_t got = r.image.at(x, y);
                const double *want = &ref[(static_cast<size_t>(y) * w2 + x) * 4];
                const bool alpha = flags & 1;
                const int32_t fourth = alpha ? 255 - static_cast<int32_t>(std::lround(want[3])) : static_cast<int32_t>(std::lround(std::clamp(want[3], 0.0, 255.0)));
                const int32_t d4 = std::abs(Channel(got, 3) - fourth);
                ASSERT_LE(d4, 1) << r.what << " at " << x << "," << y;
                worst = std::max(worst, d4);
                for (int q = 0; q < 3; ++q) {
                    const int32_t c = Channel(got, q);
                    if (alpha && want[3] < 0.5) continue;  // no colour left to compare
                    const double wanted = std::clamp(want[q], 0.0, 255.0);
                    // A straight colour is only as precise as the opacity it
                    // is divided by: where little is left, what counts is the
                    // colour it lends, colour x opacity, within 1.
                    if (alpha && want[3] < (flags & 2 ? 64 : 16)) {
                        ASSERT_LE(std::fabs(c - wanted) * want[3] / 255, 1.0) << r.what << " at " << x << "," << y;
                        continue;
                    }
                    const int32_t d = std::abs(c - static_cast<int32_t>(std::lround(wanted)));
                    ASSERT_LE(d, 1) << r.what << " at " << x << "," << y << ", channel " << q << ": " << c
                                    << " for " << want[q] << ", opacity " << want[3];
                    worst = std::max(worst, d);
                }
            }
    }
    RecordProperty("worst", worst);
}

// Every vector level gives the plain rule's bytes for this call.
void ExpectEveryLevelMatches(const Dib &in, int32_t w2, int32_t h2, int32_t filter, int32_t flags) {
    std::vector<uint32_t> plain;
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        const Resized r = Resize(in, w2, h2, filter, flags);
        ASSERT_TRUE(r.image) << r.what;
        if (level == px::Simd::kPlain)
            plain = r.image.pixels();
        else
            ASSERT_EQ(r.image.pixels(), plain) << r.what << ", level " << static_cast<int>(level);
    }
}

TEST(ResampleFiltered, EveryLevelGivesThePlainRulesBytes) {
    std::mt19937 rng(11);
    // Fixed shapes first: filtered down first (a wide enlargement across, a
    // shrink down), single rows and columns, exact halvings.
    struct Shape {
        int32_t w1, h1, w2, h2;
    };
    const Shape fixed[] = {{10, 40, 90, 3}, {7, 33, 300, 2}, {1, 20, 17, 3}, {30, 1, 7, 9},
                           {64, 48, 32, 24}, {65, 9, 32, 4}, {200, 6, 100, 6}, {8, 100, 8, 50}};
    // Box halvings without flags have a path of their own.
    for (const Shape &f : {Shape{64, 48, 32, 24}, Shape{2, 2, 1, 1}, Shape{18, 6, 9, 3}, Shape{262, 10, 131, 5}})
        ExpectEveryLevelMatches(pxtest::Noise(f.w1, f.h1, static_cast<uint32_t>(f.w1)), f.w2, f.h2, 0, 0);
    for (int round = 0; round < 240; ++round) {
        // Then random sizes around the vector widths, up to 1000 columns for
        // whole runs of vectors.
        const bool wide = round % 10 == 0;
        int32_t w1 = 1 + static_cast<int32_t>(rng() % (wide ? 1000 : 70)), h1 = 1 + static_cast<int32_t>(rng() % 24);
        int32_t w2 = 1 + static_cast<int32_t>(rng() % (wide ? 400 : 90)), h2 = 1 + static_cast<int32_t>(rng() % 30);
        if (round < 40) {
            const Shape &f = fixed[round / 5];
            w1 = f.w1, h1 = f.h1, w2 = f.w2, h2 = f.h2;
        }
        const int32_t filter = round < 40 ? round % 5 : static_cast<int32_t>(rng() % kFilters);
        const int32_t flags = static_cast<int32_t>(rng() % 4);
        ExpectEveryLevelMatches(round % 4 ? pxtest::Noise(w1, h1, rng()) : Picture(w1, h1, rng), w2, h2, filter, flags);
    }
}

TEST(ResampleFiltered, OpenSumsGiveTheRingsBytes) {
    // Forced to keep only the open results' sums, as shrinks down too large
    // for a ring of rows do, every shape gives the same bytes.
    std::mt19937 rng(23);
    for (int round = 0; round < 60; ++round) {
        const int32_t w1 = 1 + static_cast<int32_t>(rng() % 60), h1 = 1 + static_cast<int32_t>(rng() % 60);
        const int32_t w2 = 1 + static_cast<int32_t>(rng() % 70), h2 = 1 + static_cast<int32_t>(rng() % (round % 2 ? 8 : 70));
        const int32_t filter = static_cast<int32_t>(rng() % kFilters), flags = static_cast<int32_t>(rng() % 4);
        const Dib in = pxtest::Noise(w1, h1, rng());
        const Resized ring = Resize(in, w2, h2, filter, flags);
        px::testing::SetRingLimit(1);
        const Resized open = Resize(in, w2, h2, filter, flags);
        px::testing::SetRingLimit(0);
        ASSERT_TRUE(ring.image && open.image) << ring.what;
        ASSERT_EQ(open.image.pixels(), ring.image.pixels()) << ring.what;
    }
    // Its scratch fails as cleanly as the ring's.
    const Dib small = pxtest::Noise(31, 40, 2);
    px::testing::SetRingLimit(1);
    pxtest::ExpectEveryAllocationFailureIsClean([&]() -> void * { return ResampleDIBFiltered(small, 9, 5, 4, 1); });
    px::testing::SetRingLimit(0);
    // Squeezed to one row, a tall picture needs no ring of its rows at all.
    const Dib flat = pxtest::Uniform(3000, 2000, 0x40C08020u);
    const Resized row = Resize(flat, 3000, 1, 4, 0);
    ASSERT_TRUE(row.image);
    for (uint32_t p : row.image.pixels()) ASSERT_EQ(p, 0x40C08020u);
}

TEST(ResampleFiltered, TapTablesSumToOneAndStayInRange) {
    // The rule's 32-bit sums rely on every table's weights summing to 16384
    // with absolute values below 2^16, for any pair of sizes.
    for (int32_t filter = 0; filter < kFilters; ++filter)
        for (int32_t in : {1, 2, 3, 7, 64, 999})
            for (int32_t out : {1, 2, 5, 63, 64, 65, 1000, 4001}) {
                px::TapTable t;
                ASSERT_TRUE(px::BuildTapTable(static_cast<px::ResampleFilter>(filter), in, out, &t));
                for (int32_t i = 0; i < out; ++i) {
                    int32_t sum = 0, magnitude = 0;
                    for (int32_t k = 0; k < t.count[i]; ++k) {
                        sum += t.weight[t.offset[i] + k];
                        magnitude += std::abs(t.weight[t.offset[i] + k]);
                    }
                    ASSERT_EQ(sum, 1 << px::kTapBits) << filter << ": " << in << " to " << out << ", output " << i;
                    ASSERT_LT(magnitude, 1 << 16);
                    ASSERT_GE(t.start[i], 0);
                    ASSERT_LE(t.start[i] + t.count[i], in);
                    ASSERT_LE(t.count[i], t.span);
                    // Windows move forward only: the passes keep rows by that.
                    if (i > 0) {
                        ASSERT_GE(t.start[i], t.start[i - 1]);
                        ASSERT_GE(t.start[i] + t.count[i], t.start[i - 1] + t.count[i - 1]);
                    }
                }
                px::FreeTapTable(&t);
            }
}

TEST(ResampleFiltered, ShrinksSeeEveryPixelTheyCover) {
    // One bright pixel anywhere in a row of 64 reaches the single result
    // pixel, whatever the filter: no input is skipped, as sampling would.
    for (int32_t filter = 0; filter < kFilters; ++filter)
        for (int32_t at = 0; at < 64; ++at) {
            Dib in = pxtest::MakeImage(64, 3, [at](int32_t x, int32_t) { return x == at ? 0x00FFFFFFu : 0u; });
            const Resized r = Resize(in, 1, 1, filter, 0);
            ASSERT_TRUE(r.image);
            EXPECT_GT(Channel(r.image.at(0, 0), 1), 0) << r.what << ", bright pixel at " << at;
        }
}

TEST(ResampleFiltered, TransparentSurroundLendsNoColour) {
    // An opaque red square on fully transparent black, shrunk 7x: every pixel
    // with any opacity is the square's red, never darker, at every filter.
    const Dib in = pxtest::MakeImage(70, 63, [](int32_t x, int32_t y) {
        return x >= 17 && x < 47 && y >= 12 && y < 40 ? 0x00FF0000u : 0xFF000000u;
    });
    for (int32_t filter = 0; filter < kFilters; ++filter)
        for (int32_t flags : {1, 3}) {
            const Resized r = Resize(in, 10, 9, filter, flags);
            ASSERT_TRUE(r.image);
            int32_t partly = 0;
            for (uint32_t p : r.image.pixels()) {
                const int32_t fourth = Channel(p, 3);
                if (fourth == 255) {
                    EXPECT_EQ(p, 0xFF000000u) << r.what;
                    continue;
                }
                partly += fourth > 0;
                EXPECT_EQ(p & 0xFFFFFFu, 0xFF0000u) << r.what << ", fourth byte " << fourth;
            }
            EXPECT_GT(partly, 0) << r.what << ": the edges should be partly transparent";
        }
    // Without the flag the black background darkens the edges: the test sees it.
    const Resized plain = Resize(in, 10, 9, 0, 0);
    bool darker = false;
    for (uint32_t p : plain.image.pixels()) darker |= Channel(p, 2) > 0 && Channel(p, 2) < 250;
    EXPECT_TRUE(darker);
}

TEST(ResampleFiltered, LinearLightAveragesLight) {
    // A one-pixel black and white checkerboard shrunk 2x: half the light is
    // sRGB 188 (187.5); averaging the bytes gives 128.
    const Dib in = pxtest::MakeImage(32, 32, [](int32_t x, int32_t y) { return (x + y) % 2 ? 0x00FFFFFFu : 0u; });
    for (int32_t filter = 0; filter < kFilters; ++filter) {
        const Resized linear = Resize(in, 16, 16, filter, 2), straight = Resize(in, 16, 16, filter, 0);
        ASSERT_TRUE(linear.image && straight.image);
        for (int32_t y = 2; y < 14; ++y)  // away from the edges, where the window is cut
            for (int32_t x = 2; x < 14; ++x) {
                EXPECT_NEAR(Channel(linear.image.at(x, y), 1), 188, 1) << linear.what;
                EXPECT_NEAR(Channel(straight.image.at(x, y), 1), 128, 1) << straight.what;
                EXPECT_EQ(Channel(linear.image.at(x, y), 3), 0);
            }
    }
}

TEST(ResampleFiltered, SameSizeCopiesAndConstantsStay) {
    std::mt19937 rng(3);
    const Dib noise = pxtest::Noise(23, 17, 9);
    const Dib flat = pxtest::Uniform(23, 17, 0x80C8643Cu);
    for (int32_t filter = 0; filter < kFilters; ++filter)
        for (int32_t flags = 0; flags < 4; ++flags) {
            const Resized same = Resize(noise, 23, 17, filter, flags);
            ASSERT_TRUE(same.image);
            EXPECT_EQ(same.image.pixels(), noise.pixels()) << same.what;
            // A flat picture stays flat, shrunk, enlarged or stretched one way.
            for (auto [w2, h2] : {std::pair{5, 4}, {61, 40}, {23, 50}, {3, 17}}) {
                const Resized r = Resize(flat, w2, h2, filter, flags);
                ASSERT_TRUE(r.image);
                for (uint32_t p : r.image.pixels()) ASSERT_EQ(p, 0x80C8643Cu) << r.what;
            }
        }
}

TEST(ResampleFiltered, BoxEnlargementRepeatsPixels) {
    // By whole factors each input pixel becomes a block of itself; the other
    // filters interpolate between them.
    const Dib in = pxtest::Noise(4, 3, 21);
    const Resized box = Resize(in, 12, 9, 0, 0);
    ASSERT_TRUE(box.image);
    for (int32_t y = 0; y < 9; ++y)
        for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(box.image.at(x, y), in.at(x / 3, y / 3)) << x << "," << y;
    const Resized triangle = Resize(in, 12, 9, 1, 0);
    EXPECT_NE(triangle.image.pixels(), box.image.pixels());
}

TEST(ResampleFiltered, RefusesBadArgumentsAllocatingNothing) {
    const Dib in = pxtest::Noise(9, 7, 1);
    const long blocks = px::testing::LiveBlocks(), scratch = px::testing::LiveScratch();
    struct Case {
        int32_t w, h, filter, flags;
    };
    for (Case c : {Case{0, 5, 0, 0}, Case{5, 0, 0, 0}, Case{-3, 5, 4, 0}, Case{5, 5, -1, 0}, Case{5, 5, 5, 0},
                   Case{5, 5, 4, 4}, Case{5, 5, 4, -1}, Case{5, 5, 4, 0x100}, Case{65536, 32768, 4, 0},
                   Case{0x7FFFFFFF, 1, 0, 0}}) {
        EXPECT_EQ(ResampleDIBFiltered(in, c.w, c.h, c.filter, c.flags), nullptr)
            << c.w << "x" << c.h << ", filter " << c.filter << ", flags " << c.flags;
        EXPECT_EQ(px::testing::LiveBlocks(), blocks);
        EXPECT_EQ(px::testing::LiveScratch(), scratch);
    }
    EXPECT_EQ(ResampleDIBFiltered(nullptr, 5, 5, 0, 0), nullptr);
}

TEST(ResampleFiltered, SameBytesOnEveryBuild) {
    // A digest of results at every filter and flag, shrinking, enlarging and
    // both pass orders: the weights (our own sine, no maths library) and the
    // single-precision division back must come out alike on Linux and in
    // both DLLs. The digest was taken from the Linux build.
    std::mt19937 rng(29);  // the standard fixes its sequence
    const Dib in = Picture(61, 37, rng);
    pxtest::Digest digest;
    for (int32_t filter = 0; filter < kFilters; ++filter)
        for (int32_t flags = 0; flags < 4; ++flags)
            for (auto [w2, h2] : {std::pair{13, 8}, {150, 71}, {200, 9}}) {
                const Resized r = Resize(in, w2, h2, filter, flags);
                ASSERT_TRUE(r.image);
                digest.Words(r.image.pixels());
            }
    EXPECT_EQ(digest.value(), 17880219697564321300ull);
}

TEST(ResampleFiltered, EverySplitGivesTheSameBytes) {
    // Bands of result rows over the pool, down to one row a band, for the
    // paths the shared split test's odd sizes do not reach: the halving and
    // the open sums.
    const Dib even = pxtest::Noise(64, 40, 8), odd = pxtest::Noise(45, 90, 9);
    struct Call {
        const Dib *in;
        int32_t w2, h2, filter, flags;
        size_t ring_limit;
    };
    for (Call c : {Call{&even, 32, 20, 0, 0, 0}, Call{&odd, 20, 7, 4, 1, 1}, Call{&odd, 50, 3, 2, 2, 1}}) {
        px::testing::SetRingLimit(c.ring_limit);
        const int32_t previous = px::SetThreadCount(1);
        const Resized one = Resize(*c.in, c.w2, c.h2, c.filter, c.flags);
        for (int32_t threads : {2, 3, 7, 0})
            for (int32_t split : {1, 3}) {
                px::SetThreadCount(threads);
                px::testing::ForceSplit(split);
                const Resized r = Resize(*c.in, c.w2, c.h2, c.filter, c.flags);
                px::testing::ForceSplit(0);
                ASSERT_TRUE(one.image && r.image);
                EXPECT_EQ(r.image.pixels(), one.image.pixels()) << r.what << ", " << threads << " threads, split " << split;
            }
        px::SetThreadCount(previous);
        px::testing::SetRingLimit(0);
    }
}

TEST(ResampleFiltered, ChunksStripsAndPiecesGiveTheWholeTablesBytes) {
    // Tables in chunks of a few outputs, results made in strips of columns
    // and bands of rows from those chunks, and wide windows filtered across
    // in pieces of a few pixels: every level gives the bytes the whole
    // tables give by the plain rule.
    std::mt19937 rng(31);
    const Dib picture = Picture(61, 37, rng), column = Picture(3, 200, rng), row = Picture(300, 2, rng);
    const Dib one = pxtest::Uniform(1, 1, 0x80C04020u);
    struct Call {
        const Dib *in;
        int32_t w2, h2;
    };
    const Call calls[] = {{&picture, 13, 8}, {&picture, 150, 71}, {&picture, 200, 9}, {&picture, 3, 2},
                          {&picture, 1, 1},  {&column, 2, 3},     {&column, 7, 411}, {&row, 1, 1},
                          {&row, 29, 5},     {&one, 90, 1},       {&one, 1, 70}};
    for (const Call &c : calls)
        for (int32_t filter = 0; filter < kFilters; ++filter)
            for (int32_t flags = 0; flags < 4; ++flags) {
                std::vector<uint32_t> whole;
                {
                    pxtest::ForcedSimd plain(px::Simd::kPlain);
                    const Resized r = Resize(*c.in, c.w2, c.h2, filter, flags);
                    ASSERT_TRUE(r.image) << r.what;
                    whole = r.image.pixels();
                }
                px::testing::SetTapChunks(5, 40, 6);
                for (px::Simd level : pxtest::kSimdLevels) {
                    pxtest::ForcedSimd forced(level);
                    const Resized r = Resize(*c.in, c.w2, c.h2, filter, flags);
                    ASSERT_TRUE(r.image) << r.what;
                    ASSERT_EQ(r.image.pixels(), whole) << r.what << ", level " << static_cast<int>(level);
                }
                px::testing::SetTapChunks(0, 0, 0);
            }
}

TEST(ResampleFiltered, ScratchStaysNearTheResultWhateverTheShape) {
    // Tap tables per output of a long enlargement, windows as wide as a
    // long row or column, and the rows they filter: the scratch counted at
    // its peak stays within twice the result, two input rows and 4 MiB a
    // thread, for shapes whose whole tables alone would be many times the
    // result.
    struct Shape {
        int32_t w1, h1, w2, h2;
    };
    const int32_t previous = px::SetThreadCount(1);
    for (int32_t threads : {1, 4})
        for (const Shape s : {Shape{1, 1, 4000000, 1}, Shape{1, 1, 1, 4000000}, Shape{4000000, 1, 1, 1},
                              Shape{1, 4000000, 1, 1}, Shape{2000000, 2, 3, 1}}) {
            px::SetThreadCount(threads);
            const Dib in = pxtest::Uniform(s.w1, s.h1, 0x00336699u);
            px::testing::ResetScratchBytesPeak();
            const Resized r = Resize(in, s.w2, s.h2, 4, 0);
            const size_t peak = px::testing::ScratchBytesPeak();
            ASSERT_TRUE(r.image) << r.what;
            EXPECT_EQ(r.image.at(s.w2 - 1, s.h2 - 1), 0x00336699u) << r.what;
            const size_t result = static_cast<size_t>(s.w2) * s.h2 * 4, row = static_cast<size_t>(s.w1) * 4;
            EXPECT_LE(peak, 2 * result + 2 * row + threads * (size_t{4} << 20)) << r.what << ", " << threads << " threads";
        }
    px::SetThreadCount(previous);
}
