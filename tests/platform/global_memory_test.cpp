// What the library relies on of global memory; the same checks pass against
// the platform's own service under Windows and against ours elsewhere.
#include "support/test_support.h"

#include <cstdint>
#include <cstring>
#include <thread>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <vector>

TEST(GlobalMemory, ZeroedStableBlocksWithLockCounts) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 1000);
    ASSERT_NE(h, nullptr);
    EXPECT_GE(GlobalSize(h), 1000u);
    auto *p = static_cast<uint8_t *>(GlobalLock(h));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 1000; ++i) ASSERT_EQ(p[i], 0);
    p[999] = 7;
    auto *q = static_cast<uint8_t *>(GlobalLock(h));
    EXPECT_EQ(p, q);
    GlobalUnlock(h);
    GlobalUnlock(h);
    // Unlocked, the address still names the block.
    EXPECT_EQ(static_cast<uint8_t *>(GlobalLock(h)), p);
    EXPECT_EQ(p[999], 7);
    // Released whatever the lock count.
    EXPECT_EQ(GlobalFree(h), nullptr);
}

TEST(GlobalMemory, LargeBlocksAreZeroedAndExactlySized) {
    // Large blocks take a different road on some platforms (their own mapping).
    for (size_t bytes : {size_t{4} << 20, (size_t{9} << 20) + 44}) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        ASSERT_NE(h, nullptr);
        EXPECT_GE(GlobalSize(h), bytes);
        auto *p = static_cast<uint8_t *>(GlobalLock(h));
        for (size_t i = 0; i < bytes; i += 4093) ASSERT_EQ(p[i], 0) << i;
        EXPECT_EQ(p[bytes - 1], 0);
        p[0] = 1;
        p[bytes - 1] = 2;
        GlobalUnlock(h);
        EXPECT_EQ(GlobalFree(h), nullptr);
    }
}

TEST(GlobalMemory, SameRequestSameSize) {
    HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4 * 1234 + 44);
    HGLOBAL b = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 4 * 1234 + 44);
    EXPECT_EQ(GlobalSize(a), GlobalSize(b));
    GlobalFree(a);
    GlobalFree(b);
}

#ifndef _WIN32
// Beyond the platform: handles that name nothing are refused without reading
// memory the layer does not own.
TEST(GlobalMemory, ForgedAndStaleHandlesNameNothing) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    GlobalFree(h);
    std::vector<HGLOBAL> bad = {h, reinterpret_cast<HGLOBAL>(uintptr_t{1}),
                                reinterpret_cast<HGLOBAL>(uintptr_t{0xDEADBEEF}),
                                reinterpret_cast<HGLOBAL>(~uintptr_t{0}),
                                reinterpret_cast<HGLOBAL>(reinterpret_cast<uintptr_t>(h) + 1),
                                reinterpret_cast<HGLOBAL>(reinterpret_cast<uintptr_t>(h) ^ (uintptr_t{1} << 30))};
    for (HGLOBAL b : bad) {
        EXPECT_EQ(GlobalLock(b), nullptr);
        EXPECT_EQ(GlobalSize(b), 0u);
        EXPECT_EQ(GlobalFree(b), b);
        EXPECT_EQ(GlobalUnlock(b), 0);
    }
    // A slot reused by a new block does not revive the old handle.
    HGLOBAL again = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 16);
    EXPECT_NE(again, h);
    EXPECT_EQ(GlobalLock(h), nullptr);
    GlobalFree(again);
}

// Sizes no memory can provide: near SIZE_MAX the rounding to whole pages
// once wrapped to a small mapping that claimed the whole size.
TEST(GlobalMemory, ImpossibleSizesGiveNoHandle) {
    const size_t max = SIZE_MAX;
    for (size_t bytes : {max, max - 1, max - (size_t{2} << 20) + 1, max - (size_t{4} << 20),
                         size_t{PTRDIFF_MAX} + 1, size_t{1} << 62}) {
        for (UINT flags : {UINT{GMEM_MOVEABLE | GMEM_ZEROINIT}, UINT{GMEM_MOVEABLE}}) {
            HGLOBAL h = GlobalAlloc(flags, bytes);
            EXPECT_EQ(h, nullptr) << bytes;
            if (h) GlobalFree(h);
        }
    }
}

// A released block that is not asked for zeroed comes back from middling
// sizes up (where the heap would give fresh pages, each a page fault), with
// its old bytes; a zeroed request never gets a dirty one.
TEST(GlobalMemory, UnzeroedRequestsReuseReleasedBlocks) {
    for (size_t bytes : {(size_t{300} << 10) + 44, (size_t{3} << 20) + 44, (size_t{5} << 20) + 44}) {
        HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, bytes);
        auto *p = static_cast<uint8_t *>(GlobalLock(h));
        ASSERT_NE(p, nullptr);
        std::memset(p, 0xA5, bytes);
        GlobalUnlock(h);
        GlobalFree(h);
        HGLOBAL again = GlobalAlloc(GMEM_MOVEABLE, bytes);
        EXPECT_EQ(GlobalLock(again), p) << bytes;
        EXPECT_EQ(GlobalSize(again), bytes);
        GlobalUnlock(again);
        GlobalFree(again);
        HGLOBAL zeroed = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
        auto *z = static_cast<uint8_t *>(GlobalLock(zeroed));
        size_t dirty = 0;
        for (size_t i = 0; i < bytes; i += 997) dirty += z[i] != 0;
        EXPECT_EQ(dirty, 0u) << bytes;
        GlobalUnlock(zeroed);
        GlobalFree(zeroed);
    }
}

// A picture, a step's result and its intermediates, released together,
// come back for the next picture's without a page fault (counted, as
// addresses might come back fresh too).
TEST(GlobalMemory, FourReleasedBlocksComeBackWithoutFaults) {
    const size_t bytes = (size_t{3} << 20) + 44;
    auto take = [bytes](std::vector<HGLOBAL> *blocks) {
        for (int i = 0; i < 4; ++i) {
            blocks->push_back(GlobalAlloc(GMEM_MOVEABLE, bytes));
            std::memset(GlobalLock(blocks->back()), 0x5A, bytes);
            GlobalUnlock(blocks->back());
        }
    };
    std::vector<HGLOBAL> first, second;
    take(&first);
    for (HGLOBAL h : first) GlobalFree(h);
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    take(&second);
    getrusage(RUSAGE_SELF, &after);
    for (HGLOBAL h : second) GlobalFree(h);
    // A fresh 3 MiB block alone costs 768 faults of 4 KiB pages.
    EXPECT_LT(after.ru_minflt - before.ru_minflt, 100);
}

TEST(GlobalMemory, ThreadsAllocateAndFreeTogether) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 2000; ++i) {
                HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 64);
                auto *p = static_cast<uint8_t *>(GlobalLock(h));
                ASSERT_NE(p, nullptr);
                p[63] = 1;
                GlobalUnlock(h);
                ASSERT_EQ(GlobalFree(h), nullptr);
            }
        });
    for (auto &t : threads) t.join();
}
#endif
