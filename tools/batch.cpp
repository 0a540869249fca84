#include "batch.h"

#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include <dirent.h>

namespace {

std::string BaseName(const std::string &path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    const size_t slash = p.find_last_of('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string Stem(const std::string &path) {
    const std::string base = BaseName(path);
    const size_t dot = base.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? base : base.substr(0, dot);
}

std::string JoinPath(const std::string &folder, const std::string &name) {
    return !folder.empty() && folder.back() == '/' ? folder + name : folder + "/" + name;
}

// The image files of a folder (by extension, not recursing), sorted.
std::vector<std::string> ListFolder(const std::string &folder) {
    std::vector<std::string> files;
    if (DIR *d = opendir(folder.c_str())) {
        while (const dirent *e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.empty() || name[0] == '.') continue;
            const std::string path = JoinPath(folder, name);
            if (FormatFromName(name) != Format::Unknown && !IsDirectory(path)) files.push_back(path);
        }
        closedir(d);
    }
    std::sort(files.begin(), files.end());
    return files;
}

// Serialises stderr between the workers and keeps the bar on its own line.
class Reporter {
public:
    Reporter(size_t total, bool bar) : total_(total), bar_(bar) {}

    void Error(const std::string &line) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (bar_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "pixvane: %s\n", line.c_str());
        Draw();
    }
    void Done() {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        Draw();
    }
    void Finish() {
        if (bar_) std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
    }

private:
    void Draw() {
        if (!bar_) return;
        constexpr size_t kWidth = 30;
        const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
        std::fprintf(stderr, "\r[%s%s] %zu/%zu files", std::string(filled, '#').c_str(),
                     std::string(kWidth - filled, '.').c_str(), done_, total_);
        std::fflush(stderr);
    }

    std::mutex mutex_;
    size_t total_, done_ = 0;
    bool bar_;
};

bool RunJob(const Job &job, const BatchOptions &options, Reporter &report, uint64_t *pixels) {
    if (!job.problem.empty()) {
        report.Error(job.input + ": " + job.problem);
        return false;
    }
    std::string error;
    // Refuse before any work what would be refused at the end.
    if (!options.overwrite && PathExists(job.output)) {
        report.Error(job.output + ": already exists (use --overwrite to replace it)");
        return false;
    }
    Picture picture;
    if (!ReadImage(job.input, &picture, nullptr, &error)) {
        report.Error(job.input + ": " + error);
        return false;
    }
    *pixels = picture.pixels();
    if (!RunPipeline(*options.steps, picture, &error)) {
        report.Error(job.input + ": " + error);
        return false;
    }
    if (!WriteAtomically(picture, job.output, job.format, options.write, options.overwrite, &error)) {
        report.Error(job.output + ": " + error);
        return false;
    }
    return true;
}

}  // namespace

void RunOnFreshThread(const std::function<void()> &work) {
    std::thread t(work);
    t.join();
}

bool PlanJobs(const std::vector<std::string> &inputs, const std::string &output, Format forced, bool overwrite,
              std::vector<Job> *jobs, std::string *error) {
    bool any_folder = false;
    for (const auto &in : inputs) any_folder = any_folder || IsDirectory(in);
    const bool to_folder = inputs.size() > 1 || any_folder || IsDirectory(output) || output.back() == '/';
    if (!to_folder) {
        Job job;
        job.input = inputs[0];
        job.output = output;
        job.format = forced != Format::Unknown ? forced : FormatFromName(output);
        if (!CanWrite(job.format)) {
            *error =
                "cannot tell the output format from '" + output + "' (name it .png, .jpg or .bmp, or give --format)";
            return false;
        }
        if (SameFile(job.input, job.output) && !overwrite)
            job.problem = "the output would replace the input (use --overwrite)";
        jobs->push_back(job);
        return true;
    }
    if (!MakeDirectories(output, error)) return false;
    std::map<std::string, std::string> taken;  // output -> input
    for (const auto &in : inputs) {
        std::vector<std::string> files;
        if (IsDirectory(in)) {
            files = ListFolder(in);
            if (files.empty()) {
                Job job;
                job.input = in;
                job.problem = "no .png, .jpg or .bmp files in this folder";
                jobs->push_back(job);
            }
        } else {
            files.push_back(in);
        }
        for (const auto &file : files) {
            Job job;
            job.input = file;
            const Format own = FormatFromName(file);
            job.format = forced != Format::Unknown ? forced : own != Format::Unknown ? own : Format::Png;
            job.output = JoinPath(output, Stem(file) + FormatExtension(job.format));
            const auto clash = taken.find(job.output);
            if (clash != taken.end())
                job.problem = "its output " + job.output + " would also be that of " + clash->second;
            else if (SameFile(job.input, job.output) && !overwrite)
                job.problem = "the output would replace the input (use --overwrite)";
            taken.emplace(job.output, file);
            jobs->push_back(job);
        }
    }
    return true;
}

size_t RunBatch(const std::vector<Job> &jobs, const BatchOptions &options) {
    const auto start = std::chrono::steady_clock::now();
    Reporter report(jobs.size(), options.progress && jobs.size() > 1);
    unsigned workers = options.jobs ? options.jobs : std::max(1u, std::thread::hardware_concurrency());
    workers = static_cast<unsigned>(std::min<size_t>(workers, jobs.size()));
    std::atomic<size_t> next{0}, failed{0};
    std::atomic<uint64_t> pixels{0};
    auto work = [&] {
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            uint64_t n = 0;
            bool ok = false;
            RunOnFreshThread([&] { ok = RunJob(jobs[i], options, report, &n); });
            pixels += n;
            if (!ok) ++failed;
            report.Done();
        }
    };
    std::vector<std::thread> pool;
    for (unsigned w = 1; w < workers; ++w) pool.emplace_back(work);
    work();
    for (auto &t : pool) t.join();
    report.Finish();
    if (options.summary) {
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const size_t bad = failed.load();
        std::fprintf(stderr, "pixvane: %zu file%s done", jobs.size() - bad, jobs.size() - bad == 1 ? "" : "s");
        if (bad) std::fprintf(stderr, ", %zu failed", bad);
        std::fprintf(stderr, ", %.1f megapixels, %.2f s\n", static_cast<double>(pixels.load()) / 1e6, seconds);
    }
    return failed.load();
}
