// pixvane: the library's image operations on image files. Everything but
// start-up lives in the pixvane_command library (command.h).
#include "command.h"
#include "output_file.h"

#include <string>
#include <vector>

using namespace px::steps;
using namespace px::files;
using namespace px::cli;

int main(int argc, char **argv) {
    InitOutputFiles();
    return RunProgram(std::vector<std::string>(argv + 1, argv + argc));
}
