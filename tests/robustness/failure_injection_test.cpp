// Every operation with each of its allocations failing in turn: the answer is
// 0, nothing is left allocated, and the caller's image is untouched.
#include "core/parallel.h"
#include "robustness/operations.h"
#include "support/test_support.h"

using pxtest::Operation;

namespace {

void SweepEveryOperation() {
    for (const Operation &op : pxtest::Operations()) {
        if (op.kind == Operation::kMakesBitmap) continue;  // GDI's memory is the platform's
        pxtest::Dib image = pxtest::Noise(13, 7, 5);
        const long scratch = px::testing::LiveScratch();
        px::testing::ResetAllocationCount();
        void *made = op.call(image);
        const int count = px::testing::AllocationCount();
        ASSERT_NE(made, nullptr) << op.name << " must succeed when nothing fails";
        pxtest::ReleaseResult(op, made);
        for (int n = 1; n <= count; ++n) {
            pxtest::Dib fresh = pxtest::Noise(13, 7, 5);
            const auto before = fresh.bytes();
            const long b0 = px::testing::LiveBlocks(), s0 = px::testing::LiveScratch();
            px::testing::FailAllocation(n);
            void *r = op.call(fresh);
            px::testing::FailAllocation(0);
            // In-place operations allocate only what they throw away, so
            // nothing of theirs may fail silently either.
            EXPECT_EQ(r, nullptr) << op.name << ": allocation " << n << " of " << count << " failed";
            pxtest::ReleaseResult(op, r);
            EXPECT_EQ(px::testing::LiveBlocks(), b0) << op.name << " leaked a block, failing " << n;
            EXPECT_EQ(px::testing::LiveScratch(), s0) << op.name << " leaked scratch, failing " << n;
            if (op.kind == Operation::kMakesImage) {
                EXPECT_EQ(fresh.bytes(), before) << op.name;
            }
        }
        EXPECT_EQ(px::testing::LiveScratch(), scratch) << op.name;
    }
}

}  // namespace

TEST(FailureInjection, EveryAllocationOfEveryOperation) { SweepEveryOperation(); }

// The same with every loop cut into ranges of one item shared round-robin
// by three threads: allocations that workers make fail the call as cleanly.
TEST(FailureInjection, EveryAllocationWithWorkers) {
    const int32_t previous = px::SetThreadCount(3);
    px::testing::ForceSplit(1);
    SweepEveryOperation();
    px::testing::ForceSplit(0);
    px::SetThreadCount(previous);
}
