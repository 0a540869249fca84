#include "bench_support.h"

namespace {

// The 4K picture laid over a 4K destination at (0, 0) in place, once per
// iteration; the destination is made once, so only the mixing is timed.
template <class Op>
void RunMixing(benchmark::State &state, Op op) {
    DIBHandle source = pxbench::Picture4K();
    DIBHandle dest = pxbench::Picture(pxbench::kWidth, pxbench::kHeight);
    for (auto _ : state) benchmark::DoNotOptimize(op(source, dest));
    FreeDIBHandle(dest);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pxbench::kWidth * pxbench::kHeight * 4);
}

}  // namespace

static void BM_DIBMixingOverWrite(benchmark::State &state) {
    RunMixing(state, [](DIBHandle s, DIBHandle d) { return DIBMixingOverWrite(s, d, 0, 0); });
}
BENCHMARK(BM_DIBMixingOverWrite)->Unit(benchmark::kMillisecond);

static void BM_DIBMixingWithColorKey(benchmark::State &state) {
    RunMixing(state, [](DIBHandle s, DIBHandle d) { return DIBMixingWithColorKey(s, d, 0, 0, 0x00808080u); });
}
BENCHMARK(BM_DIBMixingWithColorKey)->Unit(benchmark::kMillisecond);

static void BM_DIBMixingWithAlphaBlend(benchmark::State &state) {
    RunMixing(state, [](DIBHandle s, DIBHandle d) { return DIBMixingWithAlphaBlend(s, d, 0, 0); });
}
BENCHMARK(BM_DIBMixingWithAlphaBlend)->Unit(benchmark::kMillisecond);

// The picture over itself one pixel to the right: the ordered copy that
// repeats pixels instead of moving them.
static void BM_DIBMixingOverWriteSameImage(benchmark::State &state) {
    DIBHandle image = pxbench::Picture(pxbench::kWidth, pxbench::kHeight);
    for (auto _ : state) benchmark::DoNotOptimize(DIBMixingOverWrite(image, image, 1, 0));
    FreeDIBHandle(image);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pxbench::kWidth * pxbench::kHeight * 4);
}
BENCHMARK(BM_DIBMixingOverWriteSameImage)->Unit(benchmark::kMillisecond);
