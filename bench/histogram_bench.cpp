/*
 * Times the histogram operations on the shared 4K picture through RunImageOp, so freeing each
 * result is part of the measured time.
 */
#include "bench_support.h"

static void BM_HistogramEqualize(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(), [](DIBHandle in) { return HistogramEqualize(in); });
}
BENCHMARK(BM_HistogramEqualize)->Unit(benchmark::kMillisecond);

static void BM_HistogramNormalize(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(), [](DIBHandle in) { return HistogramNormalize(in); });
}
BENCHMARK(BM_HistogramNormalize)->Unit(benchmark::kMillisecond);

static void BM_HistogramStretch(benchmark::State &state) {
    // The registered argument is passed on unchanged as the mode, so each Arg value gets its own
    // result line.
    const int32_t mode = static_cast<int32_t>(state.range(0));
    pxbench::RunImageOp(state, pxbench::Picture4K(), [mode](DIBHandle in) { return HistogramStretch(in, mode); });
}
// 1: common range, 2: each channel, 0: luma.
BENCHMARK(BM_HistogramStretch)->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond);
