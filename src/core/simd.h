// The one dispatch point for vector code. Each instruction-set level lives in
// its own source file compiled with its own flags (name_sse2.cpp,
// name_avx2.cpp); an operation asks SimdLevel() which to call. The level is
// the best the processor has, found once; tests may force a lower one to
// cover every path, including the plain loops.
#pragma once

namespace px {

enum class Simd : int { kPlain = 0, kSse2 = 1, kAvx2 = 2 };

Simd SimdLevel();

namespace testing {
// Forces `level`, or the best the processor has if that is lower; cleared by
// UnforceSimd. Affects every thread.
void ForceSimd(Simd level);
void UnforceSimd();
}  // namespace testing

}  // namespace px
