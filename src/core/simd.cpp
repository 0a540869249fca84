#include "core/simd.h"

#include <atomic>

namespace px {
namespace {

// The highest level whose probe holds. Levels rise one on another, so a
// processor has every level below its best.
Simd Detect() {
#if PIXVANE_SIMD_X86
    __builtin_cpu_init();
#endif
    Simd best = Simd::kPlain;
#define PX_SIMD_PROBE(ns, level, probe, ...) \
    if (probe) best = Simd::level;
    PIXVANE_SIMD_LEVELS(PX_SIMD_PROBE)
#undef PX_SIMD_PROBE
    return best;
}

Simd Best() {
    static const Simd best = Detect();  // initialised once, thread-safely
    return best;
}

// The level in force, or -1 before the first call has found the best one.
// Forcing stores the lower of the forced level and the best, so that a call
// reads one word.
std::atomic<int> g_level{-1};

}  // namespace

Simd SimdLevel() {
    const int level = g_level.load(std::memory_order_relaxed);
    if (level >= 0) return static_cast<Simd>(level);
    // Every thread that gets here stores the same value; a forced level
    // stored meanwhile is kept.
    int unset = -1;
    g_level.compare_exchange_strong(unset, static_cast<int>(Best()), std::memory_order_relaxed);
    return static_cast<Simd>(g_level.load(std::memory_order_relaxed));
}

namespace testing {
void ForceSimd(Simd level) {
    const int best = static_cast<int>(Best());
    const int forced = static_cast<int>(level);
    g_level.store(forced < best ? forced : best, std::memory_order_relaxed);
}
void UnforceSimd() { g_level.store(static_cast<int>(Best()), std::memory_order_relaxed); }
}  // namespace testing

}  // namespace px
