// Placeholders until the operations of this family are written: each refuses.
#include "pixvane.h"

extern "C" {
int32_t PIXVANE_API DIBMixingOverWrite(DIBHandle, DIBHandle, int32_t, int32_t) { return 0; }
int32_t PIXVANE_API DIBMixingWithColorKey(DIBHandle, DIBHandle, int32_t, int32_t, uint32_t) { return 0; }
int32_t PIXVANE_API DIBMixingWithAlphaBlend(DIBHandle, DIBHandle, int32_t, int32_t) { return 0; }
}
