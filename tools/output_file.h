// Writing so that nothing is lost: the picture goes to a temporary file in
// the target's folder, which is renamed over the target only when it is
// complete. Without `replace` an existing file is never replaced, even one
// that appears while we write.
#pragma once

#include "image_io.h"

#include <string>

// Call once at start-up, before any thread: remembers the umask, so that
// outputs get the permissions any new file would.
void InitOutputFiles();

bool WriteAtomically(const Picture &picture, const std::string &target, Format format, const WriteOptions &options,
                     bool replace, std::string *error);

bool PathExists(const std::string &path);
bool IsDirectory(const std::string &path);
// True when both name the same existing file.
bool SameFile(const std::string &a, const std::string &b);
// mkdir -p; false with a reason.
bool MakeDirectories(const std::string &path, std::string *error);
