// Shared inputs for the benchmarks: a 3840 x 2160 picture with structure in
// every byte, made once.
#pragma once

#include "pixvane.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace pxbench {

inline constexpr int32_t kWidth = 3840;
inline constexpr int32_t kHeight = 2160;

// The shared 4K input (valid for the whole run; never freed).
DIBHandle Picture4K();
// A smaller picture of the given size, made anew.
DIBHandle Picture(int32_t width, int32_t height);

// Runs `op` per iteration, frees what it returns, and reports the bytes of
// the input image it read.
template <class Op>
void RunImageOp(benchmark::State &state, DIBHandle input, Op op) {
    int32_t w = 0, h = 0;
    auto *p = static_cast<uint8_t *>(GlobalLock(input));
    __builtin_memcpy(&w, p + 4, 4);
    __builtin_memcpy(&h, p + 8, 4);
    GlobalUnlock(input);
    for (auto _ : state) {
        DIBHandle out = op(input);
        benchmark::DoNotOptimize(out);
        FreeDIBHandle(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * w * h * 4);
}

}  // namespace pxbench
