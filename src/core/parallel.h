// Work sharing inside one call. One pool of worker threads for the process,
// started on the first call that has enough work to share. The calling thread
// always works on its own call, so a call never waits for a busy pool, and a
// loop started inside another one simply runs on the thread that meets it.
//
// Every thread working on a library call counts against one budget, the
// thread count in force: a calling thread counts itself, and a call borrows
// idle workers only while the budget has room. One caller alone gets every
// core; N callers on N cores get no extra workers, and callers from many
// threads share what is free instead of one taking it all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>

namespace px {

// The most threads a setting may ask for; larger settings act as this.
inline constexpr int32_t kMaxThreads = 256;

// Sets how many threads calls may use in all (0: one per core, 1: each call
// on its own thread only); returns the previous setting. Negative counts
// change nothing and return the current setting.
int32_t SetThreadCount(int32_t count);
// The count in force: the setting, or for 0 the number of cores this process
// may run on.
int32_t ThreadCount();

// Body of a loop: items begin..end - 1; false when the range failed (no
// memory), which fails the whole loop.
using RangeFn = bool (*)(void *context, int32_t begin, int32_t end);

// Runs fn over 0..count - 1 in disjoint ranges of at least `grain` items
// (the last may be shorter), on the calling thread and whatever workers the
// budget allows. Results must not depend on how the items are split. True
// when every range succeeded; after a failure the ranges not yet started are
// skipped.
bool RunRanges(int32_t count, int32_t grain, RangeFn fn, void *context);

// The same with any callable body(begin, end) returning void or bool.
template <class F>
bool ParallelFor(int32_t count, int32_t grain, F &&body) {
    using Body = std::remove_reference_t<F>;
    RangeFn fn = [](void *c, int32_t begin, int32_t end) -> bool {
        Body &f = *static_cast<Body *>(c);
        if constexpr (std::is_void_v<decltype(f(begin, end))>) {
            f(begin, end);
            return true;
        } else {
            return static_cast<bool>(f(begin, end));
        }
    };
    return RunRanges(count, grain, fn, const_cast<void *>(static_cast<const void *>(std::addressof(body))));
}

// Items per range for items of `bytes_per_item` bytes touched, each costing
// about `cost` times a plain copy of those bytes: the least amount of work
// that pays for handing it to another thread. This is the one rule for when
// a loop is shared; each loop only says what its items cost, measured on one
// thread against copying the same bytes (bench/crossover.cpp shows where
// sharing starts to pay).
int32_t GrainFor(size_t bytes_per_item, int32_t cost = 1);

// memcpy of `bytes` on the threads the budget allows.
void ParallelCopy(void *dst, const void *src, size_t bytes);

// Pixels per range for a whole-image loop over `count` pixels whose work per
// pixel costs about `cost` times copying it.
inline int32_t PixelGrain(int32_t cost = 1) { return GrainFor(4, cost); }

namespace detail {
// The failure-injection state of the calling thread's call, and its adoption
// by a worker for the time it works on that call (null: its own again).
void *AllocationContext();
void AdoptAllocationContext(void *context);
}  // namespace detail

namespace testing {
// Splits every loop into ranges of at most `items` (0: the operations' own
// grains), hands them round-robin to every worker borrowed and waits for each
// to take its share, so that tiny images run on workers too.
void ForceSplit(int32_t items);
// Workers started so far (not counting callers).
int32_t WorkersStarted();
}  // namespace testing

}  // namespace px
