// `pixvane gallery DIR`: every step on the built-in picture, with a contact
// sheet (index.html) showing each result, its command and its time.
#pragma once

#include <string>

namespace px::cli {

// Returns the program's exit code: 0 when every step gave a picture.
int RunGallery(const std::string &folder, bool quiet);
}  // namespace px::cli
