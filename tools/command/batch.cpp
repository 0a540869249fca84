#include "batch.h"

#include "progress.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string Dimensions(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// The output format's limits, checked before the steps do their work.
bool FitsFormat(const std::vector<Step> &steps, const Picture &picture, Format format, std::string *error) {
    const PipelineSizes s = SizeThrough(steps, picture.width(), picture.height());
    const SizeLimit limit = MaxSize(format);
    if (s.width < 0 || s.height < 0 || (s.width <= limit.width && s.height <= limit.height)) return true;
    *error = "the result would be " + Dimensions(s.width, s.height) + " pixels; " + FormatName(format) +
             " holds at most " + Dimensions(limit.width, limit.height);
    return false;
}

// The steps on every frame, each as on a still of its own: the library's
// random generator starts afresh for each (a fresh thread), so `wind
// --random` lays the same trails on every frame and on every run. The
// frames' total after the steps is bounded as it is when read.
bool RunOnFrames(const std::vector<Step> &steps, Animation &a, int64_t max_pixels, std::string *error) {
    const size_t n = a.frames.size();
    if (n > 1) {
        const PipelineSizes s = SizeThrough(steps, a.frames[0].width(), a.frames[0].height());
        if (s.width > 0 && s.height > 0 &&
            FrameCharge(s.width, s.height, max_pixels) > AnimationPixelBudget(max_pixels) / static_cast<int64_t>(n)) {
            *error = "the steps' result: " + AnimationTooLargeMessage(static_cast<int64_t>(n), s.width, s.height, max_pixels);
            return false;
        }
    }
    for (size_t i = 0; i < n; ++i) {
        bool ok = false;
        bool out_of_memory = false;
        auto run = [&] {
            try {
                ok = RunPipeline(steps, a.frames[i], error, max_pixels);
            } catch (const std::bad_alloc &) {
                out_of_memory = true;
            }
        };
        if (i == 0)
            run();  // the job's own thread is fresh already
        else
            RunOnFreshThread(run);
        if (out_of_memory) throw std::bad_alloc();
        if (!ok) {
            if (n > 1) *error = "frame " + std::to_string(i + 1) + " of " + std::to_string(n) + ": " + *error;
            return false;
        }
        if (a.frames[i].width() != a.frames[0].width() || a.frames[i].height() != a.frames[0].height()) {
            *error = "the steps gave frames of different sizes";
            return false;
        }
    }
    return true;
}

JobResult RunJob(const Job &job, const BatchOptions &options, BatchReporter &report, uint64_t *pixels) {
    if (!job.problem.empty()) {
        report.Error(job.input + ": " + job.problem);
        return JobResult::Failed;
    }
    report.Started(job.input);
    if (FinishEarlierWrite(job.output, options.output)) return JobResult::Done;
    std::string error;
    OutputPlace place;
    // Refuse before any work what would be refused at the end.
    const Placing placing = PlaceOutput(job.output, options.output, &place, &error);
    if (placing != Placing::Ok) {
        report.Error(job.output + ": " + error);
        return placing == Placing::Exists ? JobResult::Exists : JobResult::Failed;
    }
    Animation animation;
    Metadata metadata;
    Format read_as = Format::Unknown;
    ReadOptions read = options.read;
    if (!read.reduction)
        read.reduction = [&options](int64_t w, int64_t h) { return ReadReduction(*options.steps, w, h); };
    if (!ReadAnimation(job.input, &animation, &metadata, &read_as, read, &error)) {
        report.Error(job.input + ": " + error);
        return JobResult::Failed;
    }
    std::vector<Step> after_reduced;
    if (metadata.reduction > 1)
        after_reduced = StepsAfterReducedRead(*options.steps, metadata.full_width, metadata.full_height);
    const std::vector<Step> &steps = metadata.reduction > 1 ? after_reduced : *options.steps;
    *pixels = animation.frames[0].pixels() * animation.frames.size();
    const Format format = job.format != Format::Unknown ? job.format : CanWrite(read_as) ? read_as : Format::Png;
    std::string frames_note;
    if (animation.frames.size() > 1 && !HoldsFrames(format)) {
        frames_note = "note: kept the first of " + std::to_string(animation.frames.size()) + " frames (" +
                      FormatName(format) + " holds one)";
        animation.frames.resize(1);
        animation.durations_ms.resize(1);
    }
    if (!FitsFormat(steps, animation.frames[0], format, &error) ||
        !RunOnFrames(steps, animation, options.read.max_pixels, &error)) {
        report.Error(job.input + ": " + error);
        return JobResult::Failed;
    }
    metadata.changed = !options.steps->empty();
    std::error_code ec;
    const fs::path parent = fs::path(place.path).parent_path();
    if (!options.output.named && place.kind == OutputPlace::Kind::New && !parent.empty() &&
        !fs::is_directory(parent, ec) && !fs::create_directories(parent, ec) && ec) {
        report.Error(job.output + ": cannot create folder " + parent.string() + ": " + ec.message());
        return JobResult::Failed;
    }
    const std::string note = LeftOutNote(&metadata, format, options.write);
    if (!note.empty()) report.Error(job.output + ": " + note);
    if (!frames_note.empty()) report.Error(job.output + ": " + frames_note);
    if (!WriteAnimationOutput(animation, &metadata, job.output, format, options.write, options.output, &error)) {
        report.Error(job.output + ": " + error);
        return error == kOutputExists ? JobResult::Exists : JobResult::Failed;
    }
    return JobResult::Done;
}

