// The library's own random numbers, one generator per thread, so that the
// host application's generator is neither consumed nor disturbed and calls in
// different threads never affect each other.
#pragma once

#include <cstdint>

namespace px {

// Advances the calling thread's generator (which starts at 1 in every thread
// and is never reseeded) and returns its next value, 0..32767.
int32_t NextRandom();

}  // namespace px
