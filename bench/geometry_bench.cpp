/*
 * Times cropping, mirroring, rotating and resizing of the shared 4K picture. Each benchmark hands
 * a lambda to RunImageOp, which calls it once per iteration and frees the result inside the timed
 * loop. Throughput is counted from the input's size whatever the output's, so rates of different
 * output sizes compare input read, not pixels written. Sizes, filters and flags are read by
 * position through state.range, so the order in Args must match those reads.
 */
#include "bench_support.h"

namespace {
using pxbench::kHeight;
using pxbench::kWidth;
}  // namespace

static void BM_ClipDIB(benchmark::State &state) {
    // Runs from (960, 540) to (2880, 1620), a quarter of the picture's area, while the reported
    // bytes still cover all of it.
    const RECT r{kWidth / 4, kHeight / 4, kWidth * 3 / 4, kHeight * 3 / 4};
    pxbench::RunImageOp(state, pxbench::Picture4K(), [&](DIBHandle in) { return ClipDIB(in, &r); });
}
BENCHMARK(BM_ClipDIB)->Unit(benchmark::kMillisecond);

static void BM_FlipDIB_UpsideDown(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(), [](DIBHandle in) { return FlipDIB(in, 0); });
}
BENCHMARK(BM_FlipDIB_UpsideDown)->Unit(benchmark::kMillisecond);

static void BM_FlipDIB_Mirror(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(), [](DIBHandle in) { return FlipDIB(in, 1); });
}
BENCHMARK(BM_FlipDIB_Mirror)->Unit(benchmark::kMillisecond);

static void BM_Rotate90(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(), [](DIBHandle in) { return Rotate90(in); });
}
BENCHMARK(BM_Rotate90)->Unit(benchmark::kMillisecond);

// Bilinear to half and to double size (both take the vertical-first worker:
// the two scale factors are equal), and shrinks that take horizontal first.
static void BM_Bilinear(benchmark::State &state) {
    const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    pxbench::RunImageOp(state, pxbench::Picture4K(), [=](DIBHandle in) { return BilinearInterpolation(in, w, h); });
}
// The last two sizes shrink the width more than the height: 1280 x 1440 is 1/3 across and 2/3
// down, 1000 x 700 about 0.26 and 0.32.
BENCHMARK(BM_Bilinear)
    ->Args({1920, 1080})
    ->Args({7680, 4320})
    ->Args({1280, 1440})
    ->Args({1000, 700})
    ->Unit(benchmark::kMillisecond);

static void BM_ResampleDIB_Fit(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(),
                        [](DIBHandle in) { return ResampleDIB(in, 1920, 1920, 3, 0x00202020); });
}
BENCHMARK(BM_ResampleDIB_Fit)->Unit(benchmark::kMillisecond);

static void BM_QuickResample(benchmark::State &state) {
    const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    pxbench::RunImageOp(state, pxbench::Picture4K(), [=](DIBHandle in) { return QuickResample(in, w, h); });
}
// The last size equals the input's, which gives the cost without any scaling.
BENCHMARK(BM_QuickResample)->Args({1920, 1080})->Args({7680, 4320})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

// Arguments: width, height, filter, flags.
static void BM_ResampleDIBFiltered(benchmark::State &state) {
    const auto w = static_cast<int32_t>(state.range(0)), h = static_cast<int32_t>(state.range(1));
    const auto filter = static_cast<int32_t>(state.range(2)), flags = static_cast<int32_t>(state.range(3));
    pxbench::RunImageOp(state, pxbench::Picture4K(),
                        [=](DIBHandle in) { return ResampleDIBFiltered(in, w, h, filter, flags); });
}
// The two 768 x 432 runs differ only in their flags, so their gap is the cost of that change
// alone.
BENCHMARK(BM_ResampleDIBFiltered)
    ->Args({1920, 1080, 0, 0})
    ->Args({1920, 1080, 4, 1})
    ->Args({768, 432, 4, 1})
    ->Args({768, 432, 4, 3})
    ->Args({7680, 4320, 2, 0})
    ->Unit(benchmark::kMillisecond);

// The same shrink from rows handed over one at a time (here straight from
// the picture in memory, so only the one-pass, one-thread work is timed),
// beside ResampleDIBFiltered on one thread.
static const uint8_t *PIXVANE_API RowOf4K(void *context, int32_t y) {
    // Rows lie back to back at 3840 * 4 = 15360 bytes each, so row 2 starts 30720 bytes after the
    // context pointer.
    return static_cast<const uint8_t *>(context) + static_cast<size_t>(y) * kWidth * 4;
}

static void BM_ResampleRowsFiltered(benchmark::State &state) {
    const auto *bits = static_cast<const uint8_t *>(PixvaneImagePixels(pxbench::Picture4K(), nullptr, nullptr));
    // The lambda ignores its handle because the pixels arrive through RowOf4K; the picture passed
    // here only gives RunImageOp the size for its byte count.
    pxbench::RunImageOp(state, pxbench::Picture4K(), [=](DIBHandle) {
        return ResampleRowsFiltered(kWidth, kHeight, RowOf4K, const_cast<uint8_t *>(bits), 1200, 675, 4, 0);
    });
}
BENCHMARK(BM_ResampleRowsFiltered)->Unit(benchmark::kMillisecond);

static void BM_ResampleDIBFiltered_OneThread(benchmark::State &state) {
    // The thread count outlives this function, so the earlier value is kept and put back after the
    // loop; otherwise later benchmarks would run on one thread too.
    const int32_t previous = PixvaneSetThreadCount(1);
    pxbench::RunImageOp(state, pxbench::Picture4K(),
                        [](DIBHandle in) { return ResampleDIBFiltered(in, 1200, 675, 4, 0); });
    PixvaneSetThreadCount(previous);
}
BENCHMARK(BM_ResampleDIBFiltered_OneThread)->Unit(benchmark::kMillisecond);
