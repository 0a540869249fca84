// One set of fork handlers for the whole library, registered once when it
// is loaded (and dropped by the C library if it is unloaded), so that the
// order of taking and releasing the locks is fixed in one place.
#include "platform/fork_posix.h"

#include <pthread.h>

#include <atomic>

namespace px::platform {
namespace {

std::atomic<void (*)()> g_child_reset{nullptr};

void Prepare() {
    LockGdiTable();
    LockMemoryTable();
}

void Parent() {
    UnlockMemoryTable();
    UnlockGdiTable();
}

void Child() {
    // The forking thread took both locks in Prepare and is the child's only
    // thread, so it may release them; the tables are as they were between
    // two calls of the parent.
    UnlockMemoryTable();
    UnlockGdiTable();
    if (void (*reset)() = g_child_reset.load()) reset();
}

}  // namespace

bool RegisterForkHandlers() {
    static const bool registered = pthread_atfork(Prepare, Parent, Child) == 0;
    return registered;
}

void OnForkChild(void (*reset)()) {
    RegisterForkHandlers();
    g_child_reset.store(reset);
}

}  // namespace px::platform
