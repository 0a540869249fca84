/*
 * Times table-based tone changes on the shared 4K picture, both as whole operations that return a
 * new image and as the bare mapping into an existing one.
 */
#include "bench_support.h"
#include "tone/lookup_table.h"

static void BM_Light(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(), [](DIBHandle in) { return Light(in, 20, 30); });
}
BENCHMARK(BM_Light)->Unit(benchmark::kMillisecond);

static void BM_Gamma(benchmark::State &state) {
    pxbench::RunImageOp(state, pxbench::Picture4K(), [](DIBHandle in) { return Gamma(in, 2.2f); });
}
BENCHMARK(BM_Gamma)->Unit(benchmark::kMillisecond);

// The mapping alone, into an image that already exists.
static void BM_ApplyLookupTable(benchmark::State &state) {
    DIBHandle in = pxbench::Picture4K();
    // Allocated once at the input's size and reused, which keeps allocation and freeing out of the
    // timed loop.
    DIBHandle out = AllocDIBHandle(pxbench::kWidth, pxbench::kHeight);
    uint8_t table[256];
    // Inverts each value, so 0 becomes 255 and 200 becomes 55.
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v);
    for (auto _ : state) benchmark::DoNotOptimize(ApplyLookupTable(in, table, out));
    FreeDIBHandle(out);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * pxbench::kWidth * pxbench::kHeight * 4);
}
BENCHMARK(BM_ApplyLookupTable)->Unit(benchmark::kMillisecond);
