// The one place where the library takes memory: counts what is live and, for
// tests, fails the n-th request on demand.
#include "core/dib.h"

#include <atomic>
#include <cstdlib>

namespace px {
namespace {

thread_local int t_fail_at = 0;  // 0: never fail
thread_local int t_count = 0;
std::atomic<long> g_live_blocks{0};
std::atomic<long> g_live_scratch{0};

// True when this request is the one a test asked to fail.
bool InjectedFailure() {
    ++t_count;
    if (t_fail_at > 0 && --t_fail_at == 0) return true;
    return false;
}

}  // namespace

HGLOBAL AllocBlock(size_t bytes, bool zeroed) {
    if (InjectedFailure()) return nullptr;
    if (bytes > static_cast<size_t>(kMaxBlockBytes)) return nullptr;
#ifdef _WIN32
    zeroed = true;  // the platform's blocks are always asked for zeroed
#endif
    const UINT flags = zeroed ? (GMEM_MOVEABLE | GMEM_ZEROINIT) : GMEM_MOVEABLE;
    HGLOBAL block = GlobalAlloc(flags, static_cast<SIZE_T>(bytes));
    if (block) g_live_blocks.fetch_add(1, std::memory_order_relaxed);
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
    void *p = std::malloc(bytes ? bytes : 1);
    if (p) g_live_scratch.fetch_add(1, std::memory_order_relaxed);
    return p;
}

void FreeScratch(void *p) {
    if (!p) return;
    std::free(p);
    g_live_scratch.fetch_sub(1, std::memory_order_relaxed);
}

namespace testing {
void FailAllocation(int nth) { t_fail_at = nth > 0 ? nth : 0; }
int AllocationCount() { return t_count; }
void ResetAllocationCount() { t_count = 0; }
long LiveBlocks() { return g_live_blocks.load(); }
long LiveScratch() { return g_live_scratch.load(); }
}  // namespace testing

}  // namespace px
