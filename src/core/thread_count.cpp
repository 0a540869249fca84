// PixvaneSetThreadCount and PixvaneGetThreadCount: the one setting the
// library has, the number of threads its calls may use in all.
#include "core/parallel.h"

#include "pixvane.h"

extern "C" int32_t PIXVANE_API PixvaneSetThreadCount(int32_t count) { return px::SetThreadCount(count); }

extern "C" int32_t PIXVANE_API PixvaneGetThreadCount(void) { return px::ThreadCount(); }
