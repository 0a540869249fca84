#include "core/simd.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

TEST(Simd, ForcingNeverRaisesAboveTheProcessor) {
    const px::Simd best = px::SimdLevel();
    px::testing::ForceSimd(px::Simd::kPlain);
    EXPECT_EQ(px::SimdLevel(), px::Simd::kPlain);
    px::testing::ForceSimd(px::Simd::kAvx2);
    EXPECT_EQ(px::SimdLevel(), best);
    px::testing::UnforceSimd();
    EXPECT_EQ(px::SimdLevel(), best);
#if PIXVANE_SIMD_X86
    EXPECT_GE(static_cast<int>(best), static_cast<int>(px::Simd::kSse2));
#endif
}

TEST(Simd, KernelTablesFollowTheLevelInForce) {
    static const int sse2 = 1, avx2 = 2;
    constexpr px::KernelTables<int> tables = {&sse2, &avx2};
    const px::Simd best = px::SimdLevel();
    const int *want[] = {nullptr, &sse2, &avx2};
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        const px::Simd in_force = static_cast<int>(level) < static_cast<int>(best) ? level : best;
        EXPECT_EQ(tables.Get(), want[static_cast<int>(in_force)]) << static_cast<int>(level);
    }
}
