// The per-thread linear congruential generator behind the wind effect.
#include "filters/random.h"

namespace px {
namespace {
thread_local uint32_t t_state = 1;
}  // namespace

int32_t NextRandom() {
    // Unsigned arithmetic: the product wraps modulo 2^32 by definition.
    t_state = t_state * 214013u + 2531011u;
    return static_cast<int32_t>((t_state >> 16) & 0x7FFFu);
}

}  // namespace px
