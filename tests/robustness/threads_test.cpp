// Many threads at once, each on its own images and all on one shared input
// they only read: every result equals the one a single thread computes, and
// each thread's random sequence is its own. Run under ThreadSanitizer by the
// tsan preset.
#include "robustness/operations.h"
#include "support/test_support.h"

#include <atomic>
#include <thread>

using pxtest::Dib;
using pxtest::Operation;

namespace {

std::vector<uint8_t> ResultBytes(const Operation &op, void *made, DIBHandle input) {
    if (op.kind == Operation::kMakesImage && made) return pxtest::BlockBytes(made);
    if (op.kind == Operation::kInPlace) return pxtest::BlockBytes(input);
    return {};
}

}  // namespace

TEST(Threads, ConcurrentOperationsGiveTheSingleThreadedBytes) {
    const auto &ops = pxtest::Operations();
    Dib shared = pxtest::Noise(23, 17, 9);
    const auto shared_before = shared.bytes();

    // What one thread computes, on fresh threads so that Windy's generator
    // starts at its first draw as it will in the workers.
    std::vector<std::vector<uint8_t>> expected(ops.size()), expected_own(ops.size());
    for (size_t i = 0; i < ops.size(); ++i) {
        if (ops[i].kind == Operation::kWritesFile || ops[i].kind == Operation::kMakesBitmap) continue;
        std::thread([&, i] {
            if (ops[i].kind == Operation::kMakesImage) {
                void *made = ops[i].call(shared);
                expected[i] = ResultBytes(ops[i], made, shared);
                pxtest::ReleaseResult(ops[i], made);
            }
            Dib own = pxtest::Noise(23, 17, 9);
            void *made = ops[i].call(own);
            expected_own[i] = ResultBytes(ops[i], made, own);
            pxtest::ReleaseResult(ops[i], made);
        }).join();
    }

    std::atomic<int> mismatches{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 12; ++t)
        workers.emplace_back([&, t] {
            for (size_t k = 0; k < ops.size(); ++k) {
                const size_t i = (k + static_cast<size_t>(t) * 5) % ops.size();
                const Operation &op = ops[i];
                if (op.kind == Operation::kWritesFile || op.kind == Operation::kMakesBitmap) continue;
                if (op.name == "WindyRandom") continue;  // its sequence is checked below
                if (op.kind == Operation::kMakesImage) {
                    void *made = op.call(shared);
                    if (ResultBytes(op, made, shared) != expected[i]) ++mismatches;
                    pxtest::ReleaseResult(op, made);
                }
                Dib own = pxtest::Noise(23, 17, 9);
                void *made = op.call(own);
                if (ResultBytes(op, made, own) != expected_own[i]) ++mismatches;
                pxtest::ReleaseResult(op, made);
            }
        });
    // Random-mode Windy on fresh threads, racing each other and the workers:
    // each starts from its own first draw.
    const auto windy = std::find_if(ops.begin(), ops.end(), [](const Operation &o) { return o.name == "WindyRandom"; });
    ASSERT_NE(windy, ops.end());
    const size_t w = static_cast<size_t>(windy - ops.begin());
    std::vector<std::thread> winds;
    for (int t = 0; t < 6; ++t)
        winds.emplace_back([&] {
            void *made = windy->call(shared);
            if (ResultBytes(*windy, made, shared) != expected[w]) ++mismatches;
            pxtest::ReleaseResult(*windy, made);
        });
    for (auto &t : workers) t.join();
    for (auto &t : winds) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(shared.bytes(), shared_before);
}
