#include "core/simd.h"

#include <atomic>

namespace px {
namespace {

Simd Detect() {
#if defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return Simd::kAvx2;
    if (__builtin_cpu_supports("sse2")) return Simd::kSse2;
#endif
    return Simd::kPlain;
}

Simd Best() {
    static const Simd best = Detect();  // initialised once, thread-safely
    return best;
}

std::atomic<int> g_forced{-1};

}  // namespace

Simd SimdLevel() {
    const int forced = g_forced.load(std::memory_order_relaxed);
    const Simd best = Best();
    if (forced < 0) return best;
    return static_cast<int>(best) < forced ? best : static_cast<Simd>(forced);
}

namespace testing {
void ForceSimd(Simd level) { g_forced.store(static_cast<int>(level), std::memory_order_relaxed); }
void UnforceSimd() { g_forced.store(-1, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace px
