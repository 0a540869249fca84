// The steps' options that name a file (blend --image FILE, filter
// --kernel-file FILE): the step layer keeps their paths, and they are read
// here, once, before any step runs.
#pragma once

#include "image_io.h"
#include "steps.h"

#include <string>
#include <vector>

namespace px::files { using namespace px::steps;

// Reads the picture of every Image option and the kernel of every
// KernelFile option given to `steps`. FileError, with the message naming the
// step, the option and the file, for the first that cannot be read.
ParseStatus ReadStepFiles(std::vector<Step> *steps, std::string *error);
}  // namespace px::files
