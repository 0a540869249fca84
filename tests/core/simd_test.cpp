/*
 * Checks that a forced SIMD level takes effect but is capped at what the processor offers, and
 * that kernel lookup follows the level in force. A small table type is instantiated once per
 * vector level through the kernel macros, each table holding its own level, so a lookup shows
 * which table it picked. Lower() compares levels as numbers, which is why their numbering has a
 * test of its own.
 */
#include "core/simd.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

// A table defined at every level the way a kernel source defines its own,
// each saying which level it was made for.
namespace px {
struct LevelNameKernels {
    Simd level;
};
PIXVANE_DECLARE_KERNELS(LevelNameKernels, kLevelName)
#define PX_DEFINE_LEVEL_NAME(ns, level, probe, ...) \
    namespace ns { const LevelNameKernels kLevelName = {Simd::level}; }
PIXVANE_SIMD_LEVELS(PX_DEFINE_LEVEL_NAME)
#undef PX_DEFINE_LEVEL_NAME
}  // namespace px

namespace {

px::Simd Lower(px::Simd a, px::Simd b) { return static_cast<int>(a) < static_cast<int>(b) ? a : b; }

TEST(Simd, ForcingNeverRaisesAboveTheProcessor) {
    // Read before anything is forced, so it is the yardstick for both the capped and the restored
    // level.
    const px::Simd best = px::SimdLevel();
    const px::Simd highest = pxtest::kSimdLevels[std::size(pxtest::kSimdLevels) - 1];
    px::testing::ForceSimd(px::Simd::kPlain);
    EXPECT_EQ(px::SimdLevel(), px::Simd::kPlain);
    px::testing::ForceSimd(highest);
    EXPECT_EQ(px::SimdLevel(), best);
    px::testing::UnforceSimd();
    EXPECT_EQ(px::SimdLevel(), best);
    // Each architecture's lowest level is one every processor of it has.
    if (!pxtest::kVectorLevels.empty()) {
        EXPECT_GE(static_cast<int>(best), static_cast<int>(pxtest::kVectorLevels.front()));
    }
}

TEST(Simd, LevelsAreNumberedInTheirOrder) {
    for (size_t i = 0; i < std::size(pxtest::kSimdLevels); ++i)
        EXPECT_EQ(static_cast<size_t>(pxtest::kSimdLevels[i]), i);
    EXPECT_EQ(pxtest::kSimdLevels[0], px::Simd::kPlain);
}

TEST(Simd, KernelTablesGiveTheTableOfTheLevelInForce) {
    constexpr auto tables = PIXVANE_KERNEL_TABLES(px::LevelNameKernels, kLevelName);
    const px::Simd best = px::SimdLevel();
    for (px::Simd level : pxtest::kSimdLevels) {
        pxtest::ForcedSimd forced(level);
        const px::LevelNameKernels *got = tables.Get();
        const px::Simd in_force = Lower(level, best);
        // The plain level has no table, so Get() answers null there; a level above the processor's
        // must give the table of `best`.
        if (in_force == px::Simd::kPlain) {
            EXPECT_EQ(got, nullptr);
        } else {
            ASSERT_NE(got, nullptr) << static_cast<int>(level);
            EXPECT_EQ(got->level, in_force);
        }
    }
}

}  // namespace