// Any exception in a job (above all std::bad_alloc) is that job's error.
// The job's pictures give their blocks to `store` (may be null) and take
// them from it.
JobResult RunJobSafely(const Job &job, const BatchOptions &options, BatchReporter &report, uint64_t *pixels,
                       BlockStore *store) {
    const char *why = nullptr;
    try {
        JobResult result = JobResult::Failed;
        RunOnFreshThread([&] {
            const BlockStore::Scope reuse(store);
            try {
                result = RunJob(job, options, report, pixels);
            } catch (const std::bad_alloc &) {
                why = "out of memory";
            } catch (const std::exception &e) {
                why = "failed";
                report.Error(job.input + ": " + e.what());
            }
        });
        if (!why) return result;
    } catch (const std::exception &) {
        why = "cannot start a thread for it (out of memory or threads)";
    }
    if (std::string(why) != "failed") report.Error(job.input + ": " + why);
    return JobResult::Failed;
}

int64_t AvailableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    int64_t kib = 0;
    std::string unit;
    while (meminfo >> key >> kib >> unit)
        if (key == "MemAvailable:") return kib * 1024;
    const long pages = sysconf(_SC_AVPHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    return pages > 0 && page > 0 ? static_cast<int64_t>(pages) * page : int64_t{1} << 32;
}

}  // namespace

void RunOnFreshThread(const std::function<void()> &work) {
    std::thread t(work);
    t.join();
}

JobResult RunOneJob(const Job &job, const BatchOptions &options, std::string *message) {
    BatchReporter report(1, false);
    report.CaptureInto(message);
    uint64_t pixels = 0;
    return RunJobSafely(job, options, report, &pixels, nullptr);
}

unsigned DefaultJobCount(const std::vector<Job> &jobs, const std::vector<Step> &steps) {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    unsigned n = static_cast<unsigned>(std::min<size_t>(cores, std::max<size_t>(1, jobs.size())));
    if (n <= 1) return 1;
    int64_t largest = 0;
    for (const Job &job : jobs) {
        int64_t w = 0, h = 0;
        Format format = Format::Unknown;
        std::string ignored;
        struct stat st;
        // Only regular files are peeked: a FIFO's bytes would be used up.
        if (!job.problem.empty() || stat(job.input.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
            !PeekImageSize(job.input, &w, &h, &format, &ignored))
            continue;
        // A picture read reduced is held reduced (and the steps' sizes
        // planned from it are near enough for memory).
        const int f = format == Format::Jpeg || format == Format::Webp ? ReadReduction(steps, w, h) : 1;
        w = ReducedSide(w, f);
        h = ReducedSide(h, f);
        const PipelineSizes s = SizeThrough(steps, w, h);
        largest = std::max({largest, w * h, s.largest_pixels});
    }
    // Sizes past the library's limit are refused, not held.
    const int64_t per_job = std::max<int64_t>(std::min(largest, kLibraryMaxPixels) * 4 * 4, 1);
    const int64_t fit = AvailableMemory() / 2 / per_job;
    return static_cast<unsigned>(std::clamp<int64_t>(fit, 1, n));
}

size_t RunBatch(const Plan &plan, const BatchOptions &options) {
    const std::vector<Job> &jobs = plan.jobs;
    BatchReporter report(jobs.size(), options.progress && jobs.size() > 1);
    const bool summary = !options.quiet && (options.summary || !plan.skipped.empty());
    SetInterruptReport([&] { report.Summary(plan.skipped, true); });
    unsigned workers = options.jobs ? options.jobs : DefaultJobCount(jobs, *options.steps);
    workers = static_cast<unsigned>(std::clamp<size_t>(workers, 1, std::max<size_t>(1, jobs.size())));
    std::atomic<size_t> next{0}, failed{0};
    auto work = [&] {
        // A worker's files are much the same size: each one's blocks serve
        // the next, which then costs no fresh (mapped and zeroed) memory.
        BlockStore store;
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            uint64_t n = 0;
            const bool ok = RunJobSafely(jobs[i], options, report, &n, &store) == JobResult::Done;
            if (!ok) ++failed;
            report.Done(ok, n);
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) {
        try {
            pool.emplace_back(work);
        } catch (const std::exception &) {
            break;  // fewer workers, the same work
        }
    }
    work();
    for (auto &t : pool) t.join();
    SetInterruptReport(nullptr);
    if (summary)
        report.Summary(plan.skipped, false);
    else
        report.Finish();
    return failed.load();
}
