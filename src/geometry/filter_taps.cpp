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

double WeightOf(ResampleFilter filter, const Window &w, int64_t k) {
    if (filter == ResampleFilter::kBox) {
        const double left = k > w.a ? static_cast<double>(k) : w.a;
        const double right = k + 1 < w.b ? static_cast<double>(k + 1) : w.b;
        return right > left ? right - left : 0;
    }
    return Kernel(filter, (k + 0.5 - w.centre) / w.stretch);
}

// Quantises raw[0 .. n - 1] so that the running sums are rounded, not each
// weight: the weights sum to exactly 1 << kTapBits and the error of any
// leading part stays within half a step. Returns the first and one past the
// last nonzero weight in *first, *end.
void Quantise(const double *raw, int32_t n, int16_t *q, int32_t *first, int32_t *end) {
    double total = 0;
    for (int32_t k = 0; k < n; ++k) total += raw[k];
    const double one = 1 << kTapBits;
    if (!(total > 0)) {
        // Not reached by these filters (the input nearest the centre always
        // weighs most); the nearest input alone keeps the result defined.
        for (int32_t k = 0; k < n; ++k) q[k] = 0;
        q[n / 2] = static_cast<int16_t>(one);
        *first = n / 2;
        *end = n / 2 + 1;
        return;
    }
    double running = 0;
    int32_t before = 0;
    *first = -1;
    *end = 0;
    for (int32_t k = 0; k < n; ++k) {
        running += raw[k];
        const int32_t upto = k + 1 == n ? (1 << kTapBits) : static_cast<int32_t>(std::floor(running / total * one + 0.5));
        q[k] = static_cast<int16_t>(upto - before);
        before = upto;
        if (q[k] != 0) {
            if (*first < 0) *first = k;
            *end = k + 1;
        }
    }
}

}  // namespace

void FreeTapTable(TapTable *t) {
    FreeScratch(t->start);
    FreeScratch(t->count);
    FreeScratch(t->offset);
    FreeScratch(t->weight);
    *t = TapTable{};
}

bool BuildTapTable(ResampleFilter filter, int32_t in, int32_t out, TapTable *t) {
    *t = TapTable{};
    const bool same = in == out;
    int64_t total = 0, widest = 1;
    for (int32_t i = 0; i < out && !same; ++i) {
        const Window w = WindowOf(filter, in, out, i);
        total += w.hi - w.lo;
        if (w.hi - w.lo > widest) widest = w.hi - w.lo;
    }
    if (same) total = out;
    // Tables past 2^31 entries are not worth trying: no block is that long.
    if (total >= (int64_t{1} << 31)) return false;
    const size_t outs = static_cast<size_t>(out);
    t->outputs = out;
    t->start = static_cast<int32_t *>(AllocScratch(outs * 4));
    t->count = static_cast<int32_t *>(AllocScratch(outs * 4));
    t->offset = static_cast<int32_t *>(AllocScratch(outs * 4));
    t->weight = static_cast<int16_t *>(AllocScratch(static_cast<size_t>(total) * 2));
    // A window may span the whole input: past 2^29 doubles a 32-bit size
    // would wrap.
    double *raw = same || static_cast<uint64_t>(widest) > SIZE_MAX / 8
                      ? nullptr
                      : static_cast<double *>(AllocScratch(static_cast<size_t>(widest) * 8));
    if (!t->start || !t->count || !t->offset || !t->weight || (!same && !raw)) {
        FreeScratch(raw);
        FreeTapTable(t);
        return false;
    }
    t->span = static_cast<int32_t>(widest);
    if (same) {
        for (int32_t i = 0; i < out; ++i) {
            t->offset[i] = t->start[i] = i;
            t->count[i] = 1;
            t->weight[i] = 1 << kTapBits;
        }
        FreeScratch(raw);
        return true;
    }
    // Each window's weights in full, its nonzero inputs' start and end in
    // start[] and count[] for now.
    int32_t at = 0;
    for (int32_t i = 0; i < out; ++i) {
        const Window w = WindowOf(filter, in, out, i);
        const int32_t n = static_cast<int32_t>(w.hi - w.lo);
        for (int32_t k = 0; k < n; ++k) raw[k] = WeightOf(filter, w, w.lo + k);
        int32_t first, end;
        Quantise(raw, n, t->weight + at, &first, &end);
        t->offset[i] = at;
        t->start[i] = static_cast<int32_t>(w.lo) + first;
        t->count[i] = static_cast<int32_t>(w.lo) + end;
        at += n;
    }
    // Zero weights at either end are dropped, but no further than keeps the
    // starts and the ends in order: the passes rely on windows that only move
    // forward. What stays is inside each full window, as those move forward.
    for (int32_t i = out - 2; i >= 0; --i)
        if (t->start[i + 1] < t->start[i]) t->start[i] = t->start[i + 1];
    for (int32_t i = 1; i < out; ++i)
        if (t->count[i - 1] > t->count[i]) t->count[i] = t->count[i - 1];
    at = 0;
    for (int32_t i = 0; i < out; ++i) {
        const int32_t lo = static_cast<int32_t>(WindowOf(filter, in, out, i).lo), n = t->count[i] - t->start[i];
        std::memmove(t->weight + at, t->weight + t->offset[i] + (t->start[i] - lo), static_cast<size_t>(n) * 2);
        t->offset[i] = at;
        t->count[i] = n;
        at += n;
    }
    FreeScratch(raw);
    return true;
}

}  // namespace px
