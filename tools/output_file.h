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
    // Descriptor: /dev/stdout, /dev/fd/N, /proc/self/fd/N, written to the
    // program's own descriptor N as it stands (a file opened for appending
    // stays so).
    enum class Kind { New, Regular, Special, Descriptor, Folder };
    Kind kind = Kind::New;
    std::string path;  // with every symbolic link followed
    int fd = -1;       // Descriptor
    // Written as it is, never replaced: no --overwrite needed, and the format
    // may follow the input's when the name does not tell.
    bool Direct() const { return kind == Kind::Special || kind == Kind::Descriptor; }
};
// False with a reason for a path that cannot be resolved (a loop of links).
bool FindOutputPlace(const std::string &target, OutputPlace *place, std::string *error);

// Without `wait_for_reader` a FIFO that nobody reads is an error rather than
// a wait (outputs the program named itself, in a folder, must not hang it).
bool WriteOutput(const Picture &picture, const Metadata *metadata, const std::string &target, Format format,
                 const WriteOptions &options, bool replace, std::string *error, bool wait_for_reader = true);

// Any other file (a contact sheet), written by the same rules.
bool WriteFileBytes(const std::string &bytes, const std::string &target, bool replace, std::string *error);

// True when both name the same existing file (links followed).
bool SameFile(const std::string &a, const std::string &b);
