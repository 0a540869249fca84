// The files the registry's examples name ("--image badge.png"), written in a
// test's own folder, and the examples' words naming them there.
#pragma once

#include "steps.h"
#include "tool_support.h"

#include <string>
#include <vector>

namespace cli {

class ExampleFolder : public ProgramTest {
protected:
    void SetUp() override;
    // An example's words, the files it names in the test's folder.
    std::vector<std::string> Words(const px::steps::Example &e) const;
    // Whether `word` is (the path of) one of those files.
    bool NamesExampleFile(const std::string &word) const;
};

}  // namespace cli
