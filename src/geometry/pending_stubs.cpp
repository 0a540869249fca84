// Placeholders until the operations of this family are written: each refuses.
#include "pixvane.h"

extern "C" {
DIBHandle PIXVANE_API ClipDIB(DIBHandle, const RECT *) { return nullptr; }
DIBHandle PIXVANE_API FlipDIB(DIBHandle, int32_t) { return nullptr; }
DIBHandle PIXVANE_API Rotate90(DIBHandle) { return nullptr; }
DIBHandle PIXVANE_API BilinearInterpolation(DIBHandle, int32_t, int32_t) { return nullptr; }
DIBHandle PIXVANE_API ResampleDIB(DIBHandle, int32_t, int32_t, int32_t, COLORREF) { return nullptr; }
DIBHandle PIXVANE_API QuickResample(DIBHandle, int32_t, int32_t) { return nullptr; }
}
