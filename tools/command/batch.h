// Running a pipeline over many files: planning the outputs, parallel work,
// a progress bar and a summary on a terminal.
#pragma once

#include "image_io.h"
#include "output_file.h"
#include "steps.h"

#include <functional>
#include <string>
#include <vector>

struct Job {
    std::string input;   // "-" is standard input
    std::string output;  // "-" is standard output
    // Unknown: the input's own format when it can be written, PNG otherwise,
    // decided once the input is read.
    Format format = Format::Unknown;
    std::string problem;  // set when planning found that this job cannot run
};

// Found while walking a folder and not worked on: not a picture by its name,
// a subfolder without --recursive, a name starting with '.' without --hidden,
// or not a regular file (a FIFO, a device).
struct Skipped {
    std::string path, why;
};

struct Plan {
    std::vector<Job> jobs;
    std::vector<Skipped> skipped;
    bool to_folder = false;
};

struct PlanOptions {
    Format forced = Format::Unknown;  // --format
    bool overwrite = false;
    bool recursive = false;
    bool hidden = false;  // walk names starting with '.' too
};

// Turns the inputs (files or folders) and -o into jobs. Folder mode when
// there are several inputs, a folder among them, or `output` is a folder
// (existing, or written with a trailing '/'); there the output keeps each
// input's name, its extension too when the format does not change, and
// subfolders are mirrored. An output that names a file (an existing one, or a
// name with a picture extension, or -) takes one input only. No job's output
// is an input of another job. Gives false with `error` for a command that
// cannot run at all (a usage error).
bool PlanJobs(const std::vector<std::string> &inputs, const std::string &output, const PlanOptions &options,
              Plan *plan, std::string *error);

struct BatchOptions {
    const std::vector<Step> *steps = nullptr;
    ReadOptions read;
    WriteOptions write;
    OutputRules output;     // --overwrite, and whether the user named the output
    unsigned jobs = 0;      // 0: DefaultJobCount
    bool progress = false;  // bar while running
    bool summary = false;   // one line at the end (always when something was skipped, unless quiet)
    bool quiet = false;
};

// Pictures worked on at once when --jobs is not given: one a core, no more
// than there are files, and no more than fit in half the memory available
// when each holds its largest picture (from the headers, through the steps)
// four times over (the input, a step's result, and the encoder's copies).
unsigned DefaultJobCount(const std::vector<Job> &jobs, const std::vector<Step> &steps);

// Runs every job; returns the number that failed. Messages go to stderr,
// one line each, naming the file. On an interrupt the summary so far is
// printed and the program ends with exit code 130 (see output_file.h).
size_t RunBatch(const Plan &plan, const BatchOptions &options);

enum class JobResult { Done, Failed, Exists };

// One job exactly as RunBatch runs it; unless Done, the lines it would print
// (without the "pixvane: " prefix) are in `message`. Exists: nothing was
// done, since something at the output may not be replaced.
JobResult RunOneJob(const Job &job, const BatchOptions &options, std::string *message);

// Lists what a run would do, one line a job on stdout ("IN -> OUT"), and
// gives the number of jobs that would fail at once.
size_t DryRun(const Plan &plan, bool overwrite);

// Runs `work` on a thread of its own and waits: the library's random
// generator then starts afresh, so results do not depend on what ran before.
void RunOnFreshThread(const std::function<void()> &work);
