// Placeholders until the operations of this family are written: each refuses.
#include "pixvane.h"

extern "C" {
DIBHandle PIXVANE_API GetHandleFormBitmap(HBITMAP) { return nullptr; }
HBITMAP PIXVANE_API GetBitmapFromDIB(DIBHandle, int32_t) { return nullptr; }
int32_t PIXVANE_API SaveBitmap(HBITMAP, const char *) { return 0; }
}
