// The process's one pool of workers and the budget every call shares.
//
// busy counts the threads working on library loops: each caller inside a
// shared loop, each ticket a caller has reserved for a worker, and each
// worker still on a loop. A caller reserves tickets only while busy stays
// within min(thread count, 1 + workers started), so the tickets outstanding
// never exceed the idle workers: every ticket is taken promptly, and a caller
// that waits for its tickets cannot wait for ever. Callers themselves cannot
// be turned away, so busy may pass the limit when callers arrive while the
// workers are lent out; a lent worker then gives its place back before its
// next range, and the total returns to the limit within one range.
#include "core/parallel.h"

#include "core/parallel_platform.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace px {
namespace {

// Ranges a loop is cut into per thread that may work on it: a few, so that a
// thread slowed by the rest of the machine holds up only a small share.
constexpr int32_t kRangesPerThread = 4;
// The least work worth handing over, in bytes copied: waking a sleeping
// worker costs about as much as copying this on one core.
constexpr size_t kMinRangeBytes = size_t{1} << 20;

struct Pool;

struct Job {
    Pool *pool = nullptr;
    int32_t limit = 0;  // the budget the helpers were lent under
    uint64_t serial = 0;  // tells loops apart, whatever their address
    RangeFn fn = nullptr;
    void *context = nullptr;
    void *allocation = nullptr;  // the caller's failure-injection state
    int32_t count = 0, size = 0, ranges = 0;
    int32_t participants = 1;  // caller + helpers reserved
    bool round_robin = false;
    std::atomic<int32_t> next{0};
    std::atomic<bool> failed{false};
    // Guarded by the pool's mutex.
    int32_t tickets = 0;  // helpers reserved and not yet arrived
    int32_t active = 0;   // helpers working
    int32_t joined = 0;
    std::condition_variable finished;
};

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Job *> jobs;  // loops that may still take helpers, oldest first
    std::atomic<int32_t> workers{0};
    std::atomic<int32_t> busy{0};
};

std::atomic<int32_t> g_setting{0};
std::atomic<int32_t> g_cores{0};
std::atomic<int32_t> g_forced{0};
std::atomic<Pool *> g_pool{nullptr};
std::atomic<uint64_t> g_serial{0};
// A forked child's copy of the parent's pool: its workers do not exist there
// and its mutex may be held, so it is set aside, never used again.
std::atomic<Pool *> g_abandoned{nullptr};
std::once_flag g_prepared;

thread_local bool t_in_loop = false;

void RunRange(Job &job, int32_t r) {
    if (job.failed.load(std::memory_order_relaxed)) return;
    const int32_t begin = static_cast<int32_t>(int64_t{r} * job.size);
    const int32_t end = static_cast<int32_t>(std::min<int64_t>(job.count, int64_t{begin} + job.size));
    if (!job.fn(job.context, begin, end)) job.failed.store(true, std::memory_order_relaxed);
}

// True when a helper gave its place in the budget back because the budget
// is overdrawn; it then leaves the loop to the others.
bool GiveBack(Job &job) {
    std::atomic<int32_t> &busy = job.pool->busy;
    for (int32_t b = busy.load(std::memory_order_relaxed); b > job.limit;)
        if (busy.compare_exchange_weak(b, b - 1, std::memory_order_relaxed)) return true;
    return false;
}

// Works on ranges of `job`; false when a helper left having given its place
// back.
bool Work(Job &job, int32_t participant) {
    if (job.round_robin) {
        for (int32_t r = participant; r < job.ranges; r += job.participants) RunRange(job, r);
        return true;
    }
    for (;;) {
        if (participant > 0 && GiveBack(job)) return false;
        const int32_t r = job.next.fetch_add(1, std::memory_order_relaxed);
        if (r >= job.ranges) return true;
        RunRange(job, r);
    }
}

