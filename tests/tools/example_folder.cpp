/*
 * Writes one transparent PNG and one keyed BMP into the test's own folder, then turns the bare
 * file names among an example's words into paths there, so that the example can be run.
 */
#include "example_folder.h"

#include "output_file.h"
#include "test_picture.h"

using namespace px::steps;
using namespace px::files;

namespace cli {
namespace {

const char *const kFiles[] = {"badge.png", "badge-keyed.bmp"};

}  // namespace

void ExampleFolder::SetUp() {
    ProgramTest::SetUp();
    std::string error;
    ASSERT_TRUE(WriteOutput(MakeTransparentBadge(), nullptr, Path(kFiles[0]), Format::Png, WriteOptions(), true,
                            &error))
        << error;
    ASSERT_TRUE(WriteOutput(MakeKeyedBadge(), nullptr, Path(kFiles[1]), Format::Bmp, WriteOptions(), true, &error))
        << error;
}

std::vector<std::string> ExampleFolder::Words(const Example &e) const {
    std::vector<std::string> words = ExampleWords(e);
    // Only a word equal to a whole file name is replaced; a longer word that merely contains one
    // stays.
    for (std::string &w : words)
        for (const char *file : kFiles)
            if (w == file) w = Path(w);
    return words;
}

bool ExampleFolder::NamesExampleFile(const std::string &word) const {
    for (const char *file : kFiles)
        if (word == Path(file)) return true;
    return false;
}

}  // namespace cli
