/*
 * Times ImgNewDib filling a black and a coloured image of one size; each iteration also frees its
 * image, so the release is timed too.
 */
#include "bench_support.h"

static void BM_ImgNewDib_Black(benchmark::State &state) {
    for (auto _ : state) {
        DIBHandle out = ImgNewDib(pxbench::kWidth, pxbench::kHeight, 0, 0);
        benchmark::DoNotOptimize(out);
        FreeDIBHandle(out);
    }
    // Pixel bytes only: the 40-byte header and 4-byte guard word are left out.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pxbench::kWidth * pxbench::kHeight * 4);
}
BENCHMARK(BM_ImgNewDib_Black)->Unit(benchmark::kMillisecond);

static void BM_ImgNewDib_Colour(benchmark::State &state) {
    for (auto _ : state) {
        // As a COLORREF this is red 0x99, green 0x66, blue 0x33, stored per pixel as bytes 33 66
        // 99 00.
        DIBHandle out = ImgNewDib(pxbench::kWidth, pxbench::kHeight, 0x00336699, 0);
        benchmark::DoNotOptimize(out);
        FreeDIBHandle(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pxbench::kWidth * pxbench::kHeight * 4);
}
BENCHMARK(BM_ImgNewDib_Colour)->Unit(benchmark::kMillisecond);
