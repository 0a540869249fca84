/*
 * Paints the built-in pictures in memory, pixel by pixel. Shapes, letters and gradients go through
 * one clipping writer, so a shape that runs over an edge is simply cut there. Later drawing covers
 * earlier drawing, which makes the order of the calls part of the picture. The test picture is
 * laid down in bands from top to bottom and its levels are compressed in a last pass; the two
 * badges share one painter and differ in how they treat the rim and the ground.
 */
#include "test_picture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace px::steps {

namespace {

struct Rgb {
    int r, g, b;
};

// Rows count from the top, and the fourth byte is 0 for opaque, 255 for clear. Colours are
// clamped, but the transparency is only narrowed to a byte, so callers must pass 0..255.
void Put(const Picture &p, int32_t x, int32_t y, Rgb c, int transparency = 0) {
    if (x < 0 || y < 0 || x >= p.width() || y >= p.height()) return;
    uint8_t *px = p.TopRow(y) + static_cast<size_t>(x) * 4;
    px[0] = static_cast<uint8_t>(std::clamp(c.b, 0, 255));
    px[1] = static_cast<uint8_t>(std::clamp(c.g, 0, 255));
    px[2] = static_cast<uint8_t>(std::clamp(c.r, 0, 255));
    px[3] = static_cast<uint8_t>(transparency);
}

// Hue 0..1 at full saturation.
Rgb Hue(double h) {
    // Each channel is a clamped ramp over the six sixths of the circle: h = 0 gives red, 1/3 (h *
    // 6 = 2) gives green, 2/3 gives blue.
    const double r = std::clamp(std::fabs(h * 6 - 3) - 1, 0.0, 1.0);
    const double g = std::clamp(2 - std::fabs(h * 6 - 2), 0.0, 1.0);
    const double b = std::clamp(2 - std::fabs(h * 6 - 4), 0.0, 1.0);
    return {static_cast<int>(r * 255), static_cast<int>(g * 255), static_cast<int>(b * 255)};
}

void Disc(const Picture &p, double cx, double cy, double radius, Rgb c) {
    for (int32_t y = static_cast<int32_t>(cy - radius); y <= cy + radius; ++y)
        for (int32_t x = static_cast<int32_t>(cx - radius); x <= cx + radius; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= radius * radius) Put(p, x, y, c);
}

// 5 x 7 letters, one string of five bits a row.
const char *Glyph(char c) {
    // Each string must hold 35 characters, since Text reads up to index 6 * 5 + 4 = 34. A letter
    // without a case draws nothing but still takes up its width.
    switch (c) {
        case 'P':
            return "11110100011000111110100001000010000";
        case 'I':
            return "01110001000010000100001000010001110";
        case 'X':
            return "10001100010101000100010101000110001";
        case 'V':
            return "10001100011000110001100010101000100";
        case 'A':
            return "01110100011000111111100011000110001";
        case 'N':
            return "10001110011010110011100011000110001";
        case 'E':
            return "11111100001000011110100001000011111";
        default:
            return "00000000000000000000000000000000000";
    }
}

void Text(const Picture &p, int32_t x, int32_t y, const char *text, int scale, Rgb c) {
    // Five columns and a blank one make the step: seven letters at scale 3 advance 7 * 18 = 126
    // pixels.
    for (; *text; ++text, x += 6 * scale) {
        const char *g = Glyph(*text);
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < 5; ++col)
                if (g[row * 5 + col] == '1')
                    for (int dy = 0; dy < scale; ++dy)
                        for (int dx = 0; dx < scale; ++dx) Put(p, x + col * scale + dx, y + row * scale + dy, c);
    }
}

Picture Badge(int32_t w, int32_t h, bool keyed) {
    Picture p = Picture::New(w, h);
    if (!p) return p;
    const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0, radius = std::min(w, h) / 2.0 - 2;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Distance as a share of the radius: 0 at the centre, 1 at the rim. The colour runs
            // from 255,230,60 to 255,80,0 between them.
            const double d = std::hypot(x - cx, y - cy) / radius;
            const Rgb colour{255, static_cast<int>(230 - 150 * std::min(d, 1.0)),
                             static_cast<int>(60 * (1 - std::min(d, 1.0)))};
            if (keyed) {
                // The edge is hard: no pixel mixes disc and ground, so the ground is one exact
                // colour that a key can match.
                Put(p, x, y, d <= 1 ? colour : Rgb{255, 0, 255});
            } else {
                // Opaque in the middle, fading to nothing at the rim.
                const double alpha = std::clamp(1.6 * (1 - d), 0.0, 1.0);
                // Alpha holds at 1 out to d = 0.375 (1.6 * 0.625) and reaches 0 at the rim. The
                // stored byte is its inverse, so alpha 1 becomes 0.
                Put(p, x, y, colour, 255 - static_cast<int>(std::lround(alpha * 255)));
            }
        }
    Text(p, static_cast<int32_t>(cx) - 17, static_cast<int32_t>(cy) - 7, "PX", 3, {120, 20, 90});
    return p;
}

