// The pool's platform needs on Linux: the cores in this process's affinity
// mask, the module kept mapped while workers live, and a fresh pool in the
// child of a fork.
#include "core/parallel_platform.h"
#include "platform/fork_posix.h"

#include <dlfcn.h>
#include <sched.h>

#include <thread>

namespace px::platform {

int32_t CoresAvailable() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

void PrepareForWorkers(void (*reset)()) {
    // Workers sleep inside this library between calls; a dlclose that
    // unmapped it would leave them in unmapped code. Once a worker exists the
    // library stays mapped until the process ends.
    Dl_info self;
    if (dladdr(reinterpret_cast<void *>(&CoresAvailable), &self) && self.dli_fname)
        dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    // A forked child has only the thread that forked: the workers, and any
    // lock they held, exist in the parent alone.
    OnForkChild(reset);
}

}  // namespace px::platform
