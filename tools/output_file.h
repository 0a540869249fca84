// Writing so that nothing is lost.
//
// A regular file (new, or replaced with `replace`) is written to a temporary
// file in its folder, which is renamed over it only when complete; a replaced
// file keeps its permissions. Without `replace` an existing file is never
// replaced, even one that appears while we write. A symbolic link at the
// output path is followed, and its target written as above, in the target's
// folder. A file that is not regular (a device, a FIFO, /dev/null,
// /dev/stdout) is written directly, from the start, and is never renamed
// over; nothing is replaced there, so it needs no `replace`. "-" is standard
// output.
//
// An interrupt (SIGINT, SIGTERM, SIGHUP) removes every temporary file, runs
// the report set with SetInterruptReport and ends the program with exit code
// 130; a rename that has not begun by then does not happen.
#pragma once

#include "image_io.h"

#include <functional>
#include <string>

// Call once at start-up, before any thread: remembers the umask, so that new
// outputs get the permissions any new file would, and sets up the interrupt
// handling above.
void InitOutputFiles();
// What to print when interrupted (the batch's summary so far). It runs on a
// thread of its own while the workers may still be running.
void SetInterruptReport(std::function<void()> report);
// True once an interrupt has begun.
bool Interrupted();

// Where an output would go, as WriteOutput finds it.
struct OutputPlace {
    enum class Kind { New, Regular, Special, StandardOutput, Folder };
    Kind kind = Kind::New;
    std::string path;  // with every symbolic link followed
};
// False with a reason for a path that cannot be resolved (a loop of links).
bool FindOutputPlace(const std::string &target, OutputPlace *place, std::string *error);

bool WriteOutput(const Picture &picture, const Metadata *metadata, const std::string &target, Format format,
                 const WriteOptions &options, bool replace, std::string *error);

// True when both name the same existing file (links followed).
bool SameFile(const std::string &a, const std::string &b);
