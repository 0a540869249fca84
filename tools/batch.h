// Running a pipeline over many files: planning the outputs, parallel work on
// all cores, a progress bar and a summary on a terminal.
#pragma once

#include "image_io.h"
#include "steps.h"

#include <functional>
#include <string>
#include <vector>

struct Job {
    std::string input;
    std::string output;  // empty when planning already failed; `problem` says why
    Format format = Format::Unknown;
    std::string problem;
};

struct BatchOptions {
    const std::vector<Step> *steps = nullptr;
    WriteOptions write;
    bool overwrite = false;
    unsigned jobs = 0;      // 0: one a core
    bool progress = false;  // bar while running
    bool summary = false;   // one line at the end
};

// Turns the inputs (files or folders) and -o into jobs. Folder mode when
// there are several inputs, a folder among them, or `output` is a folder
// (existing, or written with a trailing '/'); the folder is created. Gives
// false with `error` for a command that cannot run at all.
bool PlanJobs(const std::vector<std::string> &inputs, const std::string &output, Format forced, bool overwrite,
              std::vector<Job> *jobs, std::string *error);

// Runs every job; returns the number that failed. Messages go to stderr,
// one line each, naming the file.
size_t RunBatch(const std::vector<Job> &jobs, const BatchOptions &options);

// Runs `work` on a thread of its own and waits: the library's random
// generator then starts afresh, so results do not depend on what ran before.
void RunOnFreshThread(const std::function<void()> &work);
