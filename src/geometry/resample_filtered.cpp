// ResampleDIBFiltered: scaling through a filter whose support grows with the
// shrink factor, so that every input pixel a result pixel covers counts.
//
// The rule (the plain loops below are it; the vector kernels give its bytes)
//
// Taps (filter_taps.cpp). Along each direction, output i of n_out from n_in
// inputs has scale s = n_in / n_out. Box: the output covers [i s, (i + 1) s)
// of the input and input k weighs the length of [k, k + 1) inside it.
// Other filters: input k weighs f((k + 0.5 - (i + 0.5) s) / max(s, 1)) for
// the inputs within the filter's support (1 triangle, 2 Catmull-Rom and
// Mitchell-Netravali B = C = 1/3, 3 Lanczos 3) of the centre. Inputs outside
// the image are left out (edges: the weights of the inputs inside are
// renormalised, nothing is repeated). The weights are divided by their sum
// and turned into 14-bit fixed point by rounding their running sums, so each
// output's weights sum to exactly 16384. A direction whose size stays is not
// filtered: one tap of 16384 per pixel.
//
// Levels. Each input byte v becomes a level with 7 fractional bits: v << 7,
// or with linear light (flag 2) the blue, green and red from kSrgbToLinear
// (0..32640). With transparency (flag 1) the fourth byte a gives the opacity
// o = 255 - a, the fourth level is 32640, and all four are multiplied by
// opacity: P = (L x o x 257) >> 16.
//
// Passes. One direction is filtered first, then the other, the order fixed
// by the sizes alone: horizontal first unless vertical first needs under 3/4
// of its multiplications. Each output of a pass is the 32-bit sum of weight
// x value over its taps, then (sum + 2^(k - 1)) >> k clamped to 16 bits,
// with k = 15 on the levels (giving 6 fractional bits) and k = 14 in the
// second pass. Sums cannot overflow: the weights' absolute values sum to
// below 2^16.
//
// Result. From the second pass's values V (6 fractional bits):
// - plain: each byte clamp((V + 32) >> 6, 0, 255); with linear light the
//   colours are LinearToSrgb(clamp(V, 0, 16320)) instead.
// - transparency: opacity O = clamp(V4, 0, 16320) and ao = (O + 32) >> 6.
//   ao = 0 gives 0xFF000000 (black, fully transparent). Otherwise the fourth
//   byte is 255 - ao and each colour is C = clamp(V, 0, O) divided back in
//   single precision: min(255, trunc(C x (255 / O) + 0.5)), or with linear
//   light LinearToSrgb(min(16320, trunc(C x (16320 / O) + 0.5))).
// A call of the input's own size copies the pixels exactly, whatever the
// filter and flags.
//
// Result rows are shared out in bands over the pool; each band makes the
// first-pass rows it needs itself, so the split changes no byte. A band
// keeps a ring of first-pass rows, or, where that ring would be too large
// (deep shrinks down), only the sums of the result rows still open. Box
// halving both ways without flags, the rule's sum of four, has a vector
// path of its own.
//
// Whatever the shape, the scratch stays a few megabytes and a few input
// rows: a direction with more taps than one chunk of table holds is made
// chunk by chunk (result columns in strips, each reading only the input
// columns its windows cover; result rows in chunks within each band), rows
// across whose windows are wider than a chunk are filtered in pieces, and a
// window down that wide makes its weights as the rows go by. Each output's
// sums are the same integers, so none of this changes a byte.
//
// Rows the caller hands over (ResampleRowsFiltered) make one band on the
// calling thread: each input row is read once, in order, as its first-pass
// row is made, and not after the next is asked for. Strips and chunks of
// rows would read rows again, so sizes that need them are refused first.
#include "geometry/resample_filtered.h"

#include "core/dib.h"
#include "core/parallel.h"
#include "core/simd.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>

