// What the pool needs from the platform, one small file per platform.
#pragma once

#include <cstdint>

namespace px::platform {

// Logical processors this process may run on (at least 1).
int32_t CoresAvailable();

// Called once, before the first worker starts. Keeps the module's code
// mapped for as long as workers may run it, and arranges for `reset` to run
// in the child of a fork (where no worker exists) so that the child starts a
// pool of its own.
void PrepareForWorkers(void (*reset)());

}  // namespace px::platform
