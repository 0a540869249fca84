// The tap tables of ResampleDIBFiltered: which inputs each output reads and
// with what fixed-point weights.
//
// Everything here is double arithmetic in a fixed order, with no library
// function but floor and ceil (exact everywhere): the sine the Lanczos
// window needs is our own series, so the weights, and so the bytes, are the
// same on every build whatever its maths library rounds differently.
#include "geometry/resample_filtered.h"

#include "core/dib.h"

#include <cmath>
#include <cstring>

namespace px {
namespace {

constexpr double kPi = 3.14159265358979323846;

// sin(pi t): reduced to r in [-1/2, 1/2], then the Taylor series of sin to
// x^17, whose error below pi/2 is under 1e-13.
double SinPi(double t) {
    // 1 / ((2m)(2m + 1)), the ratios of successive terms; made by the compiler.
    static constexpr double kRatio[9] = {0,          1.0 / 6,    1.0 / 20,   1.0 / 42,  1.0 / 72,
                                         1.0 / 110, 1.0 / 156, 1.0 / 210, 1.0 / 272};
    const double n = std::floor(t + 0.5);
    const double x = (t - n) * kPi, x2 = x * x;
    double s = 1.0;
    for (int m = 8; m >= 1; --m) s = 1.0 - x2 * kRatio[m] * s;
    s *= x;
    return static_cast<int64_t>(n) % 2 ? -s : s;
}

// Mitchell-Netravali cubic with parameters b and c.
double Cubic(double x, double b, double c) {
    x = x < 0 ? -x : x;
    if (x < 1) return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
    if (x < 2)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
    return 0;
}

double Kernel(ResampleFilter filter, double x) {
    switch (filter) {
    case ResampleFilter::kTriangle: return x < 0 ? (x > -1 ? 1 + x : 0) : (x < 1 ? 1 - x : 0);
    case ResampleFilter::kCatmullRom: return Cubic(x, 0, 0.5);
    case ResampleFilter::kMitchell: return Cubic(x, 1.0 / 3, 1.0 / 3);
    case ResampleFilter::kLanczos3:
        if (x == 0) return 1;
        if (x <= -3 || x >= 3) return 0;
        return 3 * SinPi(x) * SinPi(x / 3) / (kPi * kPi * x * x);
    case ResampleFilter::kBox: break;
    }
    return 0;
}

double Support(ResampleFilter filter) {
    switch (filter) {
    case ResampleFilter::kTriangle: return 1;
    case ResampleFilter::kCatmullRom:
    case ResampleFilter::kMitchell: return 2;
    case ResampleFilter::kLanczos3: return 3;
    case ResampleFilter::kBox: break;
    }
    return 0.5;
}

// Output i's inputs lo .. hi - 1 before weighting, and what the weights need.
struct Window {
    int64_t lo, hi;
    double a, b;  // box: the output's footprint in input coordinates
    double centre, stretch;
};

Window WindowOf(ResampleFilter filter, int32_t in, int32_t out, int32_t i) {
    const double scale = static_cast<double>(in) / out;
    Window w{};
    if (filter == ResampleFilter::kBox) {
        w.a = i * scale;
        w.b = i + 1 == out ? static_cast<double>(in) : (i + 1) * scale;
        w.lo = static_cast<int64_t>(std::floor(w.a));
        w.hi = static_cast<int64_t>(std::ceil(w.b));
    } else {
        w.stretch = scale > 1 ? scale : 1;
        w.centre = (i + 0.5) * scale;
        const double radius = Support(filter) * w.stretch;
        w.lo = static_cast<int64_t>(std::floor(w.centre - radius));
        w.hi = static_cast<int64_t>(std::ceil(w.centre + radius));
    }
    if (w.lo < 0) w.lo = 0;
    if (w.hi > in) w.hi = in;
    if (w.hi <= w.lo) w.hi = w.lo + 1;  // never for these filters; keeps one input
    return w;
}

// Not inlined, so that both of Quantise's loops get the same doubles from
// one compiled body, whatever a compiler would contract differently.
#if defined(__GNUC__)
__attribute__((noinline))
#endif
double WeightOf(ResampleFilter filter, const Window &w, int64_t k) {
    if (filter == ResampleFilter::kBox) {
        const double left = k > w.a ? static_cast<double>(k) : w.a;
        const double right = k + 1 < w.b ? static_cast<double>(k + 1) : w.b;
        return right > left ? right - left : 0;
    }
    return Kernel(filter, (k + 0.5 - w.centre) / w.stretch);
}

// Quantises the weights of window `w` (hi - lo of them, computed twice
// rather than kept, as a window may span the whole input) so that the
// running sums are rounded, not each weight: the weights sum to exactly
// 1 << kTapBits and the error of any leading part stays within half a step.
// Writes them to q when it is not null. Returns the first and one past the
// last nonzero weight, from lo, in *first, *end.
void Quantise(ResampleFilter filter, const Window &w, int16_t *q, int32_t *first, int32_t *end) {
    const int32_t n = static_cast<int32_t>(w.hi - w.lo);
    double total = 0;
    for (int32_t k = 0; k < n; ++k) total += WeightOf(filter, w, w.lo + k);
    const double one = 1 << kTapBits;
    if (!(total > 0)) {
        // Not reached by these filters (the input nearest the centre always
        // weighs most); the nearest input alone keeps the result defined.
        for (int32_t k = 0; q && k < n; ++k) q[k] = 0;
        if (q) q[n / 2] = static_cast<int16_t>(one);
        *first = n / 2;
        *end = n / 2 + 1;
        return;
    }
    double running = 0;
    int32_t before = 0;
    *first = -1;
    *end = 0;
    for (int32_t k = 0; k < n; ++k) {
        running += WeightOf(filter, w, w.lo + k);
        const int32_t upto = k + 1 == n ? (1 << kTapBits) : static_cast<int32_t>(std::floor(running / total * one + 0.5));
        const int32_t weight = upto - before;
        if (q) q[k] = static_cast<int16_t>(weight);
        before = upto;
        if (weight != 0) {
            if (*first < 0) *first = k;
            *end = k + 1;
        }
    }
}

// The least nonzero start of the windows from `i` on (later) or the greatest
// nonzero end of those up to `i` (earlier), starting from `bound`: windows
// are visited only while their full extent could still move it.
int32_t NonzeroBounds(ResampleFilter filter, int32_t in, int32_t out, int32_t i, bool later, int32_t bound) {
    for (; i >= 0 && i < out; i += later ? 1 : -1) {
        const Window w = WindowOf(filter, in, out, i);
        if (later ? w.lo >= bound : w.hi <= bound) break;
        int32_t nz_first, nz_end;
        Quantise(filter, w, nullptr, &nz_first, &nz_end);
        const int32_t v = static_cast<int32_t>(w.lo) + (later ? nz_first : nz_end);
        if (later ? v < bound : v > bound) bound = v;
    }
    return bound;
}

}  // namespace

void FreeTapTable(TapTable *t) {
    FreeScratch(t->start);
    FreeScratch(t->count);
    FreeScratch(t->offset);
    FreeScratch(t->weight);
    *t = TapTable{};
}

namespace {
TapChunks g_chunks;  // set by tests alone, before any call
}  // namespace

const TapChunks &Chunks() { return g_chunks; }

namespace testing {
void SetTapChunks(int32_t outputs, int64_t taps, int32_t piece) {
    const TapChunks defaults;
    g_chunks.outputs = outputs > 0 ? outputs : defaults.outputs;
    g_chunks.taps = taps > 0 ? taps : defaults.taps;
    g_chunks.piece = piece > 0 ? (piece + 1) & ~1 : defaults.piece;
}
}  // namespace testing

int32_t TapChunkEnd(ResampleFilter filter, int32_t in, int32_t out, int32_t first) {
    const int32_t most = Chunks().outputs;
    if (in == out) return out - first <= most ? out : first + most;
    int64_t taps = 0;
    int32_t i = first;
    for (; i < out && i - first < most; ++i) {
        const Window w = WindowOf(filter, in, out, i);
        if (i > first && taps + (w.hi - w.lo) > Chunks().taps) break;
        taps += w.hi - w.lo;
    }
    return i;
}

bool BuildTapTable(ResampleFilter filter, int32_t in, int32_t out, TapTable *t) {
    return BuildTapTable(filter, in, out, 0, out, t);
}

int64_t TapWindow(ResampleFilter filter, int32_t in, int32_t out, int32_t i) {
    const Window w = WindowOf(filter, in, out, i);
    return w.hi - w.lo;
}

void StartWeights(ResampleFilter filter, int32_t in, int32_t out, int32_t i, WeightStream *s) {
    const Window w = WindowOf(filter, in, out, i);
    *s = WeightStream{filter, w.lo, w.hi - w.lo, w.a, w.b, w.centre, w.stretch, 0, 0, 0, 0, 0};
    for (int64_t k = 0; k < s->n; ++k) s->total += WeightOf(filter, w, w.lo + k);
}

int32_t WeightAt(WeightStream *s, int64_t r) {
    const int64_t k = r - s->lo;
    if (k < 0 || k >= s->n) return 0;
    if (!(s->total > 0)) return k == s->n / 2 ? 1 << kTapBits : 0;  // as Quantise
    Window w{};
    w.lo = s->lo;
    w.hi = s->lo + s->n;
    w.a = s->a;
    w.b = s->b;
    w.centre = s->centre;
    w.stretch = s->stretch;
    const double one = 1 << kTapBits;
    // Quantise's running sums, in its order.
    while (s->made <= k) {
        s->running += WeightOf(s->filter, w, w.lo + s->made);
        const int32_t upto = s->made + 1 == s->n ? (1 << kTapBits)
                                                 : static_cast<int32_t>(std::floor(s->running / s->total * one + 0.5));
        s->weight = upto - s->before;
        s->before = upto;
        ++s->made;
    }
    return s->weight;
}

bool BuildTapTable(ResampleFilter filter, int32_t in, int32_t out, int32_t first, int32_t end, TapTable *t,
                   bool weights) {
    *t = TapTable{};
    const bool same = in == out;
    const int32_t outputs = end - first;
    int64_t total = 0, widest = 1;
    for (int32_t i = first; i < end && !same; ++i) {
        const Window w = WindowOf(filter, in, out, i);
        total += w.hi - w.lo;
        if (w.hi - w.lo > widest) widest = w.hi - w.lo;
    }
    if (same) total = outputs;
    // Tables past 2^31 entries are not worth trying: no block is that long.
    if (total >= (int64_t{1} << 31)) return false;
    const size_t outs = static_cast<size_t>(outputs);
    t->first = first;
    t->outputs = outputs;
    t->start = static_cast<int32_t *>(AllocScratch(outs * 4));
    t->count = static_cast<int32_t *>(AllocScratch(outs * 4));
    t->offset = static_cast<int32_t *>(AllocScratch(outs * 4));
    if (weights || same) t->weight = static_cast<int16_t *>(AllocScratch(static_cast<size_t>(total) * 2));
    if (!t->start || !t->count || !t->offset || ((weights || same) && !t->weight)) {
        FreeTapTable(t);
        return false;
    }
    t->span = static_cast<int32_t>(widest);
    if (same) {
        for (int32_t i = 0; i < outputs; ++i) {
            t->offset[i] = i;
            t->start[i] = first + i;
            t->count[i] = 1;
            t->weight[i] = 1 << kTapBits;
        }
        return true;
    }
    // Each window's weights in full, its nonzero inputs' start and end in
    // start[] and count[] for now.
    int32_t at = 0;
    for (int32_t i = 0; i < outputs; ++i) {
        const Window w = WindowOf(filter, in, out, first + i);
        int32_t nz_first, nz_end;
        Quantise(filter, w, weights ? t->weight + at : nullptr, &nz_first, &nz_end);
        t->offset[i] = at;
        t->start[i] = static_cast<int32_t>(w.lo) + nz_first;
        t->count[i] = static_cast<int32_t>(w.lo) + nz_end;
        if (weights) at += static_cast<int32_t>(w.hi - w.lo);
    }
    // Zero weights at either end are dropped, but no further than keeps the
    // starts and the ends in order: the passes rely on windows that only move
    // forward. A start is the least of its own and every later window's, an
    // end the greatest of its own and every earlier one's; windows outside
    // this range count too, as far as they can still move the answer.
    int32_t later = NonzeroBounds(filter, in, out, end, true, t->start[outputs - 1]);
    for (int32_t i = outputs - 1; i >= 0; --i) later = t->start[i] = t->start[i] < later ? t->start[i] : later;
    int32_t earlier = NonzeroBounds(filter, in, out, first - 1, false, t->count[0]);
    for (int32_t i = 0; i < outputs; ++i) earlier = t->count[i] = t->count[i] > earlier ? t->count[i] : earlier;
    at = 0;
    for (int32_t i = 0; i < outputs; ++i) {
        const int32_t lo = static_cast<int32_t>(WindowOf(filter, in, out, first + i).lo), n = t->count[i] - t->start[i];
        if (weights)
            std::memmove(t->weight + at, t->weight + t->offset[i] + (t->start[i] - lo), static_cast<size_t>(n) * 2);
        t->offset[i] = weights ? at : 0;
        t->count[i] = n;
        at += weights ? n : 0;
    }
    return true;
}

}  // namespace px
