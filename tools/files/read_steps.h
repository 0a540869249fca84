// Reading a picture for the steps that will run on it: the first step may
// have it read reduced (shrink-on-load) and may run on the rows as they are
// decoded (row_scale.h); the steps left to run depend on what the read did.
#pragma once

#include "image_io.h"
#include "steps.h"

#include <vector>

namespace px::files {

// Sets `options`' reduction and row_scale from `steps`, which must outlive
// the read.
void ReadForSteps(const std::vector<Step> &steps, ReadOptions *options);

// The steps still to run on a picture read as `metadata` says: none of the
// first when the read ran it, and the first told the full size when the
// picture was read reduced.
std::vector<Step> StepsAfterRead(const std::vector<Step> &steps, const Metadata &metadata);

}  // namespace px::files
