/*
 * Runs or previews a finished plan. RunBatch settles the number of workers first, by cores, jobs
 * and memory, because the decoding threads each picture may use depend on it. The workers then
 * draw jobs from one atomic index, each with a block store of its own, and report through a shared
 * BatchReporter. DryRun walks the same list, asks PlaceOutput about each output and prints the
 * verdict.
 */
#include "batch.h"

#include "pixvane.h"
#include "progress.h"
#include "shown.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <new>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace px::cli { using namespace px::steps; using namespace px::files;

namespace fs = std::filesystem;

namespace {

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
        // The reduced size replaces the full one for everything below. If an 8000 x 6000 JPEG is
        // read at a factor of 4 as 2000 x 1500, a job is reckoned at 48,000,000 bytes instead of
        // 768,000,000.
        w = ReducedSide(w, f);
        h = ReducedSide(h, f);
        const PipelineSizes s = SizeThrough(steps, w, h);
        largest = std::max({largest, w * h, s.largest_pixels});
    }
    // Sizes past the library's limit are refused, not held.
    const int64_t per_job = std::max<int64_t>(std::min(largest, kLibraryMaxPixels) * 4 * 4, 1);
    // With 4 GiB available, half is shared out: 44 jobs of 48,000,000 bytes fit, but only 2 of
    // 768,000,000. The clamp then keeps the count between 1 and `n`.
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
    // Every core is busy with a file of its own already: one picture's
    // decoding is shared only among what is left.
    JobOptions job_options = options;
    // Must follow the clamp above, which keeps the divisor from being 0. A thread count of 16 with
    // 4 workers gives each picture 4; 4 with 8 workers would give 0 and is raised to 1.
    job_options.read.decode_threads = std::max(1, PixvaneGetThreadCount() / static_cast<int32_t>(workers));
    std::atomic<size_t> next{0}, failed{0};
    auto work = [&] {
        // A worker's files are much the same size: each one's blocks serve
        // the next, which then costs no fresh (mapped and zeroed) memory.
        BlockStore store;
        // The store lives outside this loop, so it lasts for all of the worker's jobs, and needs
        // no lock because no other worker sees it.
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            uint64_t n = 0;
            const bool ok = RunJob(jobs[i], job_options, report, &n, &store) == JobResult::Done;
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

size_t DryRun(const Plan &plan, bool overwrite) {
    OutputRules rules;
    rules.replace = overwrite;
    // True when the plan took the output word as the one file to write, rather than as a folder to
    // make names in.
    rules.named = !plan.to_folder;
    size_t failing = 0;
    for (const Job &job : plan.jobs) {
        if (!job.problem.empty()) {
            std::printf("%s\n", Shown(job.input + ": " + job.problem).c_str());
            ++failing;
            continue;
        }
        OutputPlace place;
        std::string error;
        std::string note;
        switch (PlaceOutput(job.output, rules, &place, &error)) {
            case Placing::Exists:
                note = " (already exists: needs --overwrite)";
                ++failing;
                break;
            case Placing::Failed:
                note = " (cannot be written: " + error + ")";
                ++failing;
                break;
            case Placing::Ok:
                // The later tests overwrite the note of the earlier ones, so a folder has the last
                // word. It is also the one case here that adds to the failures, though PlaceOutput
                // itself raised no objection.
                if (place.kind == OutputPlace::Kind::Regular) note = " (replaces it)";
                if (place.Direct()) note = " (not a regular file: written into as it is)";
                if (place.kind == OutputPlace::Kind::Folder) {
                    note = " (cannot be written: is a folder)";
                    ++failing;
                }
                break;
        }
        std::printf("%s\n", Shown(job.input + " -> " + job.output + note).c_str());
    }
    for (const Skipped &s : plan.skipped) std::printf("%s\n", Shown(s.path + ": skipped (" + s.why + ")").c_str());
    std::fflush(stdout);
    return failing;
}
}  // namespace px::cli
