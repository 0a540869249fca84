// HistogramEqualize, HistogramNormalize and HistogramStretch.
//
// The luma operations bin pixels by an integer luma index but remap the
// floating-point Y of the luma and chroma model: the two differ by one level
// for a few colours, which is why a level table is built for all 256 values
// of Y, not only for the bins that hold pixels.
#include "tone/histogram.h"

#include "core/dib.h"
#include "core/parallel.h"
#include "core/simd.h"
#include "tone/level.h"
#include "tone/lookup_table.h"
#include "tone/ycbcr.h"

#include <algorithm>
#include <mutex>
#include <cstdint>

namespace {

using Table = uint8_t[256];

inline uint32_t LumaIndex(uint32_t p) {
    return (306 * px::RedOf(p) + 601 * px::GreenOf(p) + 117 * px::BlueOf(p)) >> 10;
}

// Pixels are counted a block at a time: their luma indices into a small
// array by the vector loops, then counted one by one.
constexpr size_t kBlock = 4096;

constexpr auto kKernels = PIXVANE_KERNEL_TABLES(px::HistogramKernels, kHistogram);

void LumaIndices(const uint32_t *in, uint8_t *out, size_t count) {
    size_t i = 0;
    if (const px::HistogramKernels *k = kKernels.Get()) i = k->luma_index_bytes(in, out, count);
    for (; i < count; ++i) out[i] = static_cast<uint8_t>(LumaIndex(in[i]));
}

// Pixel counts per luma index. Four partial counts let neighbouring pixels
// of one level be counted without waiting on each other; an image holds
// fewer than 2^29 pixels, so 32 bits hold each part.
// Threads count ranges of pixels on their own and add their counts into
// `hist` one after another: sums of whole numbers, exact in any order.
void LumaHistogram(const px::Image &in, int64_t hist[256]) {
    const auto *src = reinterpret_cast<const uint32_t *>(in.bits);
    std::fill(hist, hist + 256, int64_t{0});
    std::mutex merge;
    px::ParallelFor(static_cast<int32_t>(in.pixels()), px::PixelGrain(2), [&](int32_t begin, int32_t end) {
        uint32_t part[4][256] = {};
        uint8_t index[kBlock];
        for (size_t start = static_cast<size_t>(begin); start < static_cast<size_t>(end); start += kBlock) {
            const size_t n = std::min(kBlock, static_cast<size_t>(end) - start);
            LumaIndices(src + start, index, n);
            size_t i = 0;
            for (; i + 4 <= n; i += 4) {
                ++part[0][index[i]];
                ++part[1][index[i + 1]];
                ++part[2][index[i + 2]];
                ++part[3][index[i + 3]];
            }
            for (; i < n; ++i) ++part[0][index[i]];
        }
        std::lock_guard<std::mutex> hold(merge);
        for (int v = 0; v < 256; ++v)
            hist[v] += int64_t{part[0][v]} + int64_t{part[1][v]} + int64_t{part[2][v]} + int64_t{part[3][v]};
    });
}

// A new image whose every pixel is the input's with Y replaced by table[Y],
// chroma kept; 0 when the result cannot be had.
DIBHandle RemapLuma(const px::Image &in, const Table table) {
    px::Image out;
    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    const auto *src = reinterpret_cast<const uint32_t *>(in.bits);
    auto *dst = reinterpret_cast<uint32_t *>(out.bits);
    px::ParallelFor(static_cast<int32_t>(in.pixels()), px::PixelGrain(4), [&](int32_t begin, int32_t end) {
        px::RemapLuma(src + begin, dst + begin, static_cast<size_t>(end - begin), table);
    });
    return out.handle;
}

// A new image with blue, green and red each sent through its own table,
// fourth byte 0.
DIBHandle MapChannels(const px::Image &in, const Table blue, const Table green, const Table red) {
    px::Image out;
    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    static const Table kZero = {};
    const uint8_t *const tables[4] = {blue, green, red, kZero};
    px::MapChannels(tables, reinterpret_cast<const uint32_t *>(in.bits), reinterpret_cast<uint32_t *>(out.bits),
                    in.pixels());
    return out.handle;
}

// Each byte's lowest and highest value over count pixels, as pixel words.
void ByteRangeOf(const uint32_t *in, size_t count, uint32_t *lo, uint32_t *hi) {
    *lo = 0xFFFFFFFFu;
    *hi = 0;
    size_t i = 0;
    if (const px::HistogramKernels *k = kKernels.Get()) i = k->byte_range(in, count, lo, hi);
    uint32_t l[3] = {*lo & 0xFF, (*lo >> 8) & 0xFF, (*lo >> 16) & 0xFF};
    uint32_t h[3] = {*hi & 0xFF, (*hi >> 8) & 0xFF, (*hi >> 16) & 0xFF};
    for (; i < count; ++i) {
        const uint32_t p = in[i];
        const uint32_t c[3] = {px::BlueOf(p), px::GreenOf(p), px::RedOf(p)};
        for (int j = 0; j < 3; ++j) {
            if (c[j] < l[j]) l[j] = c[j];
            if (c[j] > h[j]) h[j] = c[j];
        }
    }
    *lo = px::PixelWord(l[2], l[1], l[0]);
    *hi = px::PixelWord(h[2], h[1], h[0]);
}

// The same over the whole image, threads taking ranges and merging theirs.
void ByteRange(const uint32_t *in, size_t count, uint32_t *lo, uint32_t *hi) {
    uint32_t l[3] = {255, 255, 255}, h[3] = {0, 0, 0};
    std::mutex merge;
    px::ParallelFor(static_cast<int32_t>(count), px::PixelGrain(), [&](int32_t begin, int32_t end) {
        uint32_t low, high;
        ByteRangeOf(in + begin, static_cast<size_t>(end - begin), &low, &high);
        const uint32_t rl[3] = {px::BlueOf(low), px::GreenOf(low), px::RedOf(low)};
        const uint32_t rh[3] = {px::BlueOf(high), px::GreenOf(high), px::RedOf(high)};
        std::lock_guard<std::mutex> hold(merge);
        for (int j = 0; j < 3; ++j) {
            l[j] = std::min(l[j], rl[j]);
            h[j] = std::max(h[j], rh[j]);
        }
    });
    *lo = px::PixelWord(l[2], l[1], l[0]);
    *hi = px::PixelWord(h[2], h[1], h[0]);
}

// The lowest index whose running sum from below exceeds t (255 if none), and
// the highest whose running sum from above does (0 if none).
void CutOffBounds(const int64_t hist[256], int64_t t, int *lo, int *hi) {
    int64_t sum = 0;
    *lo = 255;
    for (int i = 0; i <= 254; ++i)
        if ((sum += hist[i]) > t) {
            *lo = i;
            break;
        }
    sum = 0;
    *hi = 0;
    for (int i = 255; i >= 1; --i)
        if ((sum += hist[i]) > t) {
            *hi = i;
            break;
        }
}

// Linear stretch of lo..hi onto 0..255 for modes 1 and 2; a single value
// keeps its level. Entries outside lo..hi are never looked up.
void StretchTable(uint32_t lo, uint32_t hi, Table table) {
    for (int i = 0; i < 256; ++i) table[i] = 0;
    if (lo == hi) {
        table[lo] = static_cast<uint8_t>(lo);
        return;
    }
    for (uint32_t i = lo; i <= hi; ++i) table[i] = static_cast<uint8_t>((i - lo) * 255 / (hi - lo));
}

// A new image with each of blue, green and red stretched from its lo..hi
// onto 0..255 (a single value keeps its level), fourth byte 0.
DIBHandle StretchChannels(const px::Image &in, const uint32_t lo[3], const uint32_t hi[3]) {
    Table tables[3];
    for (int j = 0; j < 3; ++j) StretchTable(lo[j], hi[j], tables[j]);
    if (const px::HistogramKernels *k = kKernels.Get()) {
        px::Image out;
        if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
        px::ByteStretch s = {};  // the fourth byte: everything times 0
        for (int j = 0; j < 3; ++j) {
            const uint32_t d = hi[j] - lo[j];
            if (d == 0) {
                s.high[j] = 1;  // every pixel holds lo: k * 1 + 0 with base 0 keeps it
                continue;
            }
            const uint32_t m = ((255u << 16) + d - 1) / d;
            s.base[j] = static_cast<uint16_t>(lo[j]);
            s.high[j] = static_cast<uint16_t>(m >> 16);
            s.low[j] = static_cast<uint16_t>(m & 0xFFFF);
        }
        const auto *src = reinterpret_cast<const uint32_t *>(in.bits);
        auto *dst = reinterpret_cast<uint32_t *>(out.bits);
        px::ParallelFor(static_cast<int32_t>(in.pixels()), px::PixelGrain(), [&](int32_t begin, int32_t end) {
            const size_t count = static_cast<size_t>(end - begin);
            const uint32_t *from = src + begin;
            uint32_t *to = dst + begin;
            size_t i = k->stretch_bytes(from, to, count, s);
            for (; i < count; ++i) {
                const uint32_t p = from[i];
                to[i] = px::PixelWord(tables[2][px::RedOf(p)], tables[1][px::GreenOf(p)], tables[0][px::BlueOf(p)]);
            }
        });
        return out.handle;
    }
    return MapChannels(in, tables[0], tables[1], tables[2]);
}

}  // namespace

