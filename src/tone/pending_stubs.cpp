// Placeholders until the operations of this family are written: each refuses.
#include "pixvane.h"

extern "C" {
DIBHandle PIXVANE_API Colorize(DIBHandle, int32_t, int32_t) { return nullptr; }
// No pixel converts to 0 in hsl.cpp, where even black carries hue 170.
uint32_t PIXVANE_API RGBtoHSL(uint32_t) { return 0; }
// Here 0 is also a valid result, black, which every word with L 0 gives.
uint32_t PIXVANE_API HSLtoRGB(uint32_t) { return 0; }
DIBHandle PIXVANE_API ConvertToGray(DIBHandle) { return nullptr; }
DIBHandle PIXVANE_API HistogramEqualize(DIBHandle) { return nullptr; }
DIBHandle PIXVANE_API HistogramNormalize(DIBHandle) { return nullptr; }
DIBHandle PIXVANE_API HistogramStretch(DIBHandle, int32_t) { return nullptr; }
int32_t PIXVANE_API DeRedEye(DIBHandle, const RECT *) { return 0; }
// The same 0 answers a rectangle that is not inside.
int32_t PIXVANE_API IsRectInRect(const RECT *, const RECT *) { return 0; }
}
