// Light, Gamma and the shared table mapping behind them.
#include "tone/lookup_table.h"

#include "core/dib.h"
#include "core/parallel.h"
#include "tone/level.h"

#include <cmath>
#include <memory>
#include <new>

namespace {

// Makes a new image the size of `source` and maps it through `table`.
DIBHandle MapIntoNewImage(const px::Image &source, const uint8_t *table) {
    px::Image result;
    // Every pixel is mapped, so the block need not be zeroed first.
    if (!px::NewImageToOverwrite(source.width, source.height, &result)) return nullptr;
    px::MapPixels(table, source.row32(0), result.row32(0), source.pixels());
    return result.handle;
}

inline uint32_t MapBytes(const uint8_t *const t[4], uint32_t a) {
    return t[0][a & 0xFF] | (uint32_t{t[1][(a >> 8) & 0xFF]} << 8) | (uint32_t{t[2][(a >> 16) & 0xFF]} << 16) |
           (uint32_t{t[3][a >> 24]} << 24);
}

// pairs[hi << 8 | lo] = high[hi] << 8 | low[lo].
void FillPairs(const uint8_t *low, const uint8_t *high, uint16_t *pairs) {
    for (uint32_t hi = 0; hi < 256; ++hi) {
        const uint16_t h = static_cast<uint16_t>(high[hi] << 8);
        for (uint32_t lo = 0; lo < 256; ++lo) pairs[(hi << 8) | lo] = static_cast<uint16_t>(h | low[lo]);
    }
}

void MapPairs(const uint16_t *low, const uint16_t *high, const uint32_t *in, uint32_t *out, size_t count) {
    size_t i = 0;
    for (; i + 4 <= count; i += 4) {
        const uint32_t a = in[i], b = in[i + 1], c = in[i + 2], d = in[i + 3];
        out[i] = low[a & 0xFFFF] | (uint32_t{high[a >> 16]} << 16);
        out[i + 1] = low[b & 0xFFFF] | (uint32_t{high[b >> 16]} << 16);
        out[i + 2] = low[c & 0xFFFF] | (uint32_t{high[c >> 16]} << 16);
        out[i + 3] = low[d & 0xFFFF] | (uint32_t{high[d >> 16]} << 16);
    }
    for (; i < count; ++i) out[i] = low[in[i] & 0xFFFF] | (uint32_t{high[in[i] >> 16]} << 16);
}

}  // namespace

namespace px {

void BuildLightTable(int32_t brightness, int32_t contrast, uint8_t table[256]) {
    // The single-precision 0.01 makes the slope for contrast 0 slightly below
    // 1, which is why level 255 maps to 254. The two sums are formed wide:
    // exact where 32 bits would wrap, unchanged everywhere else.
    const double p = static_cast<double>(0.01f);
    const double k = static_cast<double>(static_cast<int64_t>(contrast) + 100) * p;
    const double o = static_cast<double>(static_cast<int64_t>(brightness) + 128);
    for (int v = 0; v < 256; ++v) table[v] = px::TruncateToLevel((v - 128) * k + o);
}

bool BuildGammaTable(float gamma, uint8_t table[256]) {
    if (!(gamma > 0.0f)) return false;  // zero, negative and NaN are refused
    const double e = 1.0 / static_cast<double>(gamma);
    const double m = std::pow(255.0, e) * (1.0 / 255.0);
    for (int v = 0; v < 256; ++v) {
        const double x = std::pow(static_cast<double>(v), e) / m;
        // For gamma so small that pow overflows, inf / inf is NaN; the curve's
        // limit there keeps 255 and sends every lower level to 0.
        table[v] = std::isnan(x) ? (v == 255 ? 255 : 0) : px::TruncateToLevel(x);
    }
    return true;
}

void MapPixels(const uint8_t *table, const uint32_t *in, uint32_t *out, size_t count) {
    const uint8_t *const tables[4] = {table, table, table, table};
    MapChannels(tables, in, out, count);
}

void MapChannels(const uint8_t *const tables[4], const uint32_t *in, uint32_t *out, size_t count) {
    // Small images: four byte lookups a pixel. Large ones: one pass to widen
    // the tables to 16-bit pairs (128 KiB each, L2-resident; one serves both
    // halves when they share their tables), then two lookups a pixel; both
    // give the four tables' bytes for every pixel.
    // The wide tables are only a speed-up, so they bypass the failure hook:
    // without them the plain loop gives the same bytes.
    const bool shared = tables[0] == tables[2] && tables[1] == tables[3];
    const size_t entries = shared ? 65536 : 2 * 65536;
    std::unique_ptr<uint16_t[]> pairs(count < 65536 ? nullptr : new (std::nothrow) uint16_t[entries]);
    // A block holds fewer than 2^29 pixels: the count fits the loop's items.
    const int32_t items = static_cast<int32_t>(count);
    if (!pairs) {
        px::ParallelFor(items, px::PixelGrain(2), [&](int32_t begin, int32_t end) {
            for (int32_t i = begin; i < end; ++i) out[i] = MapBytes(tables, in[i]);
        });
        return;
    }
    uint16_t *low = pairs.get();
    uint16_t *high = shared ? low : low + 65536;
    FillPairs(tables[0], tables[1], low);
    if (!shared) FillPairs(tables[2], tables[3], high);
    px::ParallelFor(items, px::PixelGrain(), [&](int32_t begin, int32_t end) {
        MapPairs(low, high, in + begin, out + begin, static_cast<size_t>(end - begin));
    });
}

}  // namespace px

int32_t ApplyLookupTable(DIBHandle source, const uint8_t *table, DIBHandle dest) {
    px::Image in, out;
    if (!table || !px::OpenImage(source, &in) || !px::OpenImage(dest, &out)) return 0;
    // The destination takes every pixel of the source: no smaller one will do.
    if (out.pixels() < in.pixels()) return 0;
    px::MapPixels(table, in.row32(0), out.row32(0), in.pixels());
    return 1;
}

extern "C" DIBHandle PIXVANE_API Light(DIBHandle image, int32_t brightness, int32_t contrast) {
    px::Image in;
    if (!px::OpenImage(image, &in)) return nullptr;
    uint8_t table[256];
    px::BuildLightTable(brightness, contrast, table);
    return MapIntoNewImage(in, table);
}

extern "C" DIBHandle PIXVANE_API Gamma(DIBHandle image, float gamma) {
    px::Image in;
    if (!px::OpenImage(image, &in)) return nullptr;
    uint8_t table[256];
    if (!px::BuildGammaTable(gamma, table)) return nullptr;
    return MapIntoNewImage(in, table);
}
