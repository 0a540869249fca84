// The pool's platform needs on Windows: the cores in the process's affinity
// mask, and the module kept mapped while workers live.
#include "core/parallel_platform.h"

#include <windows.h>

#include <thread>

namespace px::platform {

int32_t CoresAvailable() {
    DWORD_PTR process = 0, system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process) {
        int32_t n = 0;
        for (; process; process &= process - 1) ++n;
        return n;
    }
    const unsigned n = std::thread::hardware_concurrency();
    return n > 0 ? static_cast<int32_t>(n) : 1;
}

void PrepareForWorkers(void (*)()) {
    // Workers sleep inside this module between calls. Unloading it under
    // them would leave threads running unmapped code, and the loader lock
    // forbids waiting for them in the load entry; so once a worker exists the
    // module stays mapped until the process ends (FreeLibrary then only
    // drops the caller's reference). Windows has no fork.
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&CoresAvailable), &self);
}

}  // namespace px::platform
