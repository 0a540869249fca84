// Placeholders until the operations of this family are written: each refuses.
#include "pixvane.h"

extern "C" {
DIBHandle PIXVANE_API DIBFilter(DIBHandle, const int32_t *, int32_t, int32_t, int32_t) { return nullptr; }
DIBHandle PIXVANE_API BlurDIB(DIBHandle, float) { return nullptr; }
DIBHandle PIXVANE_API SharpDIB(DIBHandle, float) { return nullptr; }
DIBHandle PIXVANE_API Emboss(DIBHandle, int32_t) { return nullptr; }
DIBHandle PIXVANE_API Mosiac(DIBHandle, int32_t) { return nullptr; }
DIBHandle PIXVANE_API Windy(DIBHandle, int32_t, int32_t, int32_t) { return nullptr; }
}
