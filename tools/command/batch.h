// Running a pipeline over many files: parallel work, a progress bar and a
// summary on a terminal, and the dry run's listing.
#pragma once

#include "batch_plan.h"
#include "job.h"

#include <cstddef>
#include <vector>

namespace px::cli { using namespace px::steps; using namespace px::files;

struct BatchOptions : JobOptions {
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

// Lists what a run would do, one line a job on stdout ("IN -> OUT"), and
// gives the number of jobs that would fail at once.
size_t DryRun(const Plan &plan, bool overwrite);
}  // namespace px::cli
