// The pool: every item exactly once however a loop is split, the budget
// shared by concurrent callers, nested loops, failures in workers, and the
// failure-injection counter seeing allocations that workers make.
#include "core/parallel.h"
#include "support/test_support.h"

#include "pixvane.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace {

// Sets the thread count and the forced split for the life of the object.
struct Threads {
    Threads(int32_t count, int32_t split = 0) : previous(px::SetThreadCount(count)) { px::testing::ForceSplit(split); }
    ~Threads() {
        px::testing::ForceSplit(0);
        px::SetThreadCount(previous);
    }
    int32_t previous;
};

// Work that takes a while on every platform (a sleep this short may not).
void Spin() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    while (std::chrono::steady_clock::now() < until) {
    }
}

// Until `count` is above 0, or a generous watchdog gives up.
void WaitFor(const std::atomic<int> &count) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count.load() == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
}

}  // namespace

TEST(Parallel, EveryItemOnceForEverySplit) {
    struct Case {
        int32_t count, grain, threads, split;
    };
    const Case cases[] = {
        {1, 1, 4, 0},   {2, 1, 2, 0},    {97, 1, 3, 0},   {1000, 7, 7, 0},     {1000, 7, 7, 1},
        {13, 1, 16, 2}, {5, 100, 8, 0},  {65537, 1, 0, 0}, {100003, 64, 5, 3}, {6, 1, 1, 1},
    };
    for (const Case &c : cases) {
        Threads t(c.threads, c.split);
        std::vector<std::atomic<int>> seen(static_cast<size_t>(c.count));
        const bool ok = px::ParallelFor(c.count, c.grain, [&](int32_t begin, int32_t end) {
            EXPECT_LT(begin, end);
            if (c.split > 0) { EXPECT_LE(end - begin, c.split); }
            for (int32_t i = begin; i < end; ++i) ++seen[static_cast<size_t>(i)];
        });
        EXPECT_TRUE(ok);
        int wrong = 0;
        for (auto &s : seen) wrong += s.load() != 1;
        EXPECT_EQ(wrong, 0) << c.count << " items, grain " << c.grain << ", " << c.threads << " threads";
    }
    EXPECT_TRUE(px::ParallelFor(0, 1, [](int32_t, int32_t) { ADD_FAILURE() << "an empty loop ran"; }));
}

TEST(Parallel, ThreadCountSettings) {
    const int32_t original = px::SetThreadCount(0);
    const int32_t cores = px::ThreadCount();
    EXPECT_GE(cores, 1);
    EXPECT_EQ(PixvaneSetThreadCount(3), 0);
    EXPECT_EQ(PixvaneGetThreadCount(), 3);
    EXPECT_EQ(PixvaneSetThreadCount(-1), 3) << "a negative count changes nothing";
    EXPECT_EQ(PixvaneGetThreadCount(), 3);
    EXPECT_EQ(PixvaneSetThreadCount(1 << 30), 3);
    EXPECT_EQ(PixvaneGetThreadCount(), px::kMaxThreads);
    EXPECT_EQ(PixvaneSetThreadCount(0), px::kMaxThreads);
    EXPECT_EQ(PixvaneGetThreadCount(), cores);
    px::SetThreadCount(original);
}

