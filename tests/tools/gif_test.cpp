// The quantiser for GIF: its palette and its dithering against the rule
// written plainly here.
#include "image_files_support.h"
#include "quantize.h"

#include <cmath>

namespace files {
namespace {

// Every pixel's colour from `colour(x, y)` (r, g, b, a).
Rgba Make(int32_t w, int32_t h, const std::function<void(int, int, uint8_t *)> &colour) {
    Rgba p = cli::Pattern(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) colour(x, y, p.at(x, y));
    return p;
}

// `count` (up to 768) distinct colours, pixel i the colour i % count,
// spread over the cube so that a quantiser cannot keep them all; with
// `alpha_every`, every so many pixels is transparent.
Rgba Distinct(int32_t w, int32_t h, int count, int alpha_every = 0) {
    return Make(w, h, [=](int x, int y, uint8_t *q) {
        const int i = (y * w + x) % count;
        q[0] = static_cast<uint8_t>(i * 97 % 256), q[1] = static_cast<uint8_t>(i * 41 % 256);
        q[2] = static_cast<uint8_t>((i * 13 + i / 256 * 85) % 256);
        q[3] = alpha_every && (y * w + x) % alpha_every == 0 ? static_cast<uint8_t>((x + y) % 128) : 255;
    });
}

// Smooth colours as a photo has them, with `noise` of grain (a fixed
// pseudo-random sequence).
Rgba PhotoLike(int32_t w, int32_t h, int noise) {
    uint32_t seed = 12345;
    return Make(w, h, [&](int x, int y, uint8_t *q) {
        const double v[3] = {255.0 * x / (w - 1), 255.0 * y / (h - 1),
                             128 + 100 * std::sin(x / 23.0) * std::cos(y / 17.0)};
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1103515245u + 12345u;
            const int grain = noise ? static_cast<int>((seed >> 16) % (2 * noise + 1)) - noise : 0;
            q[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v[c])) + grain, 0, 255));
        }
        q[3] = 255;
    });
}

Quantized QuantizeRgba(const Rgba &rgba) {
    const Picture p = ToPicture(rgba);
    return Quantize({p.TopRow(0), -static_cast<ptrdiff_t>(p.stride()), p.width(), p.height()});
}

// Floyd-Steinberg as quantize.h states it, over the whole picture at once.
std::vector<uint8_t> PlainDither(const Rgba &p, const std::vector<PaletteColour> &palette, int transparent) {
    const int w = p.width, h = p.height;
    std::vector<int> error(static_cast<size_t>(w) * h * 3, 0);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const int dx = y % 2 == 0 ? 1 : -1;
        for (int i = 0; i < w; ++i) {
            const int x = dx > 0 ? i : w - 1 - i;
            const uint8_t *q = p.at(x, y);
            if (q[3] < kOpaqueAlpha) {
                out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(transparent);
                continue;
            }
            int want[3];
            for (int c = 0; c < 3; ++c) {
                const double carried = std::floor((error[(static_cast<size_t>(y) * w + x) * 3 + c] + 8) / 16.0);
                want[c] = std::clamp(q[c] + static_cast<int>(carried), 0, 255);
            }
            size_t best = 0;
            long best_distance = -1;
            for (size_t k = 0; k < palette.size(); ++k) {
                if (static_cast<int>(k) == transparent) continue;
                const int d[3] = {want[0] - palette[k].r, want[1] - palette[k].g, want[2] - palette[k].b};
                const long distance = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                if (best_distance < 0 || distance < best_distance) best = k, best_distance = distance;
            }
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(best);
            const int got[3] = {palette[best].r, palette[best].g, palette[best].b};
            auto pass = [&](int tx, int ty, int sixteenths) {
                if (tx < 0 || tx >= w || ty >= h) return;
                for (int c = 0; c < 3; ++c)
                    error[(static_cast<size_t>(ty) * w + tx) * 3 + c] += sixteenths * (want[c] - got[c]);
            };
            pass(x + dx, y, 7);
            pass(x - dx, y + 1, 3);
            pass(x, y + 1, 5);
            pass(x + dx, y + 1, 1);
        }
    }
    return out;
}

