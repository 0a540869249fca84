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
//
// Nobody sleeps where a short wait will do: a worker out of work stays awake
// for a moment, taking the next loop's tickets without being woken, and the
// caller waits for its last helpers the same way, because on a virtual
// machine a sleeping thread takes longer to wake than a small call's share
// takes to run.
#include "core/parallel.h"

#include "core/parallel_platform.h"

#include <algorithm>
#include <atomic>
#include <chrono>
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
// The least work worth handing over, in bytes copied (some 20 us on one
// core): a worker staying awake takes it within a few microseconds, and with
// several ranges per thread one woken from sleep (tens of microseconds on a
// virtual machine) still finds work left. Measured on 15 shared cores, a
// call of a few such ranges gains from sharing; of one, loses a little.
constexpr size_t kMinRangeBytes = size_t{256} << 10;
// How long a worker that found nothing to do stays awake before it sleeps.
// Calls often follow one another closely (the passes of one operation, the
// steps of a pipeline, a Python caller's next method some dozens of
// microseconds on), and waking a sleeping thread costs tens of microseconds
// on a virtual machine, more than a small call's share. After kKeepCore a
// waiting thread offers its core to any other thread at every turn, so that
// on a busy machine a worker waiting for a call that may not come takes
// little from work that is there.
constexpr std::chrono::microseconds kStayAwake{1000};
// How long a waiting thread keeps its core (a pause at every turn) before
// it yields it: an idle worker's first moments, and the whole of the wait of
// a loop's caller for its helpers' last ranges before it sleeps.
constexpr std::chrono::microseconds kKeepCore{100};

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
    // Helpers reserved and not yet done, changed with the counts above: what
    // the caller watches, without the lock, before it sleeps on `finished`.
    std::atomic<int32_t> left{0};
};

struct Pool {
    std::mutex mutex;
    std::condition_variable wake;
    std::vector<Job *> jobs;  // loops that may still take helpers, oldest first
    // Tickets of all loops not yet taken, and the workers staying awake for
    // the next loop (both changed only under the mutex; the tickets are read
    // without it, as a hint, by workers staying awake).
    std::atomic<int32_t> open{0};
    int32_t spinning = 0;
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

inline void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__)
    asm volatile("yield");
#endif
}

// Sleeping workers to wake for `tickets` helpers wanted, up to `most`: the
// workers staying awake take tickets without being woken.
int32_t ToWake(const Pool &pool, int32_t tickets, int32_t most) {
    return std::max(0, std::min(tickets - pool.spinning, most));
}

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

// Spins until done() holds (true) or `awake` has passed (false), yielding
// the core at every turn after kKeepCore.
template <class Done>
bool StayAwake(std::chrono::microseconds awake, Done &&done) {
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + awake, yield_from = start + std::min(awake, kKeepCore);
    for (int32_t spins = 1;; ++spins) {
        if (done()) return true;
        CpuRelax();
        if (spins % 64 == 0 && std::chrono::steady_clock::now() >= yield_from) break;
    }
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::yield();
    }
    return done();
}

// Takes the pool's lock, trying for a moment before queueing for it: the
// lock is held only for a few instructions at a time, and a thread put to
// sleep on it costs more to wake than the wait would have.
void Acquire(std::unique_lock<std::mutex> &lock) {
    for (int32_t spins = 0; spins < 256; ++spins) {
        if (lock.try_lock()) return;
        CpuRelax();
    }
    lock.lock();
}

// With the pool's lock held: the oldest loop with a ticket for this worker.
// A worker takes one round-robin share of a loop, so that the shares go to
// different threads; `last` is the loop it had last.
Job *FindJob(Pool *pool, uint64_t last) {
    for (Job *j : pool->jobs)
        if (j->tickets > 0 && !(j->round_robin && j->serial == last)) return j;
    return nullptr;
}

// FindJob for a worker that found nothing: it stays awake for a moment,
// looking without queueing for the lock (a sleeping lock would cost the
// caller as much as a sleeping worker), then sleeps until woken. Called and
// returns with the lock held; null after a wake-up, to look again.
Job *AwaitJob(Pool *pool, std::unique_lock<std::mutex> &lock, uint64_t last) {
    ++pool->spinning;
    lock.unlock();
    Job *job = nullptr;
    const bool found = StayAwake(kStayAwake, [&] {
        if (pool->open.load(std::memory_order_relaxed) == 0 || !lock.try_lock()) return false;
        if ((job = FindJob(pool, last)) != nullptr) return true;
        lock.unlock();
        return false;
    });
    if (!found) Acquire(lock);
    --pool->spinning;
    // From here to the wait the lock is held: a loop posted later sees this
    // worker asleep and wakes it.
    if (!job) job = FindJob(pool, last);
    if (!job) pool->wake.wait(lock);
    return job;
}

void WorkerLoop(Pool *pool) {
    std::unique_lock<std::mutex> lock(pool->mutex);
    uint64_t last = 0;
    for (;;) {
        Job *job = FindJob(pool, last);
        if (!job && (job = AwaitJob(pool, lock, last)) == nullptr) continue;
        last = job->serial;
        --job->tickets;
        pool->open.fetch_sub(1, std::memory_order_relaxed);
        ++job->active;
        const int32_t participant = ++job->joined;
        // Wake-ups spread as a tree, each helper waking up to two more, so
        // that the caller pays for two and starts on its own share at once,
        // and the last helper is woken after a few steps, not a long chain.
        const int32_t more = job->round_robin ? 0 : ToWake(*pool, job->tickets, 2);
        lock.unlock();
        for (int32_t i = 0; i < more; ++i) pool->wake.notify_one();
        detail::AdoptAllocationContext(job->allocation);
        t_in_loop = true;
        const bool holds_place = Work(*job, participant);
        t_in_loop = false;
        detail::AdoptAllocationContext(nullptr);
        Acquire(lock);
        if (holds_place) pool->busy.fetch_sub(1, std::memory_order_relaxed);
        job->left.fetch_sub(1, std::memory_order_relaxed);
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
        job.left.store(helpers, std::memory_order_relaxed);
        std::unique_lock<std::mutex> lock(pool.mutex, std::defer_lock);
        Acquire(lock);
        pool.jobs.push_back(&job);
        pool.open.fetch_add(helpers, std::memory_order_relaxed);
        const int32_t wake = ToWake(pool, helpers, 2);
        lock.unlock();
        if (job.round_robin)
            pool.wake.notify_all();  // a worker that had a share already passes its wake-up on to no one
        else
            for (int32_t i = 0; i < wake; ++i) pool.wake.notify_one();
        t_in_loop = true;
        Work(job, 0);
        t_in_loop = false;
        Acquire(lock);
        if (!job.round_robin) {
            // Helpers that have not arrived are not needed any more.
            pool.busy.fetch_sub(job.tickets, std::memory_order_relaxed);
            pool.open.fetch_sub(job.tickets, std::memory_order_relaxed);
            job.left.fetch_sub(job.tickets, std::memory_order_relaxed);
            job.tickets = 0;
        }
        if (job.tickets > 0 || job.active > 0) {
            // The helpers still on it finish their last ranges about now:
            // wait for them awake for a moment before sleeping.
            lock.unlock();
            StayAwake(kKeepCore, [&] { return job.left.load(std::memory_order_relaxed) == 0; });
            Acquire(lock);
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