extern "C" DIBHandle PIXVANE_API HistogramEqualize(DIBHandle image) {
    px::Image in;
    if (!px::OpenImage(image, &in)) return nullptr;
    int64_t hist[256];
    LumaHistogram(in, hist);
    int64_t k[256];
    int64_t sum = 0;
    for (int i = 0; i < 256; ++i) k[i] = sum += hist[i];
    if (k[0] == k[255]) return nullptr;  // every pixel has luma index 0
    // The lowest count stands in for the minimum even when bin 0 is empty.
    const double span = static_cast<double>(k[255] - k[0]);
    Table table;
    for (int i = 0; i < 256; ++i)
        table[i] = px::TruncateToLevel(static_cast<double>(k[i] - k[0]) * 255.0 / span);
    return RemapLuma(in, table);
}

extern "C" DIBHandle PIXVANE_API HistogramNormalize(DIBHandle image) {
    px::Image in;
    if (!px::OpenImage(image, &in)) return nullptr;
    int64_t hist[256];
    LumaHistogram(in, hist);
    // Cut 1 % off each end; if that leaves nothing between, fall back to the
    // first and last occupied bins.
    int lo, hi;
    CutOffBounds(hist, static_cast<int64_t>(in.pixels()) / 100, &lo, &hi);
    if (lo == hi) CutOffBounds(hist, 0, &lo, &hi);
    if (lo >= hi) return nullptr;  // a single bin holds every pixel
    // The stretched part ends at 254; only levels above hi reach 255.
    Table table;
    for (int j = 0; j < 256; ++j)
        table[j] = j < lo ? 0 : j > hi ? 255 : static_cast<uint8_t>(254 * (j - lo) / (hi - lo));
    return RemapLuma(in, table);
}

