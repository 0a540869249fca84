// Built-in pictures for the gallery: no file needed.
#pragma once

#include "picture.h"

namespace px::steps {

// Gradients, colour patches with a red eye, fine lines and circles,
// lettering and a grey wedge, faded like an old print with a warm cast;
// opaque.
Picture MakeTestPicture(int32_t width = 512, int32_t height = 336);
// A disc fading out to full transparency towards its rim (for blend).
Picture MakeTransparentBadge(int32_t width = 150, int32_t height = 110);
// The same disc, opaque, on a magenta (#ff00ff) ground (for paste and colorkey).
Picture MakeKeyedBadge(int32_t width = 150, int32_t height = 110);
}  // namespace px::steps