namespace px {
namespace {

constexpr int32_t kFlagAlpha = PIXVANE_RESAMPLE_TRANSPARENCY, kFlagLinear = PIXVANE_RESAMPLE_LINEAR;

struct Mode {
    bool alpha, linear;
};

std::atomic<size_t> g_ring_limit{size_t{16} << 20};

constexpr auto kKernels = PIXVANE_KERNEL_TABLES(ResampleKernels, kResample);

// Levels are stored in pairs of inputs, channel by channel: pixel k's
// channel q at (k / 2) x 8 + q x 2 + k % 2, so one load gives two inputs of
// every channel side by side.
inline size_t Paired(int32_t k, int32_t q) {
    return (static_cast<size_t>(k) >> 1) * 8 + static_cast<size_t>(q) * 2 + static_cast<size_t>(k & 1);
}

// a x b, or SIZE_MAX where that does not fit: a Scratch of it is then empty
// (32-bit builds would otherwise wrap to a short array).
inline size_t Times(uint64_t a, uint64_t b) {
    return b && a > SIZE_MAX / b ? SIZE_MAX : static_cast<size_t>(a * b);
}

inline int16_t Clamp16(int32_t v) {
    return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}

void LevelsPlain(const uint8_t *in, int32_t pixels, Mode m, int16_t *out) {
    for (int32_t k = 0; k < pixels; ++k) {
        const uint8_t *p = in + static_cast<size_t>(k) * 4;
        const uint32_t o257 = (255u - p[3]) * 257u;
        for (int32_t q = 0; q < 4; ++q) {
            uint32_t level;
            if (q == 3)
                level = m.alpha ? 255u << kLevelBits : uint32_t{p[3]} << kLevelBits;
            else
                level = m.linear ? kSrgbToLinear[p[q]] : uint32_t{p[q]} << kLevelBits;
            if (m.alpha) level = (level * o257) >> 16;
            out[Paired(k, q)] = static_cast<int16_t>(level);
        }
    }
    if (pixels & 1)
        for (int32_t q = 0; q < 4; ++q) out[Paired(pixels, q)] = 0;
}

void HorizontalPlain(const int16_t *in, const TapTable &t, int32_t shift, int16_t *out) {
    const int32_t half = 1 << (shift - 1);
    for (int32_t i = 0; i < t.outputs; ++i) {
        const int16_t *w = t.weight + t.offset[i];
        for (int32_t q = 0; q < 4; ++q) {
            int32_t sum = 0;
            for (int32_t k = 0; k < t.count[i]; ++k) sum += w[k] * in[Paired(t.start[i] + k, q)];
            out[static_cast<size_t>(i) * 4 + q] = Clamp16((sum + half) >> shift);
        }
    }
}

void VerticalPlain(const int16_t *const *rows, const int16_t *w, int32_t n, int32_t shift, int16_t *out,
                   size_t values) {
    const int32_t half = 1 << (shift - 1);
    for (size_t x = 0; x < values; ++x) {
        int32_t sum = 0;
        for (int32_t k = 0; k < n; ++k) sum += w[k] * rows[k][x];
        out[x] = Clamp16((sum + half) >> shift);
    }
}

inline uint32_t Byte(int32_t v) {
    v = (v + 32) >> kRowBits;
    return static_cast<uint32_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline int32_t Clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

void FinishPlain(const int16_t *in, int32_t pixels, Mode m, uint32_t *out) {
    for (int32_t i = 0; i < pixels; ++i) {
        const int16_t *v = in + static_cast<size_t>(i) * 4;
        uint32_t word = 0;
        if (!m.alpha) {
            for (int32_t q = 0; q < 3; ++q)
                word |= (m.linear ? LinearToSrgb(Clamp(v[q], 0, kFullRow)) : Byte(v[q])) << (8 * q);
            out[i] = word | Byte(v[3]) << 24;
            continue;
        }
        const int32_t o = Clamp(v[3], 0, kFullRow), ao = (o + 32) >> kRowBits;
        if (ao == 0) {
            out[i] = 0xFF000000u;
            continue;
        }
        const float full = m.linear ? static_cast<float>(kFullRow) : 255.0f;
        const float r = full / static_cast<float>(o);
        for (int32_t q = 0; q < 3; ++q) {
            const int32_t c = Clamp(v[q], 0, o);
            int32_t straight = static_cast<int32_t>(static_cast<float>(c) * r + 0.5f);
            if (m.linear) {
                straight = LinearToSrgb(straight > kFullRow ? kFullRow : straight);
            } else if (straight > 255) {
                straight = 255;
            }
            word |= static_cast<uint32_t>(straight) << (8 * q);
        }
        out[i] = word | static_cast<uint32_t>(255 - ao) << 24;
    }
}

// Sizes in int16 values of the rows the passes keep, padded to whole
// vectors of the widest level (16 values); paired rows also hold the four
// inputs past the end that a last group of taps may read (weight 0).
inline size_t PaddedValues(size_t values) { return (values + 15) & ~size_t{15}; }
inline size_t PairedValues(int32_t pixels) { return PaddedValues((static_cast<size_t>(pixels) + 5) / 2 * 8); }
inline size_t PlainValues(int32_t pixels) { return PaddedValues(static_cast<size_t>(pixels) * 4); }

// The horizontal taps as the kernels read them.
struct PairedTable {
    Scratch<int32_t> start, groups, offset;
    Scratch<int16_t> weight;
    PairedTaps view{};

    explicit PairedTable(const TapTable &t)
        : start(static_cast<size_t>(t.outputs)), groups(static_cast<size_t>(t.outputs)),
          offset(static_cast<size_t>(t.outputs)), weight(Total(t)) {
        if (!start || !groups || !offset || !weight) return;
        size_t at = 0;
        for (int32_t i = 0; i < t.outputs; ++i) {
            const int32_t s = t.start[i] & ~1, lead = t.start[i] - s;
            const int32_t g = (lead + t.count[i] + 3) / 4;
            start[i] = s;
            groups[i] = g;
            offset[i] = static_cast<int32_t>(at);
            int16_t *w = weight.get() + at;
            std::memset(w, 0, static_cast<size_t>(g) * 32);
            for (int32_t k = 0; k < t.count[i]; ++k) {
                const int32_t slot = lead + k;  // input s + slot
                for (int32_t q = 0; q < 4; ++q) w[(slot >> 1) * 8 + q * 2 + (slot & 1)] = t.weight[t.offset[i] + k];
            }
            at += static_cast<size_t>(g) * 16;
        }
        view = {start.get(), groups.get(), weight.get(), offset.get()};
    }
    explicit operator bool() const { return start && groups && offset && weight; }

    static size_t Total(const TapTable &t) {
        size_t n = 0;
        for (int32_t i = 0; i < t.outputs; ++i) {
            const size_t more = static_cast<size_t>((1 + t.count[i] + 3) / 4) * 16;
            n = n > SIZE_MAX - more ? SIZE_MAX : n + more;
        }
        return n;
    }
};

// The whole call, and the strip of it being made: result columns out_x ..
// out_x + out_width - 1 from input columns in_x .. in_x + in_width - 1, with
// `cols` for those outputs (starts counted from in_x). Most calls are one
// strip; results too wide for one table of taps are made strip by strip.
struct Job {
    Image in;
    Image out;
    int32_t in_x = 0, in_width = 0, out_x = 0, out_width = 0;
    const TapTable *cols = nullptr;
    const TapTable *rows = nullptr;  // the whole direction's, or null: per band, in chunks
    ResampleFilter filter;
    int32_t row_span = 0;  // the widest window down, over all outputs
    Mode mode;
    bool across_first;
    bool open_sums;  // RunRowsOpen rather than a ring
    // Windows across so wide (deep shrinks of very wide rows) that input
    // rows are filtered piece by piece, never whole (across first), and
    // the paired taps are not made (kept to the plain taps' size).
    bool pieces;
    const ResampleKernels *k;
    const PairedTaps *paired;  // null on the plain path
    // Rows handed over by the caller instead of `in`'s pixels (null: read
    // `in`): asked for once each, in order, on the calling thread.
    PixvaneRowSource source = nullptr;
    void *context = nullptr;

    // Input row y, read once for every first-pass row made of it; null
    // when the caller's source gave none. Rows handed over come top first,
    // the last stored first: with them, y counts from the top both ways
    // (the rows' taps mirrored, MirrorTaps).
    const uint8_t *InRow(int32_t y) const {
        const uint8_t *row = source ? source(context, y) : in.row(y);
        return row ? row + static_cast<size_t>(in_x) * 4 : nullptr;
    }
    // Row y for the cache to fetch ahead: only a picture in memory has it.
    const uint8_t *Ahead(int32_t y) const { return !source && y < in.height ? InRow(y) : nullptr; }
    uint32_t *OutRow(int32_t y) const { return out.row32(source ? out.height - 1 - y : y) + out_x; }
};

// An input row as levels; the vector form also fetches `ahead` (or null).
void Levels(const Job &j, const uint8_t *row, int16_t *out, const uint8_t *ahead = nullptr) {
    if (j.k && j.mode.linear)
        j.k->linear_levels(row, j.in_width, j.mode.alpha, out);
    else if (j.k)
        j.k->levels(row, j.in_width, j.mode.alpha, out, ahead);
    else
        LevelsPlain(row, j.in_width, j.mode, out);
}

// Rows in[0 .. rows - 1] into out[...].
void Horizontal(const Job &j, const int16_t *const *in, int32_t rows, int32_t shift, int16_t *const *out) {
    if (!j.k || !j.paired) {
        for (int32_t r = 0; r < rows; ++r) HorizontalPlain(in[r], *j.cols, shift, out[r]);
        return;
    }
    (shift == 15 ? j.k->horizontal15 : j.k->horizontal14)(in, rows, *j.paired, j.cols->outputs, out);
}

void Vertical(const Job &j, const int16_t *const *rows, const int16_t *w, int32_t n, int32_t shift, int16_t *out,
              size_t values) {
    if (!j.k) return VerticalPlain(rows, w, n, shift, out, values);
    (shift == 15 ? j.k->vertical15 : j.k->vertical14)(rows, w, n, out, values);
}

void Finish(const Job &j, const int16_t *in, uint32_t *out) {
    if (j.k && !j.mode.linear)
        j.k->finish(in, j.out_width, j.mode.alpha, out);
    else
        FinishPlain(in, j.out_width, j.mode, out);
}

constexpr int32_t kBatch = 4;  // input rows filtered across at once

// An input row filtered across by the plain rule, its levels made a piece
// of pixels at a time into `levels` and summed into `sums` (4 per output):
// integer sums in any order are the same sums, so the bytes are the whole
// row's.
void AcrossInPieces(const Job &j, const uint8_t *row, int16_t *out, int16_t *levels, int32_t *sums) {
    const TapTable &t = *j.cols;
    std::memset(sums, 0, static_cast<size_t>(t.outputs) * 16);
    int32_t lo = 0;  // the first output whose window has not ended
    // Pieces of an even count of pixels pair as whole rows do.
    const int32_t piece = Chunks().piece;
    for (int32_t from = 0; from < j.in_width; from += piece) {
        const int32_t n = std::min(piece, j.in_width - from), to = from + n;
        LevelsPlain(row + static_cast<size_t>(from) * 4, n, j.mode, levels);
        while (lo < t.outputs && t.start[lo] + t.count[lo] <= from) ++lo;
        for (int32_t i = lo; i < t.outputs && t.start[i] < to; ++i) {
            const int16_t *w = t.weight + t.offset[i];
            const int32_t k0 = std::max(t.start[i], from), k1 = std::min(t.start[i] + t.count[i], to);
            for (int32_t q = 0; q < 4; ++q) {
                int32_t sum = 0;
                for (int32_t k = k0; k < k1; ++k) sum += w[k - t.start[i]] * levels[Paired(k - from, q)];
                sums[static_cast<size_t>(i) * 4 + q] += sum;
            }
        }
    }
    for (size_t v = 0; v < static_cast<size_t>(t.outputs) * 4; ++v) out[v] = Clamp16((sums[v] + (1 << 14)) >> 15);
}

// First-pass rows from .. from + count - 1 into to[...]: across first, input
// rows filtered across (through `levels`, kBatch paired rows of scratch);
// down first, input rows as levels. Each input row is read once, and not
// after the next is asked for. False when the caller's source gave no row.
bool MakeRows(const Job &j, int32_t from, int32_t count, int16_t *const *to, int16_t *levels) {
    if (j.pieces && j.across_first) {
        auto *sums = reinterpret_cast<int32_t *>(levels + PairedValues(Chunks().piece));
        for (int32_t b = 0; b < count; ++b) {
            const uint8_t *row = j.InRow(from + b);
            if (!row) return false;
            AcrossInPieces(j, row, to[b], levels, sums);
        }
        return true;
    }
    if (!j.across_first) {
        for (int32_t b = 0; b < count; ++b) {
            const uint8_t *row = j.InRow(from + b);
            if (!row) return false;
            Levels(j, row, to[b]);
        }
        return true;
    }
    const size_t paired = PairedValues(j.in_width);
    for (int32_t done = 0; done < count; done += kBatch) {
        const int32_t batch = count - done < kBatch ? count - done : kBatch;
        const int16_t *in[kBatch];
        for (int32_t b = 0; b < batch; ++b) {
            const int32_t y = from + done + b;
            const uint8_t *row = j.InRow(y);
            if (!row) return false;
            int16_t *l = levels + static_cast<size_t>(b) * paired;
            Levels(j, row, l, j.Ahead(y + 3 * kBatch));
            in[b] = l;
        }
        Horizontal(j, in, batch, 15, to + done);
    }
    return true;
}

// Result row y from its filtered-down values: across first they are final;
// down first they are filtered across into `across` first.
void EmitRow(const Job &j, int32_t y, const int16_t *down, int16_t *across) {
    if (j.across_first) return Finish(j, down, j.OutRow(y));
    Horizontal(j, &down, 1, 14, &across);
    Finish(j, across, j.OutRow(y));
}

// The scratch rows both ways through the rows need. Pads stay zero: the
// passes write zeros there (zero inputs, weight 0).
// Across first, input rows are filtered kBatch at a time, or all of them
// when there are fewer.
struct Rows {
    size_t first_values, down_values, out_values, level_rows;
    Scratch<int16_t> levels, down, across;

    explicit Rows(const Job &j)
        : first_values(j.across_first ? PlainValues(j.out_width) : PairedValues(j.in_width)),
          down_values(j.across_first ? PlainValues(j.out_width) : PairedValues(j.in_width)),
          out_values(PlainValues(j.out_width)),
          level_rows(j.across_first ? static_cast<size_t>(std::min(kBatch, j.in.height)) : 0),
          levels(LevelValues(j, level_rows)), down(down_values), across(out_values) {
        if (!*this) return;
        std::memset(levels.get(), 0, LevelValues(j, level_rows) * 2);
        std::memset(down.get(), 0, down_values * 2);
    }
    explicit operator bool() const { return levels && down && across; }

    // In pieces: one piece of levels, then the outputs' 32-bit sums.
    static size_t LevelValues(const Job &j, size_t rows) {
        if (j.pieces && j.across_first) return PairedValues(Chunks().piece) + PlainValues(j.out_width) * 2;
        return Times(rows, PairedValues(j.in_width));
    }
};

// Result rows first to last through a ring of first-pass rows, t.span of
// them: windows only move forward, so a row leaves the ring only when no
// later window needs it.
bool RunRowsRing(const Job &j, const TapTable &t, int32_t first, int32_t end) {
    const int32_t span = t.span;
    Rows rows(j);
    Scratch<int16_t> ring(Times(static_cast<uint64_t>(span), rows.first_values));
    Scratch<const int16_t *> taps(static_cast<size_t>(span));
    Scratch<int16_t *> to(static_cast<size_t>(span));
    if (!rows || !ring || !taps || !to) return false;
    std::memset(ring.get(), 0, static_cast<size_t>(span) * rows.first_values * 2);
    auto slot = [&](int32_t row) { return ring.get() + static_cast<size_t>(row % span) * rows.first_values; };
    int32_t made = 0;  // first-pass rows made so far run up to made - 1
    for (int32_t y = first; y < end; ++y) {
        const int32_t s = t.Start(y), n = t.Count(y);
        if (made < s) made = s;
        for (int32_t r = made; r < s + n; ++r) to[r - made] = slot(r);
        if (!MakeRows(j, made, s + n - made, to.get(), rows.levels.get())) return false;
        made = s + n > made ? s + n : made;
        for (int32_t k = 0; k < n; ++k) taps[k] = slot(s + k);
        Vertical(j, taps.get(), t.Weights(y), n, j.across_first ? 14 : 15, rows.down.get(),
                 rows.down_values);
        EmitRow(j, y, rows.down.get(), rows.across.get());
    }
    return true;
}

// Walks first-pass rows r in order with the result rows [lo, next) open:
// opened when r reaches their first row, closed first to last once their
// last row is in. Calls row(r) for each row some open window needs, and
// close(y) for each result row closed. Returns the most open at once, or
// -1 where row() returned false, which stops the walk.
template <class Row, class Close>
int32_t WalkOpen(const TapTable &t, int32_t first, int32_t end, Row row, Close close) {
    int32_t lo = first, next = first, most = 0;
    for (int32_t r = t.Start(first); lo < end; ++r) {
        while (next < end && t.Start(next) <= r) ++next;
        if (next - lo > most) most = next - lo;
        bool needed = false;
        for (int32_t y = lo; y < next && !needed; ++y) needed = r < t.End(y);
        if (needed && !row(r, lo, next)) return -1;
        while (lo < next && t.End(lo) <= r + 1) close(lo++);
    }
    return most;
}

// The same result rows keeping only the sums of the open ones: for shrinks
// down by so much that a ring of the window's rows would not fit, as every
// window then overlaps only a few others. Integer sums in any order are the
// same sums, so the bytes are the ring's.
bool RunRowsOpen(const Job &j, const TapTable &t, int32_t first, int32_t end) {
    const int32_t slots = WalkOpen(t, first, end, [](int32_t, int32_t, int32_t) { return true; }, [](int32_t) {});
    Rows rows(j);
    const size_t values = rows.first_values;
    Scratch<int32_t> sums(Times(static_cast<uint64_t>(slots), values));
    Scratch<int16_t> made(values);
    Scratch<WeightStream> streams(t.weight ? 0 : static_cast<size_t>(slots));
    if (!rows || !sums || !made || !streams) return false;
    std::memset(made.get(), 0, values * 2);
    auto sum = [&](int32_t y) { return sums.get() + static_cast<size_t>(y % slots) * values; };
    int32_t opened = first;
    const int32_t shift = j.across_first ? 14 : 15, half = 1 << (shift - 1);
    return WalkOpen(t, first, end,
             [&](int32_t r, int32_t lo, int32_t next) {
                 for (; opened < next; ++opened) {
                     std::memset(sum(opened), 0, values * 4);
                     if (!t.weight) StartWeights(j.filter, j.in.height, j.out.height, opened, &streams[opened % slots]);
                 }
                 int16_t *to = made.get();
                 if (!MakeRows(j, r, 1, &to, rows.levels.get())) return false;
                 for (int32_t y = lo; y < next; ++y) {
                     if (r < t.Start(y) || r >= t.End(y)) continue;
                     const int32_t w = t.weight ? t.Weights(y)[r - t.Start(y)] : WeightAt(&streams[y % slots], r);
                     int32_t *acc = sum(y);
                     for (size_t x = 0; x < values; ++x) acc[x] += w * made[x];
                 }
                 return true;
             },
             [&](int32_t y) {
                 const int32_t *acc = sum(y);
                 for (size_t x = 0; x < rows.down_values; ++x) rows.down[x] = Clamp16((acc[x] + half) >> shift);
                 EmitRow(j, y, rows.down.get(), rows.across.get());
             }) >= 0;
}

// Across first unless down first needs under 3/4 of its multiplications:
// across first keeps the ring's rows at the result's width, which for
// shrinks is what fits in cache, so a near tie is not worth the other order.
bool AcrossFirst(const Image &in, const Image &out, int64_t across, int64_t down) {
    const double across_first = static_cast<double>(in.height) * across + static_cast<double>(out.width) * down;
    const double down_first = static_cast<double>(in.width) * down + static_cast<double>(out.height) * across;
    return down_first * 4 >= across_first * 3;
}

// Whether a direction from `in` to `out` samples needs its taps in chunks:
// more outputs or taps than one table holds, or one output whose window
// alone is wider than a table's taps.
bool Chunked(ResampleFilter filter, int32_t in, int32_t out) {
    return TapChunkEnd(filter, in, out, 0) < out || (out == 1 && TapWindow(filter, in, out, 0) > Chunks().taps);
}

// One direction's taps: the whole table when one chunk holds it, otherwise
// only what the whole call needs to know of it (the chunks are built where
// they are used, each when it is needed). Its total count of taps lies
// between `fewest` and `most`: exact for a whole table; for chunks the
// windows' full extents bound it until Count() adds up the chunks.
struct Direction {
    ResampleFilter filter;
    int32_t in, out;
    TapTable whole;
    bool chunked = false;
    int64_t fewest = 0, most = 0;
    int32_t span = 0;  // the widest window

    Direction(ResampleFilter f, int32_t n_in, int32_t n_out) : filter(f), in(n_in), out(n_out) {}
    Direction(const Direction &) = delete;
    Direction &operator=(const Direction &) = delete;
    ~Direction() { FreeTapTable(&whole); }

    bool Build() {
        // One output may have more taps than a chunk holds; its table is
        // then made where it is used too, and maybe without its weights.
        chunked = Chunked(filter, in, out);
        if (!chunked) {
            if (!BuildTapTable(filter, in, out, &whole)) return false;
            for (int32_t i = 0; i < whole.outputs; ++i) fewest += whole.count[i];
            most = fewest;
            span = whole.span;
            return true;
        }
        fewest = out;  // every output keeps one tap at least
        for (int32_t i = 0; i < out; ++i) {
            const int64_t n = TapWindow(filter, in, out, i);
            most += n;
            span = static_cast<int32_t>(std::max<int64_t>(span, n));
        }
        return true;
    }

    // The exact total, chunk by chunk (weights not kept).
    bool Count() {
        if (fewest == most) return true;
        int64_t taps = 0;
        for (int32_t a = 0; a < out;) {
            const int32_t b = TapChunkEnd(filter, in, out, a);
            TapTable t;
            if (!BuildTapTable(filter, in, out, a, b, &t, false)) return false;
            for (int32_t i = 0; i < t.outputs; ++i) taps += t.count[i];
            FreeTapTable(&t);
            a = b;
        }
        fewest = most = taps;
        return true;
    }
};

// AcrossFirst on the exact totals. Its test is linear in each total, so
// where it gives one answer, and not by a hair, at every corner of their
// bounds, that answer stands without counting.
bool Order(const Image &in, const Image &out, Direction &cols, Direction &rows, bool *across_first) {
    bool answers[2] = {false, false}, close = false;
    for (int64_t a : {cols.fewest, cols.most})
        for (int64_t d : {rows.fewest, rows.most}) {
            answers[AcrossFirst(in, out, a, d)] = true;
            const double across = static_cast<double>(in.height) * a + static_cast<double>(out.width) * d;
            const double down = static_cast<double>(in.width) * d + static_cast<double>(out.height) * a;
            close = close || std::fabs(down * 4 - across * 3) <= 1e-6 * (down * 4 + across * 3);
        }
    if (!close && answers[0] != answers[1]) {
        *across_first = answers[1];
        return true;
    }
    if (!cols.Count() || !rows.Count()) return false;
    *across_first = AcrossFirst(in, out, cols.fewest, rows.fewest);
    return true;
}

// Result rows first .. end - 1 of the strip, with the rows' whole table or
// chunk by chunk of it. A chunk makes the first-pass rows it shares with
// the one before again, as bands do, so the chunks change no byte.
bool RunBand(const Job &j, int32_t first, int32_t end) {
    auto run = [&](const TapTable &t, int32_t a, int32_t b) {
        return j.open_sums || !t.weight ? RunRowsOpen(j, t, a, b) : RunRowsRing(j, t, a, b);
    };
    if (j.rows) return run(*j.rows, first, end);
    for (int32_t a = first; a < end;) {
        const int32_t b = std::min(end, TapChunkEnd(j.filter, j.in.height, j.out.height, a));
        // A chunk of one output whose window is too wide to keep makes its
        // weights as the rows go by.
        const bool keep = b > a + 1 || TapWindow(j.filter, j.in.height, j.out.height, a) <= Chunks().taps;
        TapTable t;
        if (!BuildTapTable(j.filter, j.in.height, j.out.height, a, b, &t, keep)) return false;
        const bool ok = run(t, a, b);
        FreeTapTable(&t);
        if (!ok) return false;
        a = b;
    }
    return true;
}

// Result columns a .. b - 1, with `whole`, the columns' whole table, or a
// chunk of it made here; a chunk reads only the input columns its windows
// cover, from an even one so that the inputs pair as they do in whole rows.
bool MakeStrip(Job &j, const TapTable *whole, int32_t a, int32_t b) {
    TapTable own;
    j.in_x = 0;
    j.in_width = j.in.width;
    if (!whole) {
        if (!BuildTapTable(j.filter, j.in.width, j.out.width, a, b, &own)) return false;
        // Windows only move forward: the first starts first, the last ends last.
        j.in_x = own.start[0] & ~1;
        j.in_width = own.start[own.outputs - 1] + own.count[own.outputs - 1] - j.in_x;
        for (int32_t i = 0; i < own.outputs; ++i) own.start[i] -= j.in_x;
    }
    j.cols = whole ? whole : &own;
    j.out_x = a;
    j.out_width = b - a;
    const uint64_t ring = static_cast<uint64_t>(j.row_span) *
                          (j.across_first ? PlainValues(j.out_width) : PairedValues(j.in_width)) * 2;
    j.open_sums = ring > g_ring_limit.load(std::memory_order_relaxed);
    j.pieces = j.cols->span > Chunks().taps;
    const PairedTable paired(j.pieces ? TapTable{} : *j.cols);
    j.paired = j.pieces ? nullptr : &paired.view;
    const int32_t height = j.out.height;
    // Bands of result rows, each with its own ring: a band remakes the
    // first-pass rows it shares with the band before, so it is made long
    // enough for that to cost at most a quarter more.
    const int64_t shared = (int64_t{4} * j.row_span * height + j.in.height - 1) / j.in.height;
    const int32_t grain = static_cast<int32_t>(
        std::max<int64_t>(shared, GrainFor(static_cast<size_t>(j.out_width) * 4, std::min(j.row_span, 64))));
    // Rows handed over come once, in order: one band, on this thread.
    const bool ok = (j.pieces || paired) &&
                    (j.source ? RunBand(j, 0, height)
                              : ParallelFor(height, grain, [&](int32_t begin, int32_t end) { return RunBand(j, begin, end); }));
    FreeTapTable(&own);
    return ok;
}

// The taps down counted from the top: result row i from the top takes the
// stored result row's inputs, each counted from the top, with its weights in
// the opposite order. Each sum is the same integers, so the bytes are the
// stored order's, while the rows are asked for top first, as decoders give
// them.
bool MirrorTaps(int32_t inputs, TapTable *t) {
    const auto n = static_cast<size_t>(t->outputs);
    size_t total = 0;
    for (size_t i = 0; i < n; ++i) total += static_cast<size_t>(t->count[i]);
    TapTable m = *t;
    m.start = static_cast<int32_t *>(AllocScratch(n * 4));
    m.count = static_cast<int32_t *>(AllocScratch(n * 4));
    m.offset = static_cast<int32_t *>(AllocScratch(n * 4));
    m.weight = static_cast<int16_t *>(AllocScratch(total * 2));
    if (!m.start || !m.count || !m.offset || !m.weight) {
        FreeTapTable(&m);
        return false;
    }
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        const size_t from = n - 1 - i;
        const int32_t count = t->count[from];
        m.start[i] = inputs - (t->start[from] + count);
        m.count[i] = count;
        m.offset[i] = static_cast<int32_t>(at);
        for (int32_t k = 0; k < count; ++k) m.weight[at + static_cast<size_t>(k)] = t->weight[t->offset[from] + count - 1 - k];
        at += static_cast<size_t>(count);
    }
    FreeTapTable(t);
    *t = m;
    return true;
}

bool Refused(int32_t width, int32_t height, int32_t filter, int32_t flags) {
    return width <= 0 || height <= 0 || filter < PIXVANE_FILTER_BOX || filter > PIXVANE_FILTER_LANCZOS3 ||
           (flags & ~(kFlagAlpha | kFlagLinear));
}

// The input's own size: its rows copied.
bool Copy(const Job &j) {
    if (!j.source) {
        ParallelCopy(j.out.bits, j.in.bits, j.in.pixels() * 4);
        return true;
    }
    for (int32_t y = 0; y < j.in.height; ++y) {
        const uint8_t *row = j.InRow(y);
        if (!row) return false;
        std::memcpy(j.OutRow(y), row, j.in.stride());
    }
    return true;
}

// `in` to width x height: from its pixels, or, with `source`, from the rows
// the caller hands over (in's pixels unused), which only sizes whose every
// direction fits one table can take (RowsInOnePass).
DIBHandle Resample(const Image &in, PixvaneRowSource source, void *context, int32_t width, int32_t height,
                   int32_t filter, int32_t flags) {
    Job j{};
    j.in = in;
    j.source = source;
    j.context = context;
    Result result;
    if (!NewImageToOverwrite(width, height, &result)) return nullptr;
    j.out = result;
    if (width == j.in.width && height == j.in.height) return Copy(j) ? result.release() : nullptr;
    j.mode = {(flags & kFlagAlpha) != 0, (flags & kFlagLinear) != 0};
    const auto f = static_cast<ResampleFilter>(filter);
    const ResampleKernels *k = kKernels.Get();
    if (k && !source && f == ResampleFilter::kBox && flags == 0 && int64_t{width} * 2 == j.in.width &&
        int64_t{height} * 2 == j.in.height) {
        // Every weight is 1/2 and nothing rounds before the end: a sum of
        // four. The plain path computes the same bytes by the general rule,
        // and so do rows handed over, which come one at a time.
        ParallelFor(height, GrainFor(j.in.stride() * 2), [&](int32_t begin, int32_t end) {
            for (int32_t y = begin; y < end; ++y) k->halve(j.in.row(2 * y), j.in.row(2 * y + 1), width, j.out.row32(y));
        });
        return result.release();
    }
    Direction cols(f, j.in.width, width), rows(f, j.in.height, height);
    bool ok = cols.Build() && rows.Build();
    // Strips and chunks of rows read input rows more than once.
    if (source && (cols.chunked || rows.chunked)) return nullptr;
    if (source) ok = ok && MirrorTaps(j.in.height, &rows.whole);
    ok = ok && Order(j.in, j.out, cols, rows, &j.across_first);
    if (ok) {
        j.k = k;
        j.filter = f;
        j.row_span = rows.span;
        j.rows = rows.chunked ? nullptr : &rows.whole;
        if (!cols.chunked) {
            ok = MakeStrip(j, &cols.whole, 0, width);
        } else {
            // Strips are shared out over the pool, each making its rows alone.
            int32_t strips = 0;
            for (int32_t a = 0; a < width; a = TapChunkEnd(f, j.in.width, width, a)) ++strips;
            Scratch<int32_t> bounds(static_cast<size_t>(strips) + 1);
            ok = static_cast<bool>(bounds);
            for (int32_t s = 0, a = 0; ok && s <= strips; ++s, a = a < width ? TapChunkEnd(f, j.in.width, width, a) : a)
                bounds[static_cast<size_t>(s)] = a;
            ok = ok && ParallelFor(strips, 1, [&](int32_t begin, int32_t end) {
                for (int32_t s = begin; s < end; ++s) {
                    Job strip = j;
                    if (!MakeStrip(strip, nullptr, bounds[static_cast<size_t>(s)], bounds[static_cast<size_t>(s) + 1]))
                        return false;
                }
                return true;
            });
        }
    }
    return ok ? result.release() : nullptr;
}

// Whether rows handed over can make width x height in one pass: the sizes
// and filter taken, and neither direction's taps in chunks (Resample then
// refuses them before asking for a row).
bool RowsInOnePass(int32_t in_width, int32_t in_height, int32_t width, int32_t height, int32_t filter) {
    if (Refused(width, height, filter, 0) || !SizeFits(in_width, in_height) || !SizeFits(width, height)) return false;
    if (width == in_width && height == in_height) return true;
    const auto f = static_cast<ResampleFilter>(filter);
    return !Chunked(f, in_width, width) && !Chunked(f, in_height, height);
}

}  // namespace

namespace testing {
void SetRingLimit(size_t bytes) { g_ring_limit.store(bytes ? bytes : size_t{16} << 20, std::memory_order_relaxed); }
}  // namespace testing

}  // namespace px

extern "C" DIBHandle PIXVANE_API ResampleDIBFiltered(DIBHandle image, int32_t width, int32_t height, int32_t filter,
                                                     int32_t flags) {
    px::Image in;
    if (px::Refused(width, height, filter, flags) || !px::OpenImage(image, &in)) return nullptr;
    return px::Resample(in, nullptr, nullptr, width, height, filter, flags);
}

extern "C" DIBHandle PIXVANE_API ResampleRowsFiltered(int32_t width, int32_t height, PixvaneRowSource source,
                                                      void *context, int32_t out_width, int32_t out_height,
                                                      int32_t filter, int32_t flags) {
    if (!source || px::Refused(out_width, out_height, filter, flags) ||
        !px::RowsInOnePass(width, height, out_width, out_height, filter))
        return nullptr;
    px::Image in;
    in.width = width;
    in.height = height;
    return px::Resample(in, source, context, out_width, out_height, filter, flags);
}

extern "C" int32_t PIXVANE_API ResampleRowsPossible(int32_t width, int32_t height, int32_t out_width,
                                                    int32_t out_height, int32_t filter) {
    return px::RowsInOnePass(width, height, out_width, out_height, filter) ? 1 : 0;
}
