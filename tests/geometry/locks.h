// Lock counts of global blocks, where the platform shows them.
#pragma once

#include "pixvane.h"

#include <gtest/gtest.h>

namespace geotest {

// On Windows the lock count of a movable block is visible; elsewhere the
// check has nothing to read and passes.
inline void ExpectUnlocked(HGLOBAL block) {
#if defined(_WIN32)
    if (block) {
        EXPECT_EQ(GlobalFlags(block) & GMEM_LOCKCOUNT, 0u) << "a lock was left on the block";
    }
#else
    (void)block;
#endif
}

}  // namespace geotest
