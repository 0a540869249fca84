/*
 * Ties reading a picture to the steps planned for it: two callbacks let the read shrink the
 * picture and run the first step on its rows, and the metadata it leaves decides which steps
 * remain. Both halves adjust the steps through the same helper.
 */
#include "read_steps.h"

#include "row_scale.h"

namespace px::files {
namespace {

std::vector<Step> PlannedFrom(const std::vector<Step> &steps, const Metadata &m) {
    return m.reduction > 1 ? StepsAfterReducedRead(steps, m.full_width, m.full_height) : steps;
}

}  // namespace

void ReadForSteps(const std::vector<Step> &steps, ReadOptions *options) {
    options->reduction = [&steps](int64_t w, int64_t h) { return ReadReduction(steps, w, h); };
    options->row_scale = [&steps](const Metadata &m, int64_t w, int64_t h) -> RowScaleRun {
        const PictureFlags input{m.grey ? Greyness::Grey : Greyness::Colour, true};
        std::vector<Step> planned = PlannedFrom(steps, m);
        RowScale plan;
        if (!PlanRowScale(planned, w, h, input, &plan)) return {};
        // Only `steps` is held by reference; the run owns its step, plan and sizes, since
        // `planned` is gone when it starts.
        return [step = std::move(planned[0]), plan, w, h, input](PixvaneRowSource source, void *context) {
            return RunRowScale(step, plan, static_cast<int32_t>(w), static_cast<int32_t>(h), source, context, input);
        };
    };
}

std::vector<Step> StepsAfterRead(const std::vector<Step> &steps, const Metadata &metadata) {
    if (metadata.first_step_run && !steps.empty()) return {steps.begin() + 1, steps.end()};
    return PlannedFrom(steps, metadata);
}

}  // namespace px::files
