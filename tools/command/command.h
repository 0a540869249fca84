// The pixvane command line: its words parsed into inputs, steps and the
// program's options (one table for all of them, see ProgramOptions), and the
// whole program run from them.
#pragma once

#include "image_io.h"
#include "program_options.h"
#include "steps.h"

#include <string>
#include <vector>

namespace px::cli { using namespace px::steps; using namespace px::files;

// Exit codes.
constexpr int kExitOk = 0, kExitFailed = 1, kExitUsage = 2, kExitInterrupted = 130;

struct Command {
    enum class Action { Run, Help, StepHelp, Version, ListFormats, ListSteps, DescribeSteps, Gallery };
    Action action = Action::Run;
    const StepSpec *help_step = nullptr;  // StepHelp
    std::vector<std::string> inputs;      // "-" is standard input
    std::vector<Step> steps;
    Args options;  // as parsed, defaults filled in

    // The options, read back from `options`.
    std::string output;  // "-" is standard output
    Format format = Format::Unknown;
    WriteOptions write;
    ReadOptions read;
    bool overwrite = false, quiet = false, verbose = false, recursive = false, hidden = false, dry_run = false;
    unsigned jobs = 0;  // 0: chosen by the batch
};

// Parses the words after the program's name. Ok fills `command`; otherwise
// `error` holds the message (UsageError: exit 2; FileError: a file named by an
// option could not be read, exit 1). The gallery's own words are left in
// `inputs`.
ParseStatus ParseCommand(const std::vector<std::string> &words, Command *command, std::string *error);

void PrintProgramHelp(std::FILE *out);

// The whole program: parses, plans, runs and reports. Gives the exit code.
int RunProgram(const std::vector<std::string> &words);
}  // namespace px::cli