TEST(Parallel, OneCallerGetsEveryThreadAndManyShareTheBudget) {
    {
        // Round-robin hands every participant its share: all four threads work.
        Threads t(4, 1);
        std::mutex m;
        std::set<std::thread::id> ids;
        px::ParallelFor(64, 1, [&](int32_t, int32_t) {
            std::lock_guard<std::mutex> hold(m);
            ids.insert(std::this_thread::get_id());
        });
        EXPECT_EQ(ids.size(), 4u);
    }
    // One caller alone gets workers. Callers that together fill the budget
    // get none: a worker lent before they all arrived gives its place back
    // before its next range, so at most the three lent ones start a range
    // once all four callers are inside their loops.
    for (int callers : {1, 4}) {
        Threads t(4);
        std::atomic<int> lent{0}, total{0}, inside{0}, lent_while_full{0};
        std::vector<std::thread> threads;
        for (int c = 0; c < callers; ++c)
            threads.emplace_back([&] {
                const auto me = std::this_thread::get_id();
                bool entered = false;
                px::ParallelFor(400, 1, [&](int32_t begin, int32_t end) {
                    const bool caller = std::this_thread::get_id() == me;
                    if (caller && !entered) {
                        entered = true;
                        ++inside;
                    }
                    if (!caller && inside.load() == callers && callers > 1) ++lent_while_full;
                    ++total;
                    if (!caller) ++lent;
                    // Alone, the caller waits in its range for a worker to
                    // take one: how many the workers get on a busy machine
                    // is the scheduler's, whether they get any is the pool's.
                    if (caller && callers == 1) WaitFor(lent);
                    for (int32_t i = begin; i < end; ++i) Spin();
                });
                --inside;
            });
        for (auto &th : threads) th.join();
        if (callers == 1) {
            EXPECT_GT(lent.load(), 0) << "a lone caller borrowed no worker";
        } else {
            EXPECT_LE(lent_while_full.load(), 3) << "workers went on with a full budget";
        }
    }
}

TEST(Parallel, NestedLoopsAndFailures) {
    Threads t(4, 1);
    // A loop inside a loop runs where it is met.
    std::atomic<int> inner{0};
    EXPECT_TRUE(px::ParallelFor(8, 1, [&](int32_t, int32_t) {
        px::ParallelFor(5, 1, [&](int32_t b, int32_t e) { inner += e - b; });
    }));
    EXPECT_EQ(inner.load(), 40);
    // A failed range fails the loop, whichever thread ran it.
    for (int32_t bad : {0, 1, 2, 3, 29}) {
        std::atomic<int> ran{0};
        EXPECT_FALSE(px::ParallelFor(30, 1, [&](int32_t b, int32_t) {
            ++ran;
            return b != bad;
        })) << bad;
        EXPECT_LE(ran.load(), 30);
    }
}

TEST(Parallel, WorkersCountAndFailTheCallersAllocations) {
    Threads t(3, 1);
    auto loop = [] {
        return px::ParallelFor(9, 1, [](int32_t, int32_t) {
            void *p = px::AllocScratch(16);
            px::FreeScratch(p);
            return p != nullptr;
        });
    };
    px::testing::ResetAllocationCount();
    ASSERT_TRUE(loop());
    EXPECT_EQ(px::testing::AllocationCount(), 9);
    for (int n = 1; n <= 9; ++n) {
        const long live = px::testing::LiveScratch();
        px::testing::FailAllocation(n);
        EXPECT_FALSE(loop()) << "allocation " << n;
        px::testing::FailAllocation(0);
        EXPECT_EQ(px::testing::LiveScratch(), live);
    }
}

// Loops in quick succession from several callers meet workers still awake
// from the loop before, which take tickets without being woken, and callers
// that wait for their last helpers without sleeping: every loop still sees
// every item once, and none is left waiting.
TEST(Parallel, BackToBackLoopsFromSeveralCallers) {
    Threads t(6);
    std::atomic<int> wrong{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < 3; ++c)
        callers.emplace_back([&, c] {
            for (int loop = 0; loop < 300; ++loop) {
                const int32_t count = 1 + (loop * 7 + c) % 40;
                std::vector<std::atomic<int>> seen(static_cast<size_t>(count));
                const bool ok = px::ParallelFor(count, 1, [&](int32_t begin, int32_t end) {
                    for (int32_t i = begin; i < end; ++i) ++seen[static_cast<size_t>(i)];
                    // Uneven ranges, so that helpers finish at different times.
                    if (begin % 3 == 0) std::this_thread::yield();
                });
                for (auto &s : seen) wrong += !ok || s.load() != 1;
            }
        });
    for (auto &th : callers) th.join();
    EXPECT_EQ(wrong.load(), 0);
}
