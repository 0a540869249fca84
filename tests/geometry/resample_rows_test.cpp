// ResampleRowsFiltered: ResampleDIBFiltered's bytes from rows handed over one
// at a time, each read only while it is the current one; and the sizes it
// refuses before asking for a row.
#include "core/parallel.h"
#include "geometry/resample_filtered.h"
#include "support/test_support.h"

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using pxtest::Dib;

namespace {

constexpr int32_t kFilters = 5;

// Hands over `in`'s rows through one buffer, as a decoder's ring would, at
// an odd address and exactly a row long (the sanitizers see a read past
// it). Each call overwrites the row before, so a read of a stale row
// changes bytes. Records what the contract forbids.
struct Feed {
    const Dib *in;
    int32_t stop_at = -1;  // the row given as null
    std::vector<uint8_t> buffer;
    std::vector<int32_t> asked;
    bool out_of_order = false, after_stop = false, other_thread = false;
    std::thread::id thread = std::this_thread::get_id();

    explicit Feed(const Dib &image, int32_t stop = -1)
        : in(&image), stop_at(stop), buffer(static_cast<size_t>(image.width()) * 4 + 1) {}

    static const uint8_t *PIXVANE_API Row(void *context, int32_t y) {
        auto *f = static_cast<Feed *>(context);
        f->out_of_order |= !f->asked.empty() && y <= f->asked.back();
        f->after_stop |= f->stop_at >= 0 && !f->asked.empty() && f->asked.back() >= f->stop_at;
        f->other_thread |= std::this_thread::get_id() != f->thread;
        f->asked.push_back(y);
        if (y == f->stop_at || y < 0 || y >= f->in->height()) return nullptr;
        const size_t stride = static_cast<size_t>(f->in->width()) * 4;
        // Top first, as files hold them: the last row stored first.
        const auto stored = static_cast<size_t>(f->in->height() - 1 - y);
        std::memcpy(f->buffer.data() + 1, f->in->bits() + stored * stride, stride);
        return f->buffer.data() + 1;
    }

    DIBHandle Resample(int32_t w2, int32_t h2, int32_t filter, int32_t flags) {
        return ResampleRowsFiltered(in->width(), in->height(), Row, this, w2, h2, filter, flags);
    }
};

std::string What(const Dib &in, int32_t w2, int32_t h2, int32_t filter, int32_t flags) {
    return std::to_string(in.width()) + "x" + std::to_string(in.height()) + " to " + std::to_string(w2) + "x" +
           std::to_string(h2) + ", filter " + std::to_string(filter) + ", flags " + std::to_string(flags);
}

}  // namespace

