// Reducing a picture to a palette of at most 256 colours, for formats that
// hold indices (GIF). Pure pixels in, indices and a palette out.
//
// The rule, in integer arithmetic only, so that every build gives the same
// bytes:
// - A pixel whose alpha is below kOpaqueAlpha (fourth byte above
//   255 - kOpaqueAlpha) is transparent: it gets the transparent index and
//   takes no part in the palette or the dithering. Every other pixel is
//   written opaque, with its colour.
// - When the opaque pixels hold at most as many colours as the palette has
//   room for (256, or 255 beside a transparent index), the palette is those
//   colours, in increasing 0xRRGGBB order, and every pixel keeps its colour.
// - Otherwise a grey picture (which has at most 256 colours, so this is
//   beside a transparent index) gets 255 evenly spaced greys, a colour
//   picture the palette of
//   Wu's variance-minimising box splits (see quantize.cpp), and the picture
//   is dithered onto it (DitherOnto).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace px::files {

// Alpha from which a pixel counts as opaque: GIF transparency has one bit,
// and the middle keeps what a viewer shows mostly solid.
constexpr int kOpaqueAlpha = 128;
constexpr int kMaxPaletteColours = 256;

struct PaletteColour {
    uint8_t r = 0, g = 0, b = 0;
    bool operator==(const PaletteColour &o) const { return r == o.r && g == o.g && b == o.b; }
};

// Rows of pixels as the program holds them: blue, green, red, transparency
// (255 - alpha).
struct PixelRows {
    const uint8_t *top = nullptr;  // the top row
    ptrdiff_t step = 0;            // bytes from a row to the one below it (negative when stored bottom-up)
    int32_t width = 0, height = 0;
    const uint8_t *Row(int32_t y) const { return top + y * step; }
};

inline bool IsTransparentPixel(const uint8_t *bgrt) { return bgrt[3] > 255 - kOpaqueAlpha; }

struct Quantized {
    std::vector<PaletteColour> palette;  // at most kMaxPaletteColours, the transparent entry among them
    std::vector<uint8_t> indices;        // width x height, rows top first
    int transparent = -1;                // the transparent entry (the last one), or -1 when none is needed
};

// Throws std::bad_alloc when memory runs out.
Quantized Quantize(const PixelRows &pixels);

// Floyd-Steinberg error diffusion: rows run top to bottom, even rows (counted from 0) left to
// right and odd rows right to left. Each pixel carries an error per channel
// (red, green, blue) in sixteenths, 0 at first. An opaque pixel's wanted
// colour is its colour plus floor((error + 8) / 16), clamped to 0..255; it
// takes the palette entry nearest the wanted colour by squared distance in
// RGB (the lowest index among equals), and the difference e = wanted - entry
// goes 7e to the next pixel of the row and 3e, 5e, 1e to the pixels behind,
// under and ahead of it in the row below (what falls outside the picture is
// dropped). Transparent pixels take the transparent index and neither take
// nor pass on error.
//
// The indices of the pixels so dithered onto `palette` (1 to 256 entries,
// none of them transparent; frames may share one), rows top first;
// transparent pixels get `transparent`.
std::vector<uint8_t> DitherOnto(const PixelRows &pixels, const std::vector<PaletteColour> &palette,
                                uint8_t transparent);
}  // namespace px::files
