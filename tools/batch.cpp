/*
 * Turns the inputs and one output word into a list of jobs, then previews or runs them. PlanJobs
 * gathers the files, through Walk for folders, and gives each an output name; in folder mode
 * CheckCollisions then marks clashes. A job that cannot run stays in the list with `problem` set,
 * so it is reported and counted like the rest. RunBatch shares the list between worker threads by
 * an atomic index, and each job passes through RunJobSafely to RunJob, which finds the place,
 * reads, transforms and writes. The workers share one Reporter, whose mutex guards the counters
 * and the bar.
 */
#include "batch.h"

#include "output_file.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <thread>

#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

bool IsFolder(const std::string &path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// An output word that can only name one file.
bool NamesOneFile(const std::string &output) {
    if (output == "-") return true;
    if (output.back() == '/') return false;
    std::error_code ec;
    const fs::file_status s = fs::status(output, ec);
    // What exists decides before the name does: a folder called `x.png` gives false, a FIFO gives
    // true. Only a path that does not exist yet is judged by its extension.
    if (fs::exists(s)) return !fs::is_directory(s);
    return FormatFromName(output) != Format::Unknown;
}

// The output's name in a folder: the input's own when the format stays (its
// extension spelled as it was), else its stem with the format's extension.
std::string OutputName(const fs::path &input, Format format) {
    if (FormatFromName(input.filename().string()) == format) return input.filename().string();
    const fs::path stem = input.stem();
    // Only the last extension goes: `scan.v2.bmp` keeps `scan.v2` before the new one.
    return (stem.empty() ? input.filename() : stem).string() + FormatExtension(format);
}

struct Found {
    fs::path file, relative;  // relative: its place under the folder given, mirrored in the output
};

// A file's identity, to tell when two names are one file.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    // Device first, then inode, as an inode number is unique only within its device.
    // CheckCollisions takes two ids for equal when neither is less.
    bool operator<(const FileId &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// stat follows links, so a link and its target get the same id. False leaves `id` untouched and
// means there is nothing to compare: a path that does not exist yet, or `-`, even if a file has
// that name.
bool Identify(const std::string &path, FileId *id) {
    struct stat s;
    if (path == "-" || stat(path.c_str(), &s) != 0) return false;
    id->dev = s.st_dev;
    id->ino = s.st_ino;
    return true;
}

struct WalkState {
    bool recursive = false;
    fs::path output;
    std::set<FileId> folders;  // walked already: a link back up is not walked again
};

// The pictures of a folder (by their names), sorted; subfolders only with
// `recursive`, and never the output folder. What is left out is named.
void Walk(const fs::path &root, const fs::path &relative, WalkState &state, std::vector<Found> *found,
          std::vector<Skipped> *skipped) {
    FileId self;
    // insert says whether the id is new, so the check and the mark are one step. Two links to one
    // folder count as well: the first in sorted order is walked, the second is skipped.
    if (Identify((root / relative).string(), &self) && !state.folders.insert(self).second) {
        skipped->push_back({(root / relative).string(), "a folder walked already (a link loop)"});
        return;
    }
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    // An error midway drops the entries already read: the folder is reported as skipped as a
    // whole, not taken in part.
    for (fs::directory_iterator it(root / relative, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) {
        skipped->push_back({(root / relative).string(), std::string("cannot read the folder: ") + ec.message()});
        return;
    }
    // Directory order depends on the file system; sorting also settles which of two clashing jobs
    // comes first and keeps its output.
    std::sort(entries.begin(), entries.end());
    for (const auto &e : entries) {
        const fs::path rel = relative / e.path().filename();
        std::error_code type_ec;
        // Links are followed, as for a file named on the command line.
        const fs::file_status status = e.status(type_ec);
        // When the status cannot be had, as for a link to nothing, the entry is neither a folder
        // nor a regular file and ends up as `not a regular file`.
        if (fs::is_directory(status)) {
            std::error_code same_ec;
            // Compared by identity, not spelling, and before the recursive test, so the output
            // folder is passed over without a line in `skipped`. An output that does not exist yet
            // matches nothing.
            if (fs::equivalent(e.path(), state.output, same_ec)) continue;  // our own results
            if (state.recursive)
                Walk(root, rel, state, found, skipped);
            else
                skipped->push_back({e.path().string(), "a folder (--recursive takes subfolders)"});
        } else if (!fs::is_regular_file(status)) {
            skipped->push_back({e.path().string(), "not a regular file"});
        } else if (FormatFromName(e.path().filename().string()) == Format::Unknown) {
            skipped->push_back({e.path().string(), "not a picture by its name"});
        } else {
            found->push_back({e.path(), rel});
        }
    }
}

// Problems between jobs: an output that is another job's input, the job's
// own input without --overwrite, or the output of an earlier job.
void CheckCollisions(std::vector<Job> *jobs, bool overwrite) {
    std::map<FileId, std::string> inputs;
    for (const Job &job : *jobs) {
        FileId id;
        if (Identify(job.input, &id)) inputs.emplace(id, job.input);
    }
    for (Job &job : *jobs) {
        if (!job.problem.empty()) continue;
        FileId out, in;
        if (!Identify(job.output, &out)) continue;
        const auto it = inputs.find(out);
        if (it == inputs.end()) continue;
        // Neither id being less means the same file. `--overwrite` lets a job replace its own
        // input only: another job's input may not have been read yet when this one writes.
        if (Identify(job.input, &in) && !(in < out) && !(out < in)) {
            if (!overwrite) job.problem = "the output would replace the input (use --overwrite)";
        } else {
            job.problem = "its output " + job.output + " is the input " + it->second +
                          " of this run, which is never replaced";
        }
    }
    std::map<std::string, std::string> taken;  // output, as the file system resolves it -> input
    for (Job &job : *jobs) {
        if (!job.problem.empty() || job.output.empty()) continue;
        std::error_code ec;
        // An output that does not exist yet has no id, so resolved paths are compared: `out/a.png`
        // and `out/./a.png` share a key. With PNG forced, `a.jpg` and `a.bmp` both lead to
        // `a.png`; the first job keeps it, the second gets the problem.
        const std::string key = fs::weakly_canonical(job.output, ec).string();
        const auto clash = taken.find(ec ? job.output : key);
        if (clash != taken.end())
            job.problem = "its output " + job.output + " would also be that of " + clash->second;
        else
            taken.emplace(ec ? job.output : key, job.input);
    }
}

// Serialises stderr between the workers and keeps the bar on its own line.
class Reporter {
public:
    Reporter(size_t total, bool bar) : total_(total), bar_(bar), start_(std::chrono::steady_clock::now()) {}
    // Messages go into `*lines` instead of stderr (one job run for a caller).
    void CaptureInto(std::string *lines) { capture_ = lines; }

    void Started(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = name;
        Draw();
    }
    void Error(const std::string &line) {
        if (Interrupted()) return;  // the interrupt's own line says it
        std::lock_guard<std::mutex> lock(mutex_);
        if (capture_) {
            *capture_ += (capture_->empty() ? "" : "\n") + line;
            return;
        }
        Clear();
        std::fprintf(stderr, "pixvane: %s\n", line.c_str());
        Draw();
    }
    void Done(bool ok, uint64_t pixels) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A failed job counts as done too, so the bar still reaches its end and Summary can
        // subtract failed_ from done_. A job that fails after reading still adds its pixels.
        ++done_;
        failed_ += !ok;
        pixels_ += pixels;
        Draw();
    }
    // The summary: counts, what was skipped, megapixels and time.
    void Summary(const std::vector<Skipped> &skipped, bool interrupted) {
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
        std::string line = interrupted ? "pixvane: interrupted: " : "pixvane: ";
        const size_t good = done_ - failed_;
        line += std::to_string(good) + (good == 1 ? " file done" : " files done");
        if (failed_) line += ", " + std::to_string(failed_) + " failed";
        if (interrupted) line += ", " + std::to_string(total_ - done_) + " not done";
        if (!skipped.empty()) {
            constexpr size_t kNamed = 10;
            line += ", " + std::to_string(skipped.size()) + " skipped (";
            for (size_t i = 0; i < skipped.size() && i < kNamed; ++i)
                line += (i ? ", " : "") + skipped[i].path + ": " + skipped[i].why;
            if (skipped.size() > kNamed) line += ", and " + std::to_string(skipped.size() - kNamed) + " more";
            line += ")";
        }
        char tail[96];
        std::snprintf(tail, sizeof tail, ", %.1f megapixels, %.2f s\n", static_cast<double>(pixels_) / 1e6,
                      Seconds());
        std::fputs((line + tail).c_str(), stderr);
        std::fflush(stderr);
    }
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
        std::fflush(stderr);
    }

private:
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    void Clear() {
        // Clear and Draw expect the caller to hold mutex_ and do not lock it themselves, as one
        // thread cannot take a std::mutex twice.
        if (bar_) std::fputs("\r\033[K", stderr);
    }
    // [#####.........]  35% 70/200, 12.5 files/s, 10 s left  holiday/IMG_0071.JPG
    void Draw() {
        if (!bar_) return;
        constexpr size_t kWidth = 20;
        const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
        const double seconds = Seconds(), rate = seconds > 0 ? done_ / seconds : 0;
        char text[160];
        int n = std::snprintf(text, sizeof text, "\r[%s%s] %3zu%% %zu/%zu", std::string(filled, '#').c_str(),
                              std::string(kWidth - filled, '.').c_str(), total_ ? done_ * 100 / total_ : 100,
                              done_, total_);
        // 70 of 200 files in 5.6 s make 12.5 a second, so the 130 left take 10.4 s, shown as 10.
        // snprintf returns the length it wanted, so `n` is checked against the buffer before it
        // serves as an offset.
        if (done_ > 0 && n > 0 && static_cast<size_t>(n) < sizeof text)
            n += std::snprintf(text + n, sizeof text - n, ", %.1f files/s, %.0f s left", rate,
                               (total_ - done_) / rate);
        std::string line(text);
        // The current file, cut to what is left of the terminal's width.
        winsize ws{};
        const size_t columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
        const size_t used = line.size() - 1 + 2;
        if (!current_.empty() && used + 8 < columns) {
            // One column stays free so that the line does not wrap, since Clear erases a single
            // line. With 80 columns and 50 used, room is 29: a name of 40 bytes becomes `...` and
            // its last 26. The test above ensures a room of at least 8.
            const size_t room = columns - used - 1;
            line += "  " + (current_.size() <= room ? current_ : "..." + current_.substr(current_.size() - room + 3));
        }
        std::fputs(("\r\033[K" + line.substr(1)).c_str(), stderr);
        std::fflush(stderr);
    }

    // Guards the counters, current_ and the order of writes to stderr. CaptureInto does not take
    // it, so it must be called before any worker starts.
    std::mutex mutex_;
    size_t total_, done_ = 0, failed_ = 0;
    uint64_t pixels_ = 0;
    bool bar_;
    std::chrono::steady_clock::time_point start_;
    std::string current_;
    std::string *capture_ = nullptr;
};

std::string Dimensions(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// The output format's limits, checked before the steps do their work.
bool FitsFormat(const std::vector<Step> &steps, const Picture &picture, Format format, std::string *error) {
    const PipelineSizes s = SizeThrough(steps, picture.width(), picture.height());
    const SizeLimit limit = MaxSize(format);
    // A negative side from SizeThrough skips this check and leaves the verdict to RunPipeline.
    // Otherwise both sides must fit, each against its own limit.
    if (s.width < 0 || s.height < 0 || (s.width <= limit.width && s.height <= limit.height)) return true;
    *error = "the result would be " + Dimensions(s.width, s.height) + " pixels; " + FormatName(format) +
             " holds at most " + Dimensions(limit.width, limit.height);
    return false;
}

bool RunJob(const Job &job, const BatchOptions &options, Reporter &report, uint64_t *pixels) {
    if (!job.problem.empty()) {
        report.Error(job.input + ": " + job.problem);
        return false;
    }
    report.Started(job.input);
    std::string error;
    OutputPlace place;
    // Refuse before any work what would be refused at the end.
    if (!FindOutputPlace(job.output, &place, &error)) {
        report.Error(job.output + ": " + error);
        return false;
    }
    if (!options.overwrite && place.kind == OutputPlace::Kind::Regular) {
        report.Error(job.output + ": already exists (use --overwrite to replace it)");
        return false;
    }
    Picture picture;
    Metadata metadata;
    Format read_as = Format::Unknown;
    if (!ReadImage(job.input, &picture, &metadata, &read_as, options.read, &error)) {
        report.Error(job.input + ": " + error);
        return false;
    }
    *pixels = picture.pixels();
    // A format set by the plan wins; without one the picture keeps the format it was read in, or
    // becomes PNG if that cannot be written. Hence this can be settled only after reading.
    const Format format = job.format != Format::Unknown ? job.format : CanWrite(read_as) ? read_as : Format::Png;
    if (!FitsFormat(*options.steps, picture, format, &error) || !RunPipeline(*options.steps, picture, &error)) {
        report.Error(job.input + ": " + error);
        return false;
    }
    std::error_code ec;
    const fs::path parent = fs::path(place.path).parent_path();
    // create_directories also gives false when the folder is there already, for instance because
    // another worker made it since the test. Only `ec` tells that from a failure.
    if (place.kind == OutputPlace::Kind::New && !parent.empty() && !fs::is_directory(parent, ec) &&
        !fs::create_directories(parent, ec) && ec) {
        report.Error(job.output + ": cannot create folder " + parent.string() + ": " + ec.message());
        return false;
    }
    if (!WriteOutput(picture, &metadata, job.output, format, options.write, options.overwrite, &error,
                     options.wait_for_reader)) {
        report.Error(job.output + ": " + error);
        return false;
    }
    return true;
}

// Any exception in a job (above all std::bad_alloc) is that job's error.
bool RunJobSafely(const Job &job, const BatchOptions &options, Reporter &report, uint64_t *pixels) {
    const char *why = nullptr;
    try {
        bool ok = false;
        RunOnFreshThread([&] {
            try {
                // An exception that left the thread's function would end the whole program, so it
                // is caught in here. `ok` and `why` can be plain locals because the thread is
                // joined before they are read.
                ok = RunJob(job, options, report, pixels);
            } catch (const std::bad_alloc &) {
                why = "out of memory";
            } catch (const std::exception &e) {
                // Reported here, while `e` still exists; the word `failed` then keeps the code at
                // the end from printing a second line.
                why = "failed";
                report.Error(job.input + ": " + e.what());
            }
        });
        if (!why) return ok;
    } catch (const std::exception &) {
        why = "cannot start a thread for it (out of memory or threads)";
    }
    if (std::string(why) != "failed") report.Error(job.input + ": " + why);
    return false;
}

// Reads a key, a number and a unit at a time, and stops at the first line that breaks this
// pattern. Without MemAvailable, the free pages reported by sysconf serve instead, and failing
// that 4 GiB.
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

// Messages are appended to `*message`, after any text it holds. An interrupted job can return
// false without a message, since Error then stays silent.
bool RunOneJob(const Job &job, const BatchOptions &options, std::string *message) {
    Reporter report(1, false);
    report.CaptureInto(message);
    uint64_t pixels = 0;
    return RunJobSafely(job, options, report, &pixels);
}

bool PlanJobs(const std::vector<std::string> &inputs, const std::string &output, const PlanOptions &options,
              Plan *plan, std::string *error) {
    bool any_folder = false;
    for (const auto &in : inputs) any_folder = any_folder || (in != "-" && IsFolder(in));
    const bool stdin_input = std::find(inputs.begin(), inputs.end(), "-") != inputs.end();
    if (stdin_input && inputs.size() > 1) {
        *error = "standard input (-) can only be the one input";
        return false;
    }
    if (stdin_input && isatty(STDIN_FILENO)) {
        *error = "standard input (-) is a terminal: pipe a picture in";
        return false;
    }
    const bool many = inputs.size() > 1 || any_folder;
    if (many && NamesOneFile(output)) {
        *error = "-o " + output + " names one file, but there are several inputs (give -o FOLDER/)";
        return false;
    }
    // Needs at least one input and a non-empty output. A new name `out` is a folder for several
    // inputs, but for a single file it is a file name, and then needs a forced format unless it
    // can be written into directly.
    plan->to_folder = many || (output != "-" && (IsFolder(output) || output.back() == '/'));
    if (!plan->to_folder) {
        Job job;
        job.input = inputs[0];
        job.output = output;
        job.format = options.forced != Format::Unknown ? options.forced : FormatFromName(output);
        OutputPlace place;
        std::string ignored;
        const bool direct = FindOutputPlace(output, &place, &ignored) && place.Direct();
        // An unknown format is let through only for a direct place; RunJob then chooses by the
        // format it read.
        if (job.format == Format::Unknown && !direct) {
            *error = "cannot tell the output format from '" + output +
                     "' (name it .png, .jpg, .bmp, .webp or .tif, or give --format)";
            return false;
        }
        if (!CanWrite(job.format) && job.format != Format::Unknown) {
            *error = "-o " + output + ": " + FormatName(job.format) + " files can be read but not written";
            return false;
        }
        if (SameFile(job.input, job.output) && !options.overwrite)
            job.problem = "the output would replace the input (use --overwrite)";
        plan->jobs.push_back(job);
        return true;
    }
    if (stdin_input) {
        *error = "standard input (-) needs -o FILE or -o -";
        return false;
    }
    for (const auto &in : inputs) {
        std::vector<Found> files;
        if (IsFolder(in)) {
            const size_t before = plan->skipped.size();
            // A new state for each input: a folder given twice is walked twice, and
            // CheckCollisions then refuses the second set of outputs.
            WalkState state;
            state.recursive = options.recursive;
            state.output = output;
            Walk(in, "", state, &files, &plan->skipped);
            if (files.empty()) {
                Job job;
                job.input = in;
                job.problem = plan->skipped.size() > before ? "no pictures in this folder, only what is skipped"
                                                            : "no pictures in this folder";
                plan->jobs.push_back(job);
            }
        } else {
            // A file given by name loses its folders: `a/b/c.png` goes to `c.png` in the output
            // folder, while Walk's finds keep their subfolders.
            files.push_back({in, fs::path(in).filename()});
        }
        for (const auto &file : files) {
            Job job;
            job.input = file.file.string();
            const Format own = FormatFromName(job.input);
            job.format = options.forced != Format::Unknown ? options.forced : CanWrite(own) ? own : Format::Png;
            const fs::path name = file.relative.parent_path() / OutputName(file.file, job.format);
            job.output = (output.back() == '/' ? output + name.string() : (fs::path(output) / name).string());
            plan->jobs.push_back(job);
        }
    }
    CheckCollisions(&plan->jobs, options.overwrite);
    return true;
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
        const PipelineSizes s = SizeThrough(steps, w, h);
        largest = std::max({largest, w * h, s.largest_pixels});
    }
    // At least 1, so that the division below works when no size could be peeked.
    const int64_t per_job = std::max<int64_t>(largest * 4 * 4, 1);
    // The largest picture sets the share, as several of that size may be in work at once. At 4000
    // x 3000 pixels a job is reckoned at 192,000,000 bytes; half of 4 GiB holds 11 of those, so 16
    // cores get 11 workers. A result of 0 is raised to 1.
    const int64_t fit = AvailableMemory() / 2 / per_job;
    return static_cast<unsigned>(std::clamp<int64_t>(fit, 1, n));
}

size_t DryRun(const Plan &plan, bool overwrite) {
    size_t failing = 0;
    for (const Job &job : plan.jobs) {
        if (!job.problem.empty()) {
            std::printf("%s: %s\n", job.input.c_str(), job.problem.c_str());
            ++failing;
            continue;
        }
        OutputPlace place;
        std::string error;
        const char *note = "";
        if (!FindOutputPlace(job.output, &place, &error)) {
            note = " (cannot be written)";
        } else if (place.kind == OutputPlace::Kind::Regular) {
            note = overwrite ? " (replaces it)" : " (already exists: needs --overwrite)";
            failing += !overwrite;
        }
        std::printf("%s -> %s%s\n", job.input.c_str(), job.output.c_str(), note);
    }
    for (const Skipped &s : plan.skipped) std::printf("%s: skipped (%s)\n", s.path.c_str(), s.why.c_str());
    std::fflush(stdout);
    return failing;
}

size_t RunBatch(const Plan &plan, const BatchOptions &options) {
    const std::vector<Job> &jobs = plan.jobs;
    Reporter report(jobs.size(), options.progress && jobs.size() > 1);
    const bool summary = !options.quiet && (options.summary || !plan.skipped.empty());
    // The callback refers to `report` and `plan`, so it must be taken back before this function
    // returns.
    SetInterruptReport([&] { report.Summary(plan.skipped, true); });
    unsigned workers = options.jobs ? options.jobs : DefaultJobCount(jobs, *options.steps);
    workers = static_cast<unsigned>(std::clamp<size_t>(workers, 1, std::max<size_t>(1, jobs.size())));
    std::atomic<size_t> next{0}, failed{0};
    auto work = [&] {
        // fetch_add hands each index to one worker only. Jobs start in list order but may finish
        // in another; a worker stops when its index is past the end.
        for (size_t i; (i = next.fetch_add(1)) < jobs.size();) {
            uint64_t n = 0;
            const bool ok = RunJobSafely(jobs[i], options, report, &n);
            if (!ok) ++failed;
            report.Done(ok, n);
        }
    };
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread is a worker too, so the jobs get done even if no
    // thread can be started.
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