TEST(ResampleRows, GiveResampleDIBFilteredsBytesReadingEachRowOnceInOrder) {
    struct Case {
        int32_t w1, h1, w2, h2;
        size_t ring_limit;  // 1: only the open results' sums are kept
        const char *what;
    };
    const Case cases[] = {
        {61, 37, 13, 8, 0, "shrink, across first"},
        {10, 40, 90, 3, 0, "down first"},
        {7, 33, 300, 2, 0, "down first, wide"},
        {45, 90, 20, 7, 1, "open sums"},
        {33, 200, 9, 3, 1, "deep shrink, open sums"},
        {9, 60, 80, 4, 1, "open sums, down first"},
        {13, 7, 40, 23, 0, "enlargement"},
        {64, 48, 32, 24, 0, "halving, whose box path reads two rows"},
        {200, 6, 101, 6, 0, "rows stay"},
        {9, 100, 9, 51, 0, "columns stay"},
        {1, 20, 17, 3, 0, "one column"},
        {31, 1, 7, 9, 0, "one row"},
        {23, 17, 23, 17, 0, "same size"},
    };
    const int32_t previous = px::SetThreadCount(4);  // the pool stays unused all the same
    for (const Case &c : cases) {
        const Dib in = pxtest::Noise(c.w1, c.h1, static_cast<uint32_t>(c.w1 * 131 + c.h1));
        px::testing::SetRingLimit(c.ring_limit);
        for (int32_t filter = 0; filter < kFilters; ++filter)
            for (int32_t flags = 0; flags < 4; ++flags)
                for (px::Simd level : pxtest::kSimdLevels) {
                    pxtest::ForcedSimd forced(level);
                    const std::string what = What(in, c.w2, c.h2, filter, flags) + " (" + c.what + "), level " +
                                             std::to_string(static_cast<int>(level));
                    ASSERT_EQ(ResampleRowsPossible(c.w1, c.h1, c.w2, c.h2, filter), 1) << what;
                    const Dib whole(ResampleDIBFiltered(in, c.w2, c.h2, filter, flags));
                    Feed feed(in);
                    const Dib rows(feed.Resample(c.w2, c.h2, filter, flags));
                    ASSERT_TRUE(whole && rows) << what;
                    ASSERT_EQ(rows.pixels(), whole.pixels()) << what;
                    EXPECT_FALSE(feed.out_of_order) << what;
                    EXPECT_FALSE(feed.other_thread) << what;
                    ASSERT_FALSE(feed.asked.empty()) << what;
                    EXPECT_GE(feed.asked.front(), 0) << what;
                    EXPECT_LT(feed.asked.back(), c.h1) << what;
                }
    }
    px::testing::SetRingLimit(0);
    px::SetThreadCount(previous);
}

TEST(ResampleRows, SizesNeedingMorePassesAreRefusedBeforeAnyRow) {
    // Result columns made strip by strip, or rows chunk by chunk, read input
    // rows again: ResampleRowsPossible says so, and nothing is asked for.
    const Dib picture = pxtest::Noise(61, 37, 4), column = pxtest::Noise(3, 200, 5), wide = pxtest::Noise(40000, 2, 6);
    struct Case {
        const Dib *in;
        int32_t w2, h2;
        bool small_tables;  // SetTapChunks(5, 40, 6)
        bool possible;
    };
    const Case cases[] = {
        {&wide, 40000, 1, false, false},  // a row that stays, wider than one table
        {&wide, 32768, 1, false, true},   // the widest a table holds
        {&picture, 13, 8, true, false},   // strips of columns
        {&column, 2, 3, true, false},     // chunks of rows
        {&column, 1, 1, true, false},     // a window wider than a table: filtered in pieces
        {&picture, 61, 37, true, true},   // the own size is a copy
    };
    for (const Case &c : cases) {
        if (c.small_tables) px::testing::SetTapChunks(5, 40, 6);
        for (int32_t filter = 0; filter < kFilters; ++filter) {
            const std::string what = What(*c.in, c.w2, c.h2, filter, 3);
            EXPECT_EQ(ResampleRowsPossible(c.in->width(), c.in->height(), c.w2, c.h2, filter), c.possible ? 1 : 0) << what;
            const long blocks = px::testing::LiveBlocks(), scratch = px::testing::LiveScratch();
            Feed feed(*c.in);
            const Dib rows(feed.Resample(c.w2, c.h2, filter, 3));
            EXPECT_EQ(static_cast<bool>(rows), c.possible) << what;
            if (!c.possible) {
                EXPECT_TRUE(feed.asked.empty()) << what << ": asked for " << feed.asked.size() << " rows";
                EXPECT_EQ(px::testing::LiveBlocks(), blocks);
                EXPECT_EQ(px::testing::LiveScratch(), scratch);
            }
            // The picture read whole is made all the same.
            const Dib whole(ResampleDIBFiltered(*c.in, c.w2, c.h2, filter, 3));
            ASSERT_TRUE(whole) << what;
            if (rows) {
                EXPECT_EQ(rows.pixels(), whole.pixels()) << what;
            }
        }
        px::testing::SetTapChunks(0, 0, 0);
    }
}

