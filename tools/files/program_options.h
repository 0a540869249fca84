// The options of a pixvane line besides the steps' (-o, --format, --quality,
// --jobs, ...), declared as a step's are: the command parses and documents
// them, and a caller's job refuses them among its step words. Most are how
// files are read and written, so the table lives with the files; its step
// name is empty, so messages begin with the option.
#pragma once

#include "image_io.h"
#include "steps.h"

#include <string>

namespace px::files { using namespace px::steps;

const StepSpec &ProgramOptions();
// A word that starts one of the program's options ("-o", "--jobs=4"). Within
// a step, the step's own option of the same name comes first (resize
// --background).
bool IsProgramOption(const std::string &word);
// The reading and writing options from the program's options as parsed,
// their defaults filled in.
void ReadAndWriteOptions(const Args &options, ReadOptions *read, WriteOptions *write);
}  // namespace px::files
