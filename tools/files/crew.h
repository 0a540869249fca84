// A few threads kept for one picture's several rounds of work (a JPEG
// decoded in bands: jpeg_bands.h), since starting threads for each round
// would cost more than some rounds take. The library's pool is its own,
// out of reach above it; the crews share the library's thread count.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace px::files {

class Crew {
public:
    // The caller and up to threads - 1 helpers: fewer when other crews
    // hold the rest of the library's thread count, or when threads cannot
    // be started (the work is the same whoever does it).
    explicit Crew(int threads);
    ~Crew();
    Crew(const Crew &) = delete;
    Crew &operator=(const Crew &) = delete;

    int size() const { return static_cast<int>(helpers_.size()) + 1; }
    // Runs task(0) .. task(count - 1) on the crew and the caller and waits
    // for them all. Tasks must not throw.
    template <class Task>
    void Run(int count, const Task &task) {
        RunErased(count, [](const void *t, int i) { (*static_cast<const Task *>(t))(i); }, &task, nullptr, nullptr);
    }
    // The same with the caller running own() meanwhile, taking tasks only
    // once it returns (its tasks may wait for what own() does).
    template <class Task, class Own>
    void RunBeside(int count, const Task &task, const Own &own) {
        RunErased(count, [](const void *t, int i) { (*static_cast<const Task *>(t))(i); }, &task,
                  [](const void *o, int) { (*static_cast<const Own *>(o))(); }, &own);
    }

private:
    using Erased = void (*)(const void *, int);
    void RunErased(int count, Erased fn, const void *task, Erased own_fn, const void *own);
    void Help();
    void TakeTasks();

    std::vector<std::thread> helpers_;
    int taken_ = 0;  // of the helpers every crew shares
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    uint64_t round_ = 0;
    int busy_ = 0;
    bool quit_ = false;
    Erased fn_ = nullptr;
    const void *task_ = nullptr;
    int count_ = 0;
    std::atomic<int> next_{0};
};

}  // namespace px::files
