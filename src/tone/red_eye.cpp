// DeRedEye and IsRectInRect.
#include "core/dib.h"
#include "core/parallel.h"
#include "tone/hsl.h"
#include "tone/level.h"

extern "C" int32_t PIXVANE_API IsRectInRect(const RECT *inner, const RECT *outer) {
    if (!inner || !outer) return 0;
    // Inside means: non-empty, and the overlap with the outer rectangle is
    // the whole of it. Shared edges are allowed.
    RECT overlap;
    if (!IntersectRect(&overlap, inner, outer)) return 0;
    return overlap.left == inner->left && overlap.top == inner->top && overlap.right == inner->right &&
           overlap.bottom == inner->bottom;
}

namespace {

// Strongly red: a hue within 17 steps of red either way (purples included)
// and a saturation of at least 50. Lightness plays no part.
bool LooksRed(uint32_t hsl) {
    const uint32_t h = (hsl >> 16) & 0xFF, s = (hsl >> 8) & 0xFF;
    return (h < 17 || h > 180) && s >= 50;
}

// The new red byte of a pixel that looks red.
uint32_t LoweredRed(uint32_t pixel) {
    const int32_t b = static_cast<int32_t>(px::BlueOf(pixel));
    const int32_t g = static_cast<int32_t>(px::GreenOf(pixel));
    const int32_t r = static_cast<int32_t>(px::RedOf(pixel));
    const int32_t m = g > b ? g : b;
    const int32_t q = (11 * b + 59 * g) / 70;  // a grey made mostly of green
    const double k = 1.0 / 112.0;
    // |t| stays below 600: the conversion is always defined.
    const int32_t t = static_cast<int32_t>((q - r) * ((r - m) * k));
    // The sum wraps rather than clamps; a dark red whose sum fell below 0
    // wraps high, and the test below sends it to the grey level instead.
    const uint32_t lowered = static_cast<uint32_t>(r + t) & 0xFF;
    if (lowered > 150 && g < 80 && b < 80) return static_cast<uint32_t>(q);
    return lowered;
}

}  // namespace

extern "C" int32_t PIXVANE_API DeRedEye(DIBHandle image, const RECT *rect) {
    px::Image img;
    if (!rect || !px::OpenImage(image, &img)) return 0;
    // The full sizes bound the rectangle and step the rows, so images of
    // 65,536 pixels or more in a direction are treated like any other.
    RECT bounds;
    SetRect(&bounds, 0, 0, img.width, img.height);
    if (!IsRectInRect(rect, &bounds)) return 0;
    // The HSL words of a run of a row at a time, then the pixels that look red.
    const size_t width = static_cast<size_t>(rect->right - rect->left);
    px::ParallelFor(rect->bottom - rect->top, px::GrainFor(width * 4, 16), [&](int32_t begin, int32_t end) {
        constexpr size_t kBlock = 2048;
        uint32_t hsl[kBlock];
        for (int32_t y = rect->top + begin; y < rect->top + end; ++y) {
            uint32_t *row = img.row32(y) + rect->left;
            for (size_t start = 0; start < width; start += kBlock) {
                const size_t n = width - start < kBlock ? width - start : kBlock;
                uint32_t *run = row + start;
                px::HslWords(run, hsl, n, 0, 128);
                for (size_t i = 0; i < n; ++i)
                    if (LooksRed(hsl[i])) run[i] = (run[i] & 0xFF00FFFFu) | (LoweredRed(run[i]) << 16);
            }
        }
    });
    return 1;
}
