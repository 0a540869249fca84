// One job: an input read, the steps run on every frame, the output written
// atomically; the same for the command's batches and for a caller's job.
#pragma once

#include "batch_plan.h"
#include "output_file.h"
#include "steps.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace px::files { using namespace px::steps;

struct JobOptions {
    const std::vector<Step> *steps = nullptr;
    ReadOptions read;
    WriteOptions write;
    OutputRules output;  // --overwrite, and whether the user named the output
};

enum class JobResult { Done, Failed, Exists };

// Where a job says what it is doing: the input it starts on, and each line
// of trouble (naming the file, without the "pixvane: " prefix). Called from
// the job's own thread.
class JobReport {
public:
    virtual void Started(const std::string &name) = 0;
    virtual void Error(const std::string &line) = 0;

protected:
    ~JobReport() = default;
};

// Runs `job` on a fresh thread; any exception in it (above all
// std::bad_alloc) is that job's error. `*pixels` gets the pixels read.
// Exists: nothing was done, since something at the output may not be
// replaced.
// The job's pictures give their blocks to `store` (may be null) and take
// them from it.
JobResult RunJob(const Job &job, const JobOptions &options, JobReport &report, uint64_t *pixels,
                 BlockStore *store = nullptr);

// One job for a caller; unless Done, the lines it would print (each shown
// as on a terminal, see Shown) are in `message`.
JobResult RunOneJob(const Job &job, const JobOptions &options, std::string *message);

// Runs `work` on a thread of its own and waits: the library's random
// generator then starts afresh, so results do not depend on what ran before.
void RunOnFreshThread(const std::function<void()> &work);
}  // namespace px::files