void WorkerLoop(Pool *pool) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    // A worker takes one round-robin share of a loop, so that the shares go
    // to different threads.
    uint64_t last = 0;
    for (;;) {
        Job *job = nullptr;
        for (Job *j : pool->jobs)
            if (j->tickets > 0 && !(j->round_robin && j->serial == last)) {
                job = j;
                break;
            }
        if (!job) {
            pool->wake.wait(lock);
            continue;
        }
        last = job->serial;
        --job->tickets;
        ++job->active;
        const int32_t participant = ++job->joined;
        // Wake-ups spread as a tree, each helper waking up to two more, so
        // that the caller pays for two and starts on its own share at once,
        // and the last helper is woken after a few steps, not a long chain.
        const int32_t more = job->round_robin ? 0 : std::min(job->tickets, 2);
        lock.unlock();
        for (int32_t i = 0; i < more; ++i) pool->wake.notify_one();
        detail::AdoptAllocationContext(job->allocation);
        t_in_loop = true;
        const bool holds_place = Work(*job, participant);
        t_in_loop = false;
        detail::AdoptAllocationContext(nullptr);
        lock.lock();
        if (holds_place) pool->busy.fetch_sub(1, std::memory_order_relaxed);
        if (--job->active == 0) job->finished.notify_one();
    }
}

void ResetAfterFork() {
    g_abandoned.store(g_pool.exchange(nullptr));
    g_cores.store(0);
}

Pool &GetPool() {
    Pool *pool = g_pool.load(std::memory_order_acquire);
    if (pool) return *pool;
    // Never destroyed: workers may still sleep on it while the process ends.
    Pool *made = new Pool;
    if (g_pool.compare_exchange_strong(pool, made, std::memory_order_acq_rel)) return *made;
    delete made;
    return *pool;
}

// Starts workers until `wanted` exist (or the platform gives no more).
void StartWorkers(Pool &pool, int32_t wanted) {
    if (pool.workers.load(std::memory_order_acquire) >= wanted) return;
    std::call_once(g_prepared, [] { platform::PrepareForWorkers(ResetAfterFork); });
    std::lock_guard<std::mutex> hold(pool.mutex);
    for (int32_t n = pool.workers.load(); n < wanted; ++n) {
        try {
            std::thread(WorkerLoop, &pool).detach();
        } catch (const std::system_error &) {
            break;  // the workers already started serve the budget
        }
        pool.workers.store(n + 1, std::memory_order_release);
    }
}

// Reserves up to `wanted` helpers within the budget; how many it got.
int32_t Reserve(Pool &pool, int32_t wanted, int32_t limit) {
    int32_t busy = pool.busy.load(std::memory_order_relaxed);
    for (;;) {
        const int32_t take = std::min(wanted, limit - busy);
        if (take <= 0) return 0;
        if (pool.busy.compare_exchange_weak(busy, busy + take, std::memory_order_relaxed)) return take;
    }
}

bool RunSerially(int32_t count, int32_t size, RangeFn fn, void *context) {
    for (int32_t begin = 0; begin < count;) {
        const int32_t end = static_cast<int32_t>(std::min<int64_t>(count, int64_t{begin} + size));
        if (!fn(context, begin, end)) return false;
        begin = end;
    }
    return true;
}

}  // namespace

int32_t SetThreadCount(int32_t count) {
    if (count < 0) return g_setting.load();
    return g_setting.exchange(std::min(count, kMaxThreads));
}

int32_t ThreadCount() {
    const int32_t setting = g_setting.load(std::memory_order_relaxed);
    if (setting > 0) return setting;
    int32_t cores = g_cores.load(std::memory_order_relaxed);
    if (cores == 0) {
        cores = std::min(platform::CoresAvailable(), kMaxThreads);
        g_cores.store(cores, std::memory_order_relaxed);
    }
    return cores;
}

int32_t GrainFor(size_t bytes_per_item, int32_t cost) {
    const size_t unit = std::max<size_t>(1, bytes_per_item) * static_cast<size_t>(std::max(cost, 1));
    return static_cast<int32_t>(std::max<size_t>(1, kMinRangeBytes / unit));
}

