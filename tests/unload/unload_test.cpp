// Loads the shipped module, calls it from several threads at once so that
// its workers start, and unloads it, 50 times in one process; then leaves
// with calls still running. A worker left in unmapped code would crash the
// process, a wait in the load entry or at exit would hang it (ctest's
// timeout). Works on the module through the loader alone, as a plug-in host
// does.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
using Module = HMODULE;
#define PX_CALL WINAPI
Module Load(const char *name) { return LoadLibraryA(name); }
void *Find(Module m, const char *name) { return reinterpret_cast<void *>(GetProcAddress(m, name)); }
bool Unload(Module m) { return FreeLibrary(m) != 0; }
#else
#include <dlfcn.h>
using Module = void *;
#define PX_CALL
Module Load(const char *name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }
void *Find(Module m, const char *name) { return dlsym(m, name); }
bool Unload(Module m) { return dlclose(m) == 0; }
#endif

// The process ends with calls in flight on purpose; a leak check at that
// moment (AddressSanitizer builds) would stop threads that are mid-call.
extern "C" int __lsan_is_turned_off() { return 1; }

namespace {

using AllocFn = void *(PX_CALL *)(int32_t, int32_t);
using FreeFn = void *(PX_CALL *)(void *);
using LightFn = void *(PX_CALL *)(void *, int32_t, int32_t);
using CountFn = int32_t(PX_CALL *)(int32_t);

struct Api {
    AllocFn alloc;
    FreeFn free;
    LightFn light;
    CountFn set_threads;
};

bool Bind(Module m, Api *api) {
    api->alloc = reinterpret_cast<AllocFn>(Find(m, "AllocDIBHandle"));
    api->free = reinterpret_cast<FreeFn>(Find(m, "FreeDIBHandle"));
    api->light = reinterpret_cast<LightFn>(Find(m, "Light"));
    api->set_threads = reinterpret_cast<CountFn>(Find(m, "PixvaneSetThreadCount"));
    return api->alloc && api->free && api->light && api->set_threads;
}

// One image per thread, large enough for each call to share its rows.
bool Work(const Api &api, int calls) {
    void *image = api.alloc(1024, 768);
    if (!image) return false;
    bool ok = true;
    for (int i = 0; i < calls; ++i) {
        void *made = api.light(image, i, 10);
        ok = ok && made;
        api.free(made);
    }
    api.free(image);
    return ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s module\n", argv[0]);
        return 2;
    }
    for (int round = 0; round < 50; ++round) {
        Module m = Load(argv[1]);
        Api api;
        if (!m || !Bind(m, &api)) {
            std::fprintf(stderr, "round %d: cannot load %s\n", round, argv[1]);
            return 1;
        }
        if (round == 0) api.set_threads(4);  // more workers than callers, whatever the machine
        std::atomic<bool> ok{true};
        std::vector<std::thread> callers;
        for (int t = 0; t < 3; ++t)
            callers.emplace_back([&] {
                if (!Work(api, 3)) ok = false;
            });
        for (auto &c : callers) c.join();
        if (!ok) {
            std::fprintf(stderr, "round %d: a call failed\n", round);
            return 1;
        }
        if (!Unload(m)) {
            std::fprintf(stderr, "round %d: unload failed\n", round);
            return 1;
        }
    }
    // Leave while calls run: the process must end without waiting on them.
    Module m = Load(argv[1]);
    Api api;
    if (!m || !Bind(m, &api)) return 1;
    for (int t = 0; t < 3; ++t) std::thread([api] { Work(api, 1 << 20); }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::puts("50 rounds of load, calls on 3 threads, unload: no crash; exiting with calls in flight");
    return 0;
}
