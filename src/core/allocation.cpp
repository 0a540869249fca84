// The one place where the library takes memory: counts what is live and, for
// tests, fails the n-th request on demand.
#include "core/dib.h"
#include "core/parallel.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace px {
namespace {

// Per call: a worker working on another thread's call counts and fails that
// thread's allocations, so a test sees every allocation a call makes.
struct Injection {
    std::atomic<int> fail_at{0};  // 0: never fail
    std::atomic<int> count{0};
};
thread_local Injection t_own;
thread_local Injection *t_adopted = nullptr;
Injection &Current() { return t_adopted ? *t_adopted : t_own; }
std::atomic<long> g_live_blocks{0};
std::atomic<long> g_live_scratch{0};
// Scratch bytes live and the most live at once since the last reset, all
// threads; each array carries its size in a header of its own.
std::atomic<size_t> g_scratch_bytes{0};
std::atomic<size_t> g_scratch_peak{0};
constexpr size_t kScratchHeader = 16;  // keeps malloc's alignment
// For tests: the byte every unzeroed block is filled with, or -1 (as they come).
std::atomic<int> g_unzeroed_fill{-1};

// True when this request is the one a test asked to fail.
bool InjectedFailure() {
    Injection &state = Current();
    state.count.fetch_add(1, std::memory_order_relaxed);
    int left = state.fail_at.load(std::memory_order_relaxed);
    while (left > 0 && !state.fail_at.compare_exchange_weak(left, left - 1, std::memory_order_relaxed)) {
    }
    return left == 1;
}

}  // namespace

HGLOBAL AllocBlock(size_t bytes, bool zeroed) {
    if (InjectedFailure()) return nullptr;
    if (bytes > static_cast<size_t>(kMaxBlockBytes)) return nullptr;
    const UINT flags = zeroed ? (GMEM_MOVEABLE | GMEM_ZEROINIT) : GMEM_MOVEABLE;
    HGLOBAL block = GlobalAlloc(flags, static_cast<SIZE_T>(bytes));
    if (!block) return nullptr;
    g_live_blocks.fetch_add(1, std::memory_order_relaxed);
    const int fill = g_unzeroed_fill.load(std::memory_order_relaxed);
    if (!zeroed && fill >= 0) {
        std::memset(GlobalLock(block), fill, bytes);
        GlobalUnlock(block);
    }
    return block;
}

HGLOBAL FreeBlock(HGLOBAL block) {
    if (!block) return nullptr;
    HGLOBAL left = GlobalFree(block);
    if (!left) g_live_blocks.fetch_sub(1, std::memory_order_relaxed);
    return left;
}

void *AllocScratch(size_t bytes) {
    if (InjectedFailure()) return nullptr;
    if (bytes > SIZE_MAX - kScratchHeader) return nullptr;
    auto *p = static_cast<uint8_t *>(std::malloc(kScratchHeader + bytes));
    if (!p) return nullptr;
    std::memcpy(p, &bytes, sizeof bytes);
    g_live_scratch.fetch_add(1, std::memory_order_relaxed);
    const size_t live = g_scratch_bytes.fetch_add(bytes, std::memory_order_relaxed) + bytes;
    size_t peak = g_scratch_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_scratch_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
    return p + kScratchHeader;
}

void FreeScratch(void *p) {
    if (!p) return;
    uint8_t *block = static_cast<uint8_t *>(p) - kScratchHeader;
    size_t bytes;
    std::memcpy(&bytes, block, sizeof bytes);
    std::free(block);
    g_scratch_bytes.fetch_sub(bytes, std::memory_order_relaxed);
    g_live_scratch.fetch_sub(1, std::memory_order_relaxed);
}

namespace detail {
void *AllocationContext() { return &Current(); }
void AdoptAllocationContext(void *context) { t_adopted = static_cast<Injection *>(context); }
}  // namespace detail

namespace testing {
void FillUnzeroedBlocks(int fill) { g_unzeroed_fill.store(fill >= 0 ? fill & 0xFF : -1); }
void FailAllocation(int nth) { Current().fail_at.store(nth > 0 ? nth : 0); }
int AllocationCount() { return Current().count.load(); }
void ResetAllocationCount() { Current().count.store(0); }
long LiveBlocks() { return g_live_blocks.load(); }
long LiveScratch() { return g_live_scratch.load(); }
size_t ScratchBytesPeak() { return g_scratch_peak.load(); }
void ResetScratchBytesPeak() { g_scratch_peak.store(g_scratch_bytes.load()); }
}  // namespace testing

}  // namespace px
