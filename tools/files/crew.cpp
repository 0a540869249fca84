#include "crew.h"

#include "pixvane.h"

#include <algorithm>
#include <exception>

namespace px::files {

namespace {

// Helpers of every crew at once, held within the library's thread count
// less the callers' own: callers on many threads share what is free, as
// the library's own calls do, instead of each starting a full crew.
std::atomic<int> helpers_in_use{0};

int TakeHelpers(int wanted) {
    const int most = std::max(0, static_cast<int>(PixvaneGetThreadCount()) - 1);
    int in_use = helpers_in_use.load();
    for (;;) {
        const int take = std::clamp(most - in_use, 0, std::max(wanted, 0));
        if (take == 0 || helpers_in_use.compare_exchange_weak(in_use, in_use + take)) return take;
    }
}

}  // namespace

Crew::Crew(int threads) {
    taken_ = TakeHelpers(threads - 1);
    try {
        helpers_.reserve(static_cast<size_t>(taken_));
        for (int i = 0; i < taken_; ++i) helpers_.emplace_back([this] { Help(); });
    } catch (const std::exception &) {
        // No thread (or no memory for one): fewer helpers.
    }
}

Crew::~Crew() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : helpers_) t.join();
    helpers_in_use -= taken_;
}

void Crew::TakeTasks() {
    for (int i; (i = next_.fetch_add(1)) < count_;) fn_(task_, i);
}

void Crew::Help() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [&] { return quit_ || round_ != seen; });
            if (quit_) return;
            seen = round_;
        }
        TakeTasks();
        std::lock_guard<std::mutex> hold(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

void Crew::RunErased(int count, Erased fn, const void *task, Erased own_fn, const void *own) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        fn_ = fn;
        task_ = task;
        count_ = count;
        next_ = 0;
        busy_ = static_cast<int>(helpers_.size());
        ++round_;
    }
    wake_.notify_all();
    if (own_fn) own_fn(own, 0);
    TakeTasks();
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait(hold, [&] { return busy_ == 0; });
}

}  // namespace px::files
