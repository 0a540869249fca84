// A child made by fork() after the pool has started (as Python's
// multiprocessing and Dask do) calls the library without deadlock and still
// shares its work over every thread; a fork while other threads allocate
// blocks and GDI objects leaves the child no lock held.
#include "core/parallel.h"
#include "support/test_support.h"

#ifndef _WIN32

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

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

// Waits for `child` for up to `seconds`, polling; a child still running then
// is hung: it is killed, and the answer is false.
bool ExitsWithin(pid_t child, int seconds, int *status) {
    for (int waited_ms = 0; waited_ms < seconds * 1000; waited_ms += 2) {
        const pid_t done = waitpid(child, status, WNOHANG);
        if (done == child) return true;
        if (done < 0) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    kill(child, SIGKILL);
    waitpid(child, status, 0);
    return false;
}

}  // namespace

// A GDI bitmap made and deleted: a screen context, then a bitmap for it.
bool GdiRoundTrip() {
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 8, 8);
    const bool ok = bitmap != nullptr;
    DeleteObject(bitmap);
    ReleaseDC(nullptr, screen);
    return ok;
}

TEST(Fork, ChildAllocatesWhileParentThreadsHoldTheTables) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int t = 0; t < 4; ++t)
        churn.emplace_back([&stop, t] {
            while (!stop.load(std::memory_order_relaxed)) {
                FreeDIBHandle(AllocDIBHandle(8, 8));
                if (t % 2 == 0) GdiRoundTrip();
            }
        });
    int hung = 0, failed = 0;
    for (int i = 0; i < 200; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            DIBHandle block = AllocDIBHandle(8, 8);
            const bool ok = block && IsValidDIBHandle(block) && GdiRoundTrip();
            FreeDIBHandle(block);
            _exit(ok ? 0 : 1);
        }
        int status = 0;
        if (!ExitsWithin(child, 30, &status))
            ++hung;
        else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            ++failed;
    }
    stop = true;
    for (auto &t : churn) t.join();
    EXPECT_EQ(hung, 0) << "children still inside the library after 30 s";
    EXPECT_EQ(failed, 0);
}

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
