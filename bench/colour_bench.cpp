#include "bench_support.h"

static void BM_Colorize(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(), [](DIBHandle in) { return Colorize(in, 40, 160); });
}
BENCHMARK(BM_Colorize)->Unit(benchmark::kMillisecond);

static void BM_ConvertToGray(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(), [](DIBHandle in) { return ConvertToGray(in); });
}
BENCHMARK(BM_ConvertToGray)->Unit(benchmark::kMillisecond);

// In place, so the same picture is corrected again each time: the cost of
// the red test over every pixel of the whole image.
static void BM_DeRedEye(benchmark::State &state) {
    DIBHandle image = pxbench::Picture(pxbench::kWidth, pxbench::kHeight);
    RECT all{0, 0, pxbench::kWidth, pxbench::kHeight};
    for (auto _ : state) benchmark::DoNotOptimize(DeRedEye(image, &all));
    FreeDIBHandle(image);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pxbench::kWidth * pxbench::kHeight * 4);
}
BENCHMARK(BM_DeRedEye)->Unit(benchmark::kMillisecond);