// A faded print with a warm cast: no channel reaches 0 or 255, and each
// spans a range of its own, so that stretch, normalize and equalize have
// visible work (on a full-range picture a min-max stretch changes nothing).
void Fade(const Picture &p) {
    for (int32_t y = 0; y < p.height(); ++y) {
        uint8_t *px = p.StoredRow(y);
        for (int32_t x = 0; x < p.width(); ++x, px += 4) {
            // White ends as red 244, green 222, blue 190, and black as 44, 26, 14. The fourth byte
            // is left alone, so opacity does not change.
            px[0] = static_cast<uint8_t>(14 + px[0] * 176 / 255);
            px[1] = static_cast<uint8_t>(26 + px[1] * 196 / 255);
            px[2] = static_cast<uint8_t>(44 + px[2] * 200 / 255);
        }
    }
}

}  // namespace

Picture MakeTestPicture(int32_t w, int32_t h) {
    Picture p = Picture::New(w, h);
    if (!p) return p;
    const int32_t band = h * 2 / 7, patches_end = h * 4 / 7;
    // Rainbow from left to right, pale at the top, dark at the bottom.
    for (int32_t y = 0; y < band; ++y)
        for (int32_t x = 0; x < w; ++x) {
            const Rgb c = Hue(static_cast<double>(x) / w);
            const double t = static_cast<double>(y) / (band - 1);
            // At most one of the two is above 0 in a row: the top row is white, the middle shows
            // the pure hue, and the bottom row keeps 15%, so 255 becomes 38.
            const double pale = std::max(0.0, 1 - 2 * t), dark = std::max(0.0, 2 * t - 1);
            auto mix = [&](int v) { return static_cast<int>((v + (255 - v) * pale) * (1 - 0.85 * dark)); };
            Put(p, x, y, {mix(c.r), mix(c.g), mix(c.b)});
        }
    // Colour patches; the third is skin with an eye whose pupil is red.
    const Rgb patches[6] = {{220, 40, 40}, {40, 180, 70},  {226, 180, 150},
                            {40, 80, 210}, {245, 215, 50}, {150, 70, 170}};
    for (int32_t y = band; y < patches_end; ++y)
        for (int32_t x = 0; x < w; ++x) Put(p, x, y, patches[x * 6 / w]);
    // The pupil is large enough that redeye's work shows at a glance.
    const double eye_x = w * 2.5 / 6, eye_y = (band + patches_end) / 2.0;
    // The third patch spans 2/6 to 3/6 of the width, hence the centre at 2.5/6; the loop bounds
    // keep the white of the eye inside that patch.
    for (int32_t y = band; y < patches_end; ++y)
        for (int32_t x = w * 2 / 6; x < w * 3 / 6; ++x) {
            const double ex = (x - eye_x) / (w / 14.0), ey = (y - eye_y) / (h / 14.0);
            if (ex * ex + ey * ey <= 1) Put(p, x, y, {245, 245, 240});
        }
    // Iris, pupil and highlight must be painted in this order, each over the last. At 512x336 the
    // pupil has radius 12 around 213,144, inside the area used by the redeye example (184,110,
    // 60x50).
    Disc(p, eye_x, eye_y, h / 17.0, {90, 60, 40});
    Disc(p, eye_x, eye_y, h / 28.0, {210, 20, 30});
    Disc(p, eye_x + h / 70.0, eye_y - h / 70.0, h / 120.0, {255, 255, 255});
    // Lower part: light ground, fine lines on the left, rings in the middle,
    // lettering on the right, a grey wedge at the bottom.
    const int32_t wedge = h - h / 10;
    for (int32_t y = patches_end; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) Put(p, x, y, {235, 235, 228});
    for (int32_t y = patches_end + 6; y < wedge - 6; ++y)
        for (int32_t x = 6; x < w / 3; ++x) {
            // Spacing widens from 2 at the left to 6 at the right; with w = 512, x = 40 gives 2 +
            // 34 * 5 / 170 = 3.
            const int32_t spacing = 2 + (x - 6) * 5 / (w / 3);
            if (x % spacing == 0 || (y - patches_end) % (spacing + 1) == 0) Put(p, x, y, {20, 20, 30});
        }
    const double rx = w * 0.47, ry = (patches_end + wedge) / 2.0;
    for (int32_t y = patches_end; y < wedge; ++y)
        for (int32_t x = w / 3 + 4; x < w * 3 / 5; ++x)
            if (static_cast<int>(std::hypot(x - rx, y - ry)) % 6 < 2) Put(p, x, y, {30, 60, 150});
    Text(p, w * 3 / 5 + 8, patches_end + 14, "PIXVANE", 3, {25, 25, 25});
    Text(p, w * 3 / 5 + 8, patches_end + 46, "PIXVANE", 2, {200, 30, 30});
    Text(p, w * 3 / 5 + 8, patches_end + 66, "PIXVANE", 1, {30, 120, 40});
    for (int32_t y = wedge; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Sixteen equal steps: x * 16 / w is 0..15, and each step adds 17 levels, from 0 to
            // 255.
            const int v = (x * 16 / w) * 255 / 15;
            Put(p, x, y, {v, v, v});
        }
    // Must come last, so that everything drawn above gets the same compressed range.
    Fade(p);
    return p;
}

Picture MakeTransparentBadge(int32_t width, int32_t height) { return Badge(width, height, false); }
Picture MakeKeyedBadge(int32_t width, int32_t height) { return Badge(width, height, true); }
}  // namespace px::steps
