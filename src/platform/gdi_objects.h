// What tests may ask of the GDI subset that builds without Windows provide.
#pragma once

namespace px::testing {
// Device contexts and bitmaps handed out and not yet given back, all threads.
long LiveGdiObjects();
}  // namespace px::testing