TEST(ResampleRows, ARowNotGivenStopsTheWorkLeavingNothing) {
    const Dib in = pxtest::Noise(45, 90, 7);
    struct Case {
        int32_t w2, h2, filter, flags;
        size_t ring_limit;
    };
    for (Case c : {Case{20, 7, 4, 1, 0}, Case{20, 7, 2, 3, 1}, Case{90, 30, 1, 0, 0}, Case{45, 90, 0, 0, 0},
                   Case{22, 45, 0, 0, 0}})
        for (int32_t stop : {0, 1, 44, 89}) {
            px::testing::SetRingLimit(c.ring_limit);
            const long blocks = px::testing::LiveBlocks(), scratch = px::testing::LiveScratch();
            Feed feed(in, stop);
            EXPECT_EQ(feed.Resample(c.w2, c.h2, c.filter, c.flags), nullptr)
                << What(in, c.w2, c.h2, c.filter, c.flags) << ", no row " << stop;
            EXPECT_FALSE(feed.after_stop) << "asked for a row after the null";
            EXPECT_EQ(px::testing::LiveBlocks(), blocks);
            EXPECT_EQ(px::testing::LiveScratch(), scratch);
            px::testing::SetRingLimit(0);
        }
    // Failed allocations leave nothing either.
    pxtest::ExpectEveryAllocationFailureIsClean([&]() -> void * { return Feed(in).Resample(9, 5, 4, 1); });
    px::testing::SetRingLimit(1);
    pxtest::ExpectEveryAllocationFailureIsClean([&]() -> void * { return Feed(in).Resample(9, 5, 4, 1); });
    px::testing::SetRingLimit(0);
}

TEST(ResampleRows, RefusesWhatResampleDIBFilteredRefuses) {
    const Dib in = pxtest::Noise(9, 7, 1);
    struct Case {
        int32_t w, h, filter, flags;
    };
    for (Case c : {Case{0, 5, 0, 0}, Case{5, 0, 0, 0}, Case{-3, 5, 4, 0}, Case{5, 5, -1, 0}, Case{5, 5, 5, 0},
                   Case{5, 5, 4, 4}, Case{5, 5, 4, -1}, Case{5, 5, 4, 0x100}, Case{65536, 32768, 4, 0},
                   Case{0x7FFFFFFF, 1, 0, 0}}) {
        const std::string what = What(in, c.w, c.h, c.filter, c.flags);
        const long blocks = px::testing::LiveBlocks(), scratch = px::testing::LiveScratch();
        ASSERT_EQ(ResampleDIBFiltered(in, c.w, c.h, c.filter, c.flags), nullptr) << what;
        Feed feed(in);
        EXPECT_EQ(feed.Resample(c.w, c.h, c.filter, c.flags), nullptr) << what;
        EXPECT_TRUE(feed.asked.empty()) << what;
        EXPECT_EQ(px::testing::LiveBlocks(), blocks);
        EXPECT_EQ(px::testing::LiveScratch(), scratch);
    }
    // The picture's own sizes are refused where no image could have them,
    // and so is a missing source.
    Feed feed(in);
    for (auto [w1, h1] : {std::pair{0, 7}, {9, 0}, {-9, 7}, {9, -7}, {65536, 32768}, {0x7FFFFFFF, 1}}) {
        EXPECT_EQ(ResampleRowsFiltered(w1, h1, Feed::Row, &feed, 5, 5, 0, 0), nullptr) << w1 << "x" << h1;
        EXPECT_EQ(ResampleRowsPossible(w1, h1, 5, 5, 0), 0) << w1 << "x" << h1;
    }
    EXPECT_TRUE(feed.asked.empty());
    EXPECT_EQ(ResampleRowsFiltered(9, 7, nullptr, nullptr, 5, 5, 0, 0), nullptr);
    for (int32_t filter : {-1, 5}) EXPECT_EQ(ResampleRowsPossible(9, 7, 5, 5, filter), 0);
    EXPECT_EQ(ResampleRowsPossible(9, 7, 0, 5, 0), 0);
}