// Whatever the shape, the palette fits a GIF and every index names an entry;
// pictures of few colours keep them, the others are dithered by the rule.
TEST(Quantizer, PalettesAndIndicesFollowTheRule) {
    const Rgba grey_and_clear = Make(17, 16, [](int x, int y, uint8_t *q) {
        q[0] = q[1] = q[2] = static_cast<uint8_t>((y * 17 + x) % 256);
        q[3] = x == 16 ? 0 : 255;
    });
    struct Case {
        const char *name;
        Rgba picture;
        bool dithered, transparent, grey;
    } cases[] = {
        {"1x1", Distinct(1, 1, 1), false, false, false},
        {"1x1-transparent", Make(1, 1, [](int, int, uint8_t *q) { q[3] = 0; }), false, true, false},
        {"1xN", Distinct(1, 700, 700), true, false, false},
        {"Nx1-transparent", Distinct(700, 1, 700, 5), true, true, false},
        {"256-colours", Distinct(16, 16, 256), false, false, false},
        {"256-colours-and-transparent", Distinct(17, 16, 256, 257), true, true, false},
        {"tiny-distinct-transparent", Distinct(17, 16, 272, 9), true, true, false},
        {"greys-and-transparent", grey_and_clear, true, true, true},
        {"photo-like", PhotoLike(60, 45, 20), true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Rgba &p = c.picture;
        const Quantized q = QuantizeRgba(p);
        ASSERT_FALSE(q.palette.empty());
        ASSERT_LE(q.palette.size(), 256u);
        ASSERT_EQ(q.indices.size(), static_cast<size_t>(p.width) * p.height);
        EXPECT_EQ(q.transparent, c.transparent ? static_cast<int>(q.palette.size()) - 1 : -1);
        for (uint8_t i : q.indices) ASSERT_LT(i, q.palette.size());
        if (c.dithered) {
            EXPECT_EQ(q.indices, PlainDither(p, q.palette, q.transparent));
        } else {
            for (int32_t y = 0; y < p.height; ++y)
                for (int32_t x = 0; x < p.width; ++x) {
                    const uint8_t *px = p.at(x, y);
                    const int i = q.indices[static_cast<size_t>(y) * p.width + x];
                    if (px[3] < kOpaqueAlpha)
                        EXPECT_EQ(i, q.transparent);
                    else
                        EXPECT_TRUE(q.palette[i] == (PaletteColour{px[0], px[1], px[2]}));
                }
        }
        if (c.grey) {
            for (const PaletteColour &e : q.palette) EXPECT_TRUE(e.r == e.g && e.g == e.b) << "a grey palette";
        }
    }
}

// Palettes made by hand: one entry; the corners of the cube; and two entries
// that are equally near the colour (8, 8, 8) that the first pixel wants,
// where the one of lower index must win although it lies outside the 8 x 8 x
// 8 cell of colours that (8, 8, 8) opens.
TEST(Quantizer, DitheringOntoAGivenPaletteFollowsTheRule) {
    std::vector<PaletteColour> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back({static_cast<uint8_t>(i & 1 ? 255 : 0), static_cast<uint8_t>(i & 2 ? 255 : 0),
                           static_cast<uint8_t>(i & 4 ? 255 : 0)});
    struct Case {
        const char *name;
        Rgba picture;
        std::vector<PaletteColour> palette;
    } cases[] = {
        {"one-entry", Distinct(9, 7, 63, 4), {{128, 128, 128}}},
        {"corners", PhotoLike(40, 30, 10), corners},
        {"tie", Make(6, 5, [](int, int, uint8_t *q) { q[0] = q[1] = q[2] = 8, q[3] = 255; }),
         {{1, 1, 1}, {15, 15, 15}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Picture p = ToPicture(c.picture);
        const uint8_t transparent = static_cast<uint8_t>(c.palette.size());
        const std::vector<uint8_t> indices =
            DitherOnto({p.TopRow(0), -static_cast<ptrdiff_t>(p.stride()), p.width(), p.height()}, c.palette, transparent);
        EXPECT_EQ(indices, PlainDither(c.picture, c.palette, transparent));
    }
}

}  // namespace
}  // namespace files
