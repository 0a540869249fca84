/*
 * Carries one picture job from input file to output file and turns whatever goes wrong into a
 * reported line and a JobResult. RunOneJob wraps RunJob for a caller who wants the lines as a
 * string; RunJob starts a fresh thread, and RunJobHere does the work there. That work settles the
 * output place first, then reads, checks the result's size, runs the steps frame by frame and
 * writes. Exceptions are caught on the thread that raised them, since one leaving a std::thread's
 * function ends the program.
 */
#include "job.h"

#include "formats.h"
#include "read_steps.h"
#include "shown.h"

#include <filesystem>
#include <new>
#include <thread>

namespace px::files { using namespace px::steps;

namespace fs = std::filesystem;

namespace {

std::string Dimensions(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// The output format's limits, checked before the steps do their work.
bool FitsFormat(const std::vector<Step> &steps, const Picture &picture, Format format, std::string *error) {
    const PipelineSizes s = SizeThrough(steps, picture.width(), picture.height());
    const SizeLimit limit = MaxSize(format);
    // A negative side passes as fitting, so the steps still run and their own error is the one
    // reported.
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
        // The budget is divided by the frame count instead of the charge being multiplied, which
        // could overflow. With a budget of 100 and 3 frames, each frame may be charged at most 33.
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
                // Only a flag crosses the thread's end; the exception is thrown again below on the
                // job's thread, where RunJob catches it.
                out_of_memory = true;
            }
        };
        if (i == 0)
            run();  // the job's own thread is fresh already
        else
            RunOnFreshThread(run);
        if (out_of_memory) throw std::bad_alloc();
        if (!ok) {
            // Counted from one: a failure at i = 2 of 12 frames reads "frame 3 of 12: ...".
            if (n > 1) *error = "frame " + std::to_string(i + 1) + " of " + std::to_string(n) + ": " + *error;
            return false;
        }
        // Frame 0 has been through the steps by now, so the comparison is between results, not
        // inputs.
        if (a.frames[i].width() != a.frames[0].width() || a.frames[i].height() != a.frames[0].height()) {
            *error = "the steps gave frames of different sizes";
            return false;
        }
    }
    return true;
}

JobResult RunJobHere(const Job &job, const JobOptions &options, JobReport &report, uint64_t *pixels) {
    if (!job.problem.empty()) {
        report.Error(job.input + ": " + job.problem);
        return JobResult::Failed;
    }
    report.Started(job.input);
    // Returning here leaves `*pixels` untouched, as does every return before the read succeeds, so
    // the caller must set it beforehand.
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
    // A reduction the caller set is kept; otherwise the steps may adjust `read`, a copy, so the
    // shared options stay as they were.
    if (!read.reduction) ReadForSteps(*options.steps, &read);
    if (!ReadAnimation(job.input, &animation, &metadata, &read_as, read, &error)) {
        report.Error(job.input + ": " + error);
        return JobResult::Failed;
    }
    const std::vector<Step> steps = StepsAfterRead(*options.steps, metadata);
    // The pixels decoded, which a first step run on the rows never held.
    *pixels = metadata.first_step_run ? static_cast<uint64_t>(ReducedSide(metadata.full_width, metadata.reduction) *
                                                              ReducedSide(metadata.full_height, metadata.reduction))
                                      : animation.frames[0].pixels() * animation.frames.size();
    // The job's own format wins, then the input's if it can be written, then PNG.
    const Format format = job.format != Format::Unknown ? job.format : CanWrite(read_as) ? read_as : Format::Png;
    std::string frames_note;
    if (animation.frames.size() > 1 && !HoldsFrames(format)) {
        frames_note = "note: kept the first of " + std::to_string(animation.frames.size()) + " frames (" +
                      FormatName(format) + " holds one)";
        // Frames and durations are cut together to stay paired, and before the steps, so no work
        // goes into dropped frames.
        animation.frames.resize(1);
        animation.durations_ms.resize(1);
    }
    if (!FitsFormat(steps, animation.frames[0], format, &error) ||
        !RunOnFrames(steps, animation, options.read.max_pixels, &error)) {
        report.Error(job.input + ": " + error);
        return JobResult::Failed;
    }
    // Judged by the full list, since the read may already have run the first step.
    metadata.changed = !options.steps->empty();
    std::error_code ec;
    const fs::path parent = fs::path(place.path).parent_path();
    // create_directories also returns false when the folder already exists, for instance made
    // meanwhile by another job; only a set `ec` is a failure.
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
        // Something may have appeared at the output since PlaceOutput looked. The case is told by
        // the error's text, so nothing may be added to it before this comparison.
        return error == kOutputExists ? JobResult::Exists : JobResult::Failed;
    }
    return JobResult::Done;
}

// A caller's job: its lines collected, as the command would show them.
class Captured final : public JobReport {
public:
    explicit Captured(std::string *lines) : lines_(lines) {}
    void Started(const std::string &) override {}
    void Error(const std::string &line) override {
        if (Interrupted()) return;  // the interrupt's own line says it
        *lines_ += (lines_->empty() ? "" : "\n") + Shown(line);
    }

private:
    std::string *lines_;
};

}  // namespace

JobResult RunJob(const Job &job, const JobOptions &options, JobReport &report, uint64_t *pixels,
                 BlockStore *store) {
    const char *why = nullptr;
    try {
        JobResult result = JobResult::Failed;
        RunOnFreshThread([&] {
            // Declared outside the call, so it outlives the pictures RunJobHere holds.
            const BlockStore::Scope reuse(store);
            try {
                result = RunJobHere(job, options, report, pixels);
            } catch (const std::bad_alloc &) {
                // Reported only after the thread has ended, when the job's memory has been given
                // back.
                why = "out of memory";
            } catch (const std::exception &e) {
                why = "failed";
                report.Error(job.input + ": " + e.what());
            }
        });
        if (!why) return result;
    } catch (const std::exception &) {
        // Reached when the thread itself could not be started, so the job never ran.
        why = "cannot start a thread for it (out of memory or threads)";
    }
    // "failed" has already been reported with the exception's own text; the other reasons have
    // not.
    if (std::string(why) != "failed") report.Error(job.input + ": " + why);
    return JobResult::Failed;
}

void RunOnFreshThread(const std::function<void()> &work) {
    // Joining before returning lets `work` capture the caller's locals by reference.
    std::thread t(work);
    t.join();
}

JobResult RunOneJob(const Job &job, const JobOptions &options, std::string *message) {
    // Lines are appended to `message`, which is not cleared first; notes land there even when the
    // job is Done.
    Captured report(message);
    uint64_t pixels = 0;
    return RunJob(job, options, report, &pixels);
}
}  // namespace px::files
