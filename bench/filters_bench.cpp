#include "bench_support.h"
#include "filters/blur.h"

#include <vector>

// Blur and sharpening cost the same per pixel at any sigma: the windows are
// running sums.
static void BM_BlurDIB(benchmark::State &state) {
    const float sigma = static_cast<float>(state.range(0));
    pxbench::RunImageOp(state, pxbench::Picture4K(), [=](DIBHandle in) { return BlurDIB(in, sigma); });
}
BENCHMARK(BM_BlurDIB)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

static void BM_SharpDIB(benchmark::State &state) {
    const float sigma = static_cast<float>(state.range(0));
    pxbench::RunImageOp(state, pxbench::Picture4K(), [=](DIBHandle in) { return SharpDIB(in, sigma); });
}
BENCHMARK(BM_SharpDIB)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond);

// A kernel of n x n mixed weights with a divisor (3: the common sharpen-like
// case; 5 and 9 to show the cost per tap).
static void BM_DIBFilter(benchmark::State &state) {
    const int32_t n = static_cast<int32_t>(state.range(0));
    std::vector<int32_t> kernel(static_cast<size_t>(n) * n, -1);
    kernel[kernel.size() / 2] = n * n + 7;
    pxbench::RunImageOp(state, pxbench::Picture4K(),
                        [&](DIBHandle in) { return DIBFilter(in, kernel.data(), n, 8, 0); });
}
BENCHMARK(BM_DIBFilter)->Arg(3)->Arg(5)->Arg(9)->Unit(benchmark::kMillisecond);

static void BM_Emboss(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(), [](DIBHandle in) { return Emboss(in, 3); });
}
BENCHMARK(BM_Emboss)->Unit(benchmark::kMillisecond);

static void BM_Mosiac(benchmark::State &state) {
    const int32_t size = static_cast<int32_t>(state.range(0));
    pxbench::RunImageOp(state, pxbench::Picture4K(), [=](DIBHandle in) { return Mosiac(in, size); });
}
BENCHMARK(BM_Mosiac)->Arg(8)->Arg(64)->Unit(benchmark::kMillisecond);

// Fixed window of 10 and random windows below 20.
static void BM_Windy(benchmark::State &state) {
    const int32_t fixed = static_cast<int32_t>(state.range(0));
    pxbench::RunImageOp(state, pxbench::Picture4K(), [=](DIBHandle in) { return Windy(in, fixed ? 10 : 20, 0, fixed); });
}
BENCHMARK(BM_Windy)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Each pass alone, at sigma 10 (window 51).
static void BM_BlurDIBPass(benchmark::State &state) {
    const int32_t along_rows = static_cast<int32_t>(state.range(0));
    pxbench::RunImageOp(state, pxbench::Picture4K(),
                        [=](DIBHandle in) { return BlurDIBPass(in, 10.0f, along_rows); });
}
BENCHMARK(BM_BlurDIBPass)->ArgName("along_rows")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
