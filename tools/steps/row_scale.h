// A first step run on a picture's rows as its decoder gives them. thumbnail
// and resize, where all they do is one filtered shrink, need each row of the
// picture only once and in order: the file layer then decodes into a few
// rows at a time while the filter works on another thread, and the decoded
// picture is never held whole. The bytes are the whole read's.
#pragma once

#include "steps.h"

#include <cstdint>
#include <vector>

namespace px::steps {

// What the step does then: ResampleRowsFiltered to width x height.
struct RowScale {
    int32_t width = 0, height = 0;
    int32_t filter = 0, flags = 0;  // as ResampleDIBFiltered takes them
};

// Whether the first of `steps` is such a shrink of the picture of width x
// height flagged `input` that a read gives (reduced or not, the steps then
// told the full size), and the plan when it is. Only an opaque picture
// qualifies: the flags of a scale of any other come from its pixels.
bool PlanRowScale(const std::vector<Step> &steps, int64_t width, int64_t height, const PictureFlags &input,
                  RowScale *plan);

// Runs the plan on the rows `source` hands over (see ResampleRowsFiltered),
// on this thread: `step`'s result, flagged by its rules for `input`. Empty
// when the library declined (before asking for any row: the read then takes
// the picture whole) or failed.
Picture RunRowScale(const Step &step, const RowScale &plan, int32_t width, int32_t height, PixvaneRowSource source,
                    void *context, const PictureFlags &input);

}  // namespace px::steps
