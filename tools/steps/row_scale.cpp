/*
 * Decides whether the first step can run as one filtered shrink on rows as they arrive, and runs
 * it that way: the plan PlanRowScale fills in is what RunRowScale hands to the library along with
 * the row source.
 */
#include "row_scale.h"

namespace px::steps {

bool PlanRowScale(const std::vector<Step> &steps, int64_t width, int64_t height, const PictureFlags &input,
                  RowScale *plan) {
    if (steps.empty() || !steps[0].def->row_scale || !input.opaque || width <= 0 || height <= 0) return false;
    // Sizes the library would make in parts read rows again: read whole.
    return steps[0].def->row_scale(steps[0].args, width, height, plan) &&
           ResampleRowsPossible(static_cast<int32_t>(width), static_cast<int32_t>(height), plan->width,
                                plan->height, plan->filter);
}

Picture RunRowScale(const Step &step, const RowScale &plan, int32_t width, int32_t height, PixvaneRowSource source,
                    void *context, const PictureFlags &input) {
    Picture result(ResampleRowsFiltered(width, height, source, context, plan.width, plan.height, plan.filter,
                                        plan.flags));
    // An empty result is left with the unknown flags it was made with.
    if (result) result.set_flags(FlagsAfter(step, input));
    return result;
}

}  // namespace px::steps
