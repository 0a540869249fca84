// Planning a run over many files: which input goes to which output, what
// was passed over, and what cannot run.
#pragma once

#include "image_io.h"

#include <string>
#include <vector>

namespace px::files { using namespace px::steps;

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
}  // namespace px::files
