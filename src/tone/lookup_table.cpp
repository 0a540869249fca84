// Light, Gamma and the shared table mapping behind them.
#include "tone/lookup_table.h"

#include "store/dib.h"

#include <cmath>

namespace {

// Truncation toward zero, then the clamp to 0..255, decided in double so that
// no value outside the int range is ever converted.
uint8_t TruncateClamp(double x) {
    if (x >= 255.0) return 255;
    if (!(x >= 1.0)) return 0;  // below 1 truncates to 0 or less
    return static_cast<uint8_t>(static_cast<int>(x));
}

// Makes a new image the size of a valid `source` and maps it through `table`.
DIBHandle MapIntoNewImage(DIBHandle source, const uint8_t *table) {
    int32_t w = 0, h = 0;
    GetDIBSize(source, &w, &h);
    DIBHandle result = AllocDIBHandle(w, h);
    if (!result) return nullptr;
    ApplyLookupTable(source, table, result);
    return result;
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
    for (int v = 0; v < 256; ++v) table[v] = TruncateClamp((v - 128) * k + o);
}

bool BuildGammaTable(float gamma, uint8_t table[256]) {
    if (!(gamma > 0.0f)) return false;  // zero, negative and NaN are refused
    const double e = 1.0 / static_cast<double>(gamma);
    const double m = std::pow(255.0, e) * (1.0 / 255.0);
    for (int v = 0; v < 256; ++v) {
        const double x = std::pow(static_cast<double>(v), e) / m;
        // For gamma so small that pow overflows, inf / inf is NaN; the curve's
        // limit there keeps 255 and sends every lower level to 0.
        table[v] = std::isnan(x) ? (v == 255 ? 255 : 0) : TruncateClamp(x);
    }
    return true;
}

void MapPixels(const uint8_t *table, const uint32_t *in, uint32_t *out, size_t count) {
    size_t i = 0;
    for (; i + 2 <= count; i += 2) {
        const uint32_t a = in[i], b = in[i + 1];
        out[i] = table[a & 0xFF] | (uint32_t{table[(a >> 8) & 0xFF]} << 8) |
                 (uint32_t{table[(a >> 16) & 0xFF]} << 16) | (uint32_t{table[a >> 24]} << 24);
        out[i + 1] = table[b & 0xFF] | (uint32_t{table[(b >> 8) & 0xFF]} << 8) |
                     (uint32_t{table[(b >> 16) & 0xFF]} << 16) | (uint32_t{table[b >> 24]} << 24);
    }
    for (; i < count; ++i) {
        const uint32_t a = in[i];
        out[i] = table[a & 0xFF] | (uint32_t{table[(a >> 8) & 0xFF]} << 8) |
                 (uint32_t{table[(a >> 16) & 0xFF]} << 16) | (uint32_t{table[a >> 24]} << 24);
    }
}

}  // namespace px

int32_t ApplyLookupTable(DIBHandle source, const uint8_t *table, DIBHandle dest) {
    if (!source || !table || !dest) return 0;
    int32_t w = 0, h = 0;
    if (!GetDIBSize(source, &w, &h) || w <= 0 || h <= 0) return 0;
    auto *in = reinterpret_cast<const uint32_t *>(DIBBits(source));
    auto *out = reinterpret_cast<uint32_t *>(DIBBits(dest));
    if (!in || !out) return 0;
    px::MapPixels(table, in, out, static_cast<size_t>(w) * static_cast<size_t>(h));
    return 1;
}

extern "C" DIBHandle PIXVANE_API Light(DIBHandle image, int32_t brightness, int32_t contrast) {
    if (!IsValidDIBHandle(image)) return nullptr;
    uint8_t table[256];
    px::BuildLightTable(brightness, contrast, table);
    return MapIntoNewImage(image, table);
}

extern "C" DIBHandle PIXVANE_API Gamma(DIBHandle image, float gamma) {
    if (!IsValidDIBHandle(image)) return nullptr;
    uint8_t table[256];
    if (!px::BuildGammaTable(gamma, table)) return nullptr;
    return MapIntoNewImage(image, table);
}