extern "C" DIBHandle PIXVANE_API HistogramStretch(DIBHandle image, int32_t mode) {
    px::Image in;
    if (!px::OpenImage(image, &in)) return nullptr;
    const auto *src = reinterpret_cast<const uint32_t *>(in.bits);
    const size_t count = in.pixels();

    if (mode == 1 || mode == 2) {
        uint32_t low = 0, high = 0;
        ByteRange(src, count, &low, &high);
        const uint32_t lo[3] = {px::BlueOf(low), px::GreenOf(low), px::RedOf(low)};
        const uint32_t hi[3] = {px::BlueOf(high), px::GreenOf(high), px::RedOf(high)};
        if (mode == 1) {
            const uint32_t l = std::min({lo[0], lo[1], lo[2]}), h = std::max({hi[0], hi[1], hi[2]});
            const uint32_t common_lo[3] = {l, l, l}, common_hi[3] = {h, h, h};
            return StretchChannels(in, common_lo, common_hi);
        }
        return StretchChannels(in, lo, hi);
    }

    int64_t hist[256];
    LumaHistogram(in, hist);
    int lo = 0, hi = 255;
    while (hist[lo] == 0) ++lo;  // the image has at least one pixel
    while (hist[hi] == 0) --hi;
    if (lo == hi) return nullptr;
    // Y may lie one level outside the index range, so Y - lo can be -1 or
    // exceed hi - lo: the clamp settles both.
    const double f = static_cast<float>(255.0 / (hi - lo));
    Table table;
    for (int y = 0; y < 256; ++y) table[y] = px::TruncateToLevel((y - lo) * f);
    return RemapLuma(in, table);
}
