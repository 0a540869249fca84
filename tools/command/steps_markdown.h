// The steps as Markdown, made from the registry.
#pragma once

#include "steps.h"

#include <string>
#include <vector>

namespace px::cli { using namespace px::steps;
// The steps as Markdown (steps_markdown.cpp): a table of names, summaries
// and options for the README (`pixvane --list-steps`), and a page of every
// step in full (`pixvane --describe-steps`).
std::string StepTableMarkdown(const std::vector<const StepSpec *> &steps = AllSteps());
std::string StepReferenceMarkdown(const std::vector<const StepSpec *> &steps = AllSteps());
}  // namespace px::cli
