// A child made by fork() after the pool has started (as Python's
// multiprocessing and Dask do) calls the library without deadlock and still
// shares its work over every thread.
#include "core/parallel.h"
#include "support/test_support.h"

#ifndef _WIN32

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#if defined(__SANITIZE_THREAD__)
#define PX_UNDER_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PX_UNDER_TSAN 1
#endif
#endif

namespace {

// Distinct threads that took part in one round-robin loop of 64 items.
int ThreadsInALoop() {
    std::mutex m;
    std::set<std::thread::id> ids;
    px::ParallelFor(64, 1, [&](int32_t, int32_t) {
        std::lock_guard<std::mutex> hold(m);
        ids.insert(std::this_thread::get_id());
    });
    return static_cast<int>(ids.size());
}

}  // namespace

TEST(Fork, ChildCallsWithoutDeadlockOnEveryThread) {
#ifdef PX_UNDER_TSAN
    GTEST_SKIP() << "ThreadSanitizer cannot start threads in a forked child";
#endif
#ifdef PIXVANE_UNDER_QEMU_USER
    GTEST_SKIP() << "qemu-user cannot start threads in a forked child (its plugin bookkeeping asserts)";
#endif
    const int32_t previous = px::SetThreadCount(4);
    px::testing::ForceSplit(1);
    ASSERT_EQ(ThreadsInALoop(), 4);
    // Fork while the parent's workers are busy, holding the pool's lock now and then.
    std::thread busy([] {
        for (int i = 0; i < 200; ++i) ThreadsInALoop();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);  // a deadlock ends the child with SIGALRM
        const int threads = ThreadsInALoop();
        pxtest::Dib image = pxtest::Noise(300, 200, 1);
        void *made = Light(image, 5, 5);
        const bool ok = made != nullptr;
        FreeDIBHandle(made);
        _exit(threads == 4 && ok ? 0 : 10 + threads);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    busy.join();
    px::testing::ForceSplit(0);
    px::SetThreadCount(previous);
    ASSERT_TRUE(WIFEXITED(status)) << "child ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child's loop ran on " << WEXITSTATUS(status) - 10 << " threads";
}

#endif
