/*
 * Times conversion between DIB handles and bitmaps in both directions, with loops of its own
 * because RunImageOp can only free DIB handles.
 */
#include "bench_support.h"

static void BM_GetBitmapFromDIB(benchmark::State &state) {
    DIBHandle image = pxbench::Picture4K();
    for (auto _ : state) {
        HBITMAP b = GetBitmapFromDIB(image, 0);
        benchmark::DoNotOptimize(b);
        // Released in every iteration, so 4K bitmaps do not pile up; the release is timed too.
        DeleteObject(b);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pxbench::kWidth * pxbench::kHeight * 4);
}
BENCHMARK(BM_GetBitmapFromDIB)->Unit(benchmark::kMillisecond);

static void BM_GetHandleFormBitmap(benchmark::State &state) {
    // Made once before the loop, so only the conversion back is timed.
    HBITMAP bitmap = GetBitmapFromDIB(pxbench::Picture4K(), 0);
    for (auto _ : state) {
        DIBHandle d = GetHandleFormBitmap(bitmap);
        benchmark::DoNotOptimize(d);
        FreeDIBHandle(d);
    }
    DeleteObject(bitmap);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pxbench::kWidth * pxbench::kHeight * 4);
}
BENCHMARK(BM_GetHandleFormBitmap)->Unit(benchmark::kMillisecond);
