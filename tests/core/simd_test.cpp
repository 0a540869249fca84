#include "core/simd.h"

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
