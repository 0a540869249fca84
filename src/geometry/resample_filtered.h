// ResampleDIBFiltered's pieces: the tap tables of one direction, the two
// colour tables of linear light, and the vector kernels of the passes. The
// rule itself is written out at the top of resample_filtered.cpp.
#pragma once

#include "core/simd.h"
#include "pixvane.h"

#include <cstddef>
#include <cstdint>

namespace px {

enum class ResampleFilter : int32_t {
    kBox = PIXVANE_FILTER_BOX,
    kTriangle = PIXVANE_FILTER_TRIANGLE,
    kCatmullRom = PIXVANE_FILTER_CATROM,
    kMitchell = PIXVANE_FILTER_MITCHELL,
    kLanczos3 = PIXVANE_FILTER_LANCZOS3,
};

// Weights are fixed point with this many fractional bits; every output's
// weights sum to exactly 1 << kTapBits.
inline constexpr int32_t kTapBits = 14;

// Input levels (first pass in) carry 7 fractional bits of a 0..255 value;
// the rows between and after the passes carry 6.
inline constexpr int32_t kLevelBits = 7;
inline constexpr int32_t kRowBits = 6;
inline constexpr int32_t kFullRow = 255 << kRowBits;  // 16320

// One direction's taps for outputs first .. first + outputs - 1: output
// first + i reads `count[i]` inputs from `start[i]` on with weights
// weight[offset[i]] ...
struct TapTable {
    int32_t first = 0;
    int32_t outputs = 0;
    int32_t *start = nullptr;
    int32_t *count = nullptr;
    int32_t *offset = nullptr;
    int16_t *weight = nullptr;
    // The widest window before its zero ends were dropped: enough rows of a
    // ring for every output, as windows only move forward.
    int32_t span = 0;

    int32_t Start(int32_t y) const { return start[y - first]; }
    int32_t Count(int32_t y) const { return count[y - first]; }
    int32_t End(int32_t y) const { return start[y - first] + count[y - first]; }
    const int16_t *Weights(int32_t y) const { return weight + offset[y - first]; }
};

// A table is built for at most Chunks().outputs outputs, or .taps taps (and
// always one output): a direction with more is built and used in chunks, so
// that its tables stay a few megabytes whatever the sizes. Windows across
// wider than .taps are filtered .piece input pixels at a time.
struct TapChunks {
    int32_t outputs = 1 << 15;
    int64_t taps = int64_t{1} << 20;
    int32_t piece = 1 << 14;  // even
};
const TapChunks &Chunks();

// The same taps laid out for the horizontal kernels: each output starts at an
// even input (`start`), reads `groups` x 4 inputs, and its weights come as
// pairs repeated over the four channels: 8 int16 per two inputs.
struct PairedTaps {
    const int32_t *start;
    const int32_t *groups;
    const int16_t *weight;  // output i's at weight + offset[i]
    const int32_t *offset;
};

// sRGB byte to linear light with kLevelBits (0..32640).
extern const uint16_t kSrgbToLinear[256];
// Linear light with kRowBits (0..16320) to the nearest sRGB byte.
uint8_t LinearToSrgb(int32_t linear);

// Vector forms. Each kernel does all the work it is given.
struct ResampleKernels {
    // Horizontal pass over rows of paired levels (see PairedTaps): outputs
    // 0 .. n - 1 of in[r] to out[r] as 4 int16 each, (sum + half) >> shift,
    // for r below `rows`.
    void (*horizontal15)(const int16_t *const *in, int32_t rows, const PairedTaps &taps, int32_t n,
                         int16_t *const *out);
    void (*horizontal14)(const int16_t *const *in, int32_t rows, const PairedTaps &taps, int32_t n,
                         int16_t *const *out);
    // Vertical pass: out[x] = (sum of weight[t] x rows[t][x] + half) >> shift
    // for x below `values`, a multiple of 16 (rows are padded to it).
    void (*vertical15)(const int16_t *const *rows, const int16_t *weight, int32_t n, int16_t *out, size_t values);
    void (*vertical14)(const int16_t *const *rows, const int16_t *weight, int32_t n, int16_t *out, size_t values);
    // One input row of bytes to paired levels: v << 7, or with `alpha` the
    // colours and 255 multiplied by opacity. `ahead`, when set, is a row of
    // the same length to fetch into the cache for a later call.
    void (*levels)(const uint8_t *in, int32_t pixels, bool alpha, int16_t *out, const uint8_t *ahead);
    // The same with the colours in linear light (kSrgbToLinear).
    void (*linear_levels)(const uint8_t *in, int32_t pixels, bool alpha, int16_t *out);
    // A row of kRowBits values to pixels, straight (alpha: unpremultiplied).
    void (*finish)(const int16_t *in, int32_t pixels, bool alpha, uint32_t *out);
    // Box halving both ways without flags, which the rule makes the four
    // bytes' sum + 2, >> 2: n result pixels from input rows r0 and r1.
    void (*halve)(const uint8_t *r0, const uint8_t *r1, int32_t n, uint32_t *out);
};
PIXVANE_DECLARE_KERNELS(ResampleKernels, kResample)

// Builds the taps of `filter` from `in` to `out` samples (both >= 1) into
// `table`; a direction whose size stays gets one tap of weight 1 per sample.
// False when memory cannot be had. Release with FreeTapTable.
bool BuildTapTable(ResampleFilter filter, int32_t in, int32_t out, TapTable *table);
// The same entries for outputs first .. end - 1 alone; without `weights`,
// starts and counts only (weight null), the weights then coming from a
// WeightStream each.
bool BuildTapTable(ResampleFilter filter, int32_t in, int32_t out, int32_t first, int32_t end, TapTable *table,
                   bool weights = true);
void FreeTapTable(TapTable *table);
// One past the last output of the chunk that starts at `first`.
int32_t TapChunkEnd(ResampleFilter filter, int32_t in, int32_t out, int32_t first);
// Output i's window before its zero ends are dropped: how many inputs.
int64_t TapWindow(ResampleFilter filter, int32_t in, int32_t out, int32_t i);

// Output i's weights made one after another as the table would hold them,
// none kept: for a window too wide for its weights to be kept.
struct WeightStream {
    ResampleFilter filter;
    int64_t lo, n;         // the window: inputs lo .. lo + n - 1
    double a, b, centre, stretch;
    double total, running;
    int32_t before, weight;
    int64_t made;          // weights made so far
};
void StartWeights(ResampleFilter filter, int32_t in, int32_t out, int32_t i, WeightStream *s);
// The weight of input r; r never below one asked for before.
int32_t WeightAt(WeightStream *s, int64_t r);

namespace testing {
// A ring of first-pass rows past this many bytes gives way to keeping only
// the sums of the result rows still open (default 16 MiB); 0 restores the
// default.
void SetRingLimit(size_t bytes);
// Chunks and pieces of these sizes instead (the piece made even); 0, 0, 0
// restores the defaults.
void SetTapChunks(int32_t outputs, int64_t taps, int32_t piece);
}  // namespace testing

}  // namespace px
