/*
 * Turns the inputs and the output word of a command into a list of jobs, each with its input,
 * output and format. PlanJobs first refuses commands that cannot work as a whole, then either
 * plans one file directly or expands folders into files and mirrors their layout under the output
 * folder. Trouble is reported at three levels: false with an error stops the run, a job's problem
 * marks that job alone, and the skipped list names what a folder walk left out. Collisions between
 * jobs are checked last, once every job is known.
 */
#include "batch_plan.h"

#include "formats.h"
#include "output_file.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

namespace px::files { using namespace px::steps;

namespace fs = std::filesystem;

namespace {

// With an error_code a path that is missing or cannot be examined is simply no folder, and nothing
// is thrown.
bool IsFolder(const std::string &path) {
    std::error_code ec;
    return fs::is_directory(path, ec);
}

// An output word that can only name one file.
bool NamesOneFile(const std::string &output) {
    // The output must not be empty, as back() is called on it. A trailing slash means a folder, an
    // existing path goes by what it is, and a new one counts as a file only when its name gives a
    // picture format; so a new "out" can become a folder.
    if (output == "-") return true;
    if (output.back() == '/') return false;
    std::error_code ec;
    const fs::file_status s = fs::status(output, ec);
    if (fs::exists(s)) return !fs::is_directory(s);
    return FormatFromName(output) != Format::Unknown;
}

// The output's name in a folder: the input's own when the format stays (its
// extension spelled as it was), else its stem with the format's extension.
std::string OutputName(const fs::path &input, Format format) {
    // Two inputs can end up with one name here: a.jpg and a.png, both written as PNG, share the
    // stem a. CheckCollisions finds such pairs later.
    if (FormatFromName(input.filename().string()) == format) return input.filename().string();
    const fs::path stem = input.stem();
    return (stem.empty() ? input.filename() : stem).string() + FormatExtension(format);
}

struct Found {
    fs::path file, relative;  // relative: its place under the folder given, mirrored in the output
};

// A file's identity, to tell when two names are one file.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator<(const FileId &o) const { return dev != o.dev ? dev < o.dev : ino < o.ino; }
};

// stat follows links, so a link and its target are one file here. A false return, as for an output
// not written yet, leaves the id unset.
bool Identify(const std::string &path, FileId *id) {
    struct stat s;
    if (path == "-" || stat(path.c_str(), &s) != 0) return false;
    id->dev = s.st_dev;
    id->ino = s.st_ino;
    return true;
}

// Shared by the whole recursion under one input folder. Each input folder gets a fresh state, so
// naming a folder twice walks it twice, and the clash shows up in its outputs.
struct WalkState {
    bool recursive = false;
    bool hidden = false;
    fs::path output;
    std::set<FileId> folders;  // walked already: a link back up is not walked again
};

// The pictures of a folder (by their names), sorted; subfolders only with
// `recursive`, names starting with '.' only with `hidden` (as a shell's *
// leaves them out: .git, .thumbnails, an editor's or a run's temporaries),
// and never the output folder. What is left out is named.
void Walk(const fs::path &root, const fs::path &relative, WalkState &state, std::vector<Found> *found,
          std::vector<Skipped> *skipped) {
    FileId self;
    // A folder that cannot be identified is still tried, so that the listing below reports the
    // reason.
    if (Identify((root / relative).string(), &self) && !state.folders.insert(self).second) {
        skipped->push_back({(root / relative).string(), "a folder walked already (a link loop)"});
        return;
    }
    // Listed in full before use: directory order is unspecified, and sorting makes the order of
    // jobs repeatable. An error midway drops the whole folder with one skipped entry.
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(root / relative, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(*it);
    if (ec) {
        skipped->push_back({(root / relative).string(), std::string("cannot read the folder: ") + ec.message()});
        return;
    }
    std::sort(entries.begin(), entries.end());
    for (const auto &e : entries) {
        const fs::path rel = relative / e.path().filename();
        // Tested before the type, so hidden folders are not entered either, even with recursive.
        if (!state.hidden && e.path().filename().string().front() == '.') {
            skipped->push_back({e.path().string(), "a hidden name (--hidden takes it)"});
            continue;
        }
        std::error_code type_ec;
        // Links are followed, as for a file named on the command line.
        const fs::file_status status = e.status(type_ec);
        if (fs::is_directory(status)) {
            std::error_code same_ec;
            // Compares the folders themselves, not their spelling. An output that does not exist
            // yet gives an error and false, and the walk goes on.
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
    // Inputs are keyed by identity, so other spellings, links and hard links all match. Two names
    // for one file keep the first.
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
        // With a.jpg and a.png from one folder written back there as PNG, the job of a.jpg would
        // replace the other input and is refused even with overwrite. The job of a.png meets only
        // its own input, which overwrite allows.
        if (Identify(job.input, &in) && !(in < out) && !(out < in)) {
            if (!overwrite) job.problem = "the output would replace the input (use --overwrite)";
        } else {
            job.problem = "its output " + job.output + " is the input " + it->second +
                          " of this run, which is never replaced";
        }
    }
    // Outputs mostly do not exist yet and have no inode to compare, so this pass goes by resolved
    // path: out/a.png and ./out/a.png get the same key. The first job keeps the name and later
    // ones get the problem; jobs already refused do not reserve theirs.
    std::map<std::string, std::string> taken;  // output, as the file system resolves it -> input
    for (Job &job : *jobs) {
        if (!job.problem.empty() || job.output.empty()) continue;
        std::error_code ec;
        const std::string key = fs::weakly_canonical(job.output, ec).string();
        const auto clash = taken.find(ec ? job.output : key);
        if (clash != taken.end())
            job.problem = "its output " + job.output + " would also be that of " + clash->second;
        else
            taken.emplace(ec ? job.output : key, job.input);
    }
}

}  // namespace

// Needs at least one input and an output that is not empty; both are indexed without a check.
bool PlanJobs(const std::vector<std::string> &inputs, const std::string &output, const PlanOptions &options,
              Plan *plan, std::string *error) {
    bool any_folder = false;
    // A folder counts as several inputs even when it holds one picture, so the shape of the output
    // does not depend on its contents.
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
    if (output == "-" && isatty(STDOUT_FILENO)) {
        *error = "-o -: standard output is a terminal: redirect it to a file or a pipe";
        return false;
    }
    const bool many = inputs.size() > 1 || any_folder;
    if (many && NamesOneFile(output)) {
        *error = "-o " + output + " names one file, but there are several inputs (give -o FOLDER/)";
        return false;
    }
    // A single input goes to a folder only if the output is an existing one or ends in a slash;
    // any other word is taken as the file's name.
    plan->to_folder = many || (output != "-" && (IsFolder(output) || output.back() == '/'));
    std::string bare = output;  // "out/" of a file named out says ENOTDIR, not "exists"
    while (bare.size() > 1 && bare.back() == '/') bare.pop_back();
    std::error_code ec;
    if (plan->to_folder && fs::exists(bare, ec) && !IsFolder(bare)) {
        *error = "-o " + output + " is a file, not a folder for the outputs";
        return false;
    }
    if (!plan->to_folder) {
        Job job;
        job.input = inputs[0];
        job.output = output;
        job.format = options.forced != Format::Unknown ? options.forced : FormatFromName(output);
        OutputPlace place;
        std::string ignored;
        // A place that is Direct() may go on without a known format, and the job then carries
        // Format::Unknown. The test for writable formats below lets Unknown pass for that reason.
        const bool direct = FindOutputPlace(output, &place, &ignored) && place.Direct();
        if (job.format == Format::Unknown && !direct) {
            *error = "cannot tell the output format from '" + output +
                     "' (name it " + ListOfFormats(FormatField::Extension, "or", IsWritten) + ", or give --format)";
            return false;
        }
        if (!CanWrite(job.format) && job.format != Format::Unknown) {
            *error = "-o " + output + ": " + FormatName(job.format) + " files can be read but not written";
            return false;
        }
        // This path returns before CheckCollisions, so the one possible clash is tested here. It
        // marks the job, and the function still returns true.
        if (SameFile(job.input, job.output) && !options.overwrite)
            job.problem = "the output would replace the input (use --overwrite)";
        plan->jobs.push_back(job);
        return true;
    }
    // Standard input has no file name from which to build one in a folder.
    if (stdin_input) {
        *error = "standard input (-) needs -o FILE or -o -";
        return false;
    }
    for (const auto &in : inputs) {
        std::vector<Found> files;
        if (IsFolder(in)) {
            // The skipped list is shared by all inputs; comparing its length tells whether this
            // folder added to it.
            const size_t before = plan->skipped.size();
            WalkState state;
            state.recursive = options.recursive;
            state.hidden = options.hidden;
            state.output = output;
            Walk(in, "", state, &files, &plan->skipped);
            // A job without an output stands for the empty folder, so that it is reported and not
            // silently passed over.
            if (files.empty()) {
                Job job;
                job.input = in;
                job.problem = plan->skipped.size() > before ? "no pictures in this folder, only what is skipped"
                                                            : "no pictures in this folder";
                plan->jobs.push_back(job);
            }
        } else {
            // A file named directly skips the filters of Walk, hidden names included, and keeps
            // only its last part: a/x.png and b/x.png both aim at x.png, and the second is refused
            // as a clash.
            files.push_back({in, fs::path(in).filename()});
        }
        for (const auto &file : files) {
            Job job;
            job.input = file.file.string();
            const Format own = FormatFromName(job.input);
            // A forced format wins, then the input's own if it can be written, then PNG.
            job.format = options.forced != Format::Unknown ? options.forced : CanWrite(own) ? own : Format::Png;
            // For the input folder in, in/sub/x.jpg has the relative path sub/x.jpg and lands in
            // sub under the output.
            const fs::path name = file.relative.parent_path() / OutputName(file.file, job.format);
            job.output = (output.back() == '/' ? output + name.string() : (fs::path(output) / name).string());
            plan->jobs.push_back(job);
        }
    }
    // Has to wait for the full list, since an early job's output may be the input of a later one.
    CheckCollisions(&plan->jobs, options.overwrite);
    return true;
}
}  // namespace px::files