bool RunRanges(int32_t count, int32_t grain, RangeFn fn, void *context) {
    if (count <= 0) return true;
    const int32_t forced = g_forced.load(std::memory_order_relaxed);
    const int32_t threads = ThreadCount();
    int32_t size = forced > 0 ? forced : std::max(grain, 1);
    if (t_in_loop || threads <= 1 || count <= size) return forced > 0 ? RunSerially(count, size, fn, context) : fn(context, 0, count);
    if (forced == 0) {
        // A whole number of ranges per thread, up to kRangesPerThread, each
        // at least a grain: 32 ranges on 15 threads would leave some threads
        // a third range while the rest wait.
        const int64_t by_grain = count / size;
        const int64_t ranges = by_grain < threads ? by_grain
                                                  : threads * std::min<int64_t>(kRangesPerThread, by_grain / threads);
        size = static_cast<int32_t>((count + ranges - 1) / ranges);
    }
    const int32_t ranges = static_cast<int32_t>((int64_t{count} + size - 1) / size);

    Pool &pool = GetPool();
    StartWorkers(pool, threads - 1);
    pool.busy.fetch_add(1, std::memory_order_relaxed);
    const int32_t limit = std::min(threads, 1 + pool.workers.load(std::memory_order_acquire));
    const int32_t helpers = Reserve(pool, std::min(ranges - 1, threads - 1), limit);
    bool ok;
    if (helpers == 0) {
        t_in_loop = true;
        ok = forced > 0 ? RunSerially(count, size, fn, context) : fn(context, 0, count);
        t_in_loop = false;
    } else {
        Job job;
        job.pool = &pool;
        job.limit = limit;
        job.serial = ++g_serial;
        job.fn = fn;
        job.context = context;
        job.allocation = detail::AllocationContext();
        job.count = count;
        job.size = size;
        job.ranges = ranges;
        job.participants = 1 + helpers;
        job.round_robin = forced > 0;
        job.tickets = helpers;
        {
            std::lock_guard<std::mutex> hold(pool.mutex);
            pool.jobs.push_back(&job);
        }
        if (job.round_robin)
            pool.wake.notify_all();  // a worker that had a share already passes its wake-up on to no one
        else
            for (int32_t i = 0; i < std::min(helpers, 2); ++i) pool.wake.notify_one();
        t_in_loop = true;
        Work(job, 0);
        t_in_loop = false;
        std::unique_lock<std::mutex> lock(pool.mutex);
        if (!job.round_robin) {
            // Helpers that have not arrived are not needed any more.
            pool.busy.fetch_sub(job.tickets, std::memory_order_relaxed);
            job.tickets = 0;
        }
        job.finished.wait(lock, [&] { return job.tickets == 0 && job.active == 0; });
        pool.jobs.erase(std::find(pool.jobs.begin(), pool.jobs.end(), &job));
        ok = !job.failed.load(std::memory_order_relaxed);
    }
    pool.busy.fetch_sub(1, std::memory_order_relaxed);
    return ok;
}

void ParallelCopy(void *dst, const void *src, size_t bytes) {
    constexpr size_t kPiece = size_t{64} << 10;
    const size_t pieces = (bytes + kPiece - 1) / kPiece;  // a block is below 2^31 bytes
    ParallelFor(static_cast<int32_t>(pieces), GrainFor(kPiece), [=](int32_t begin, int32_t end) {
        const size_t from = static_cast<size_t>(begin) * kPiece;
        const size_t to = std::min(bytes, static_cast<size_t>(end) * kPiece);
        std::memcpy(static_cast<uint8_t *>(dst) + from, static_cast<const uint8_t *>(src) + from, to - from);
    });
}

namespace testing {
void ForceSplit(int32_t items) { g_forced.store(std::max(items, 0)); }
int32_t WorkersStarted() {
    Pool *pool = g_pool.load();
    return pool ? pool->workers.load() : 0;
}
}  // namespace testing

}  // namespace px
