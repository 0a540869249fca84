// Writing so that nothing is lost.
//
// A regular file (new, or replaced with `replace`) is written to a temporary
// file in its folder, which is renamed over it only when complete; a replaced
// file keeps its permissions. Without `replace` an existing file is never
// replaced, even one that appears while we write. A symbolic link at the
// output path is followed, and its target written as above, in the target's
// folder. A file that is not regular (a device, a FIFO, /dev/null,
// /dev/stdout) is written directly, from the start, and is never renamed
// over; nothing is replaced there, so an output the user named needs no
// `replace`. An output whose name the program made (in a folder of outputs,
// or a caller's job) is another matter: whatever is at that name, a link or
// a device too, is the user's and needs `replace`. "-" is standard output.
//
// An interrupt (SIGINT, SIGTERM, SIGHUP) removes every temporary file, runs
// the report set with SetInterruptReport and ends the program with exit code
// 130; a rename that has not begun by then does not happen.
#pragma once

#include "animation.h"
#include "image_io.h"

#include <functional>
#include <string>

namespace px::files { using namespace px::steps;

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

// The one message for an output that may not be replaced.
extern const char kOutputExists[];

// What may happen at an output's name.
struct OutputRules {
    bool replace = false;  // --overwrite
    // Named by the user (-o FILE): a device or FIFO there is written as it
    // is without `replace`, a FIFO waited on until read, and a missing folder
    // is not made (a mistyped name, more likely). Otherwise the name is the
    // program's: anything at it needs `replace`, and a FIFO that nobody reads
    // is an error rather than a wait.
    bool named = true;
    // A caller's run of many jobs (letters, digits and '-'): its temporary
    // files are .pixvane-RUN-XXXXXX, and without `replace` a finished output
    // also keeps the name .pixvane-RUN (a second link to it) until the caller
    // removes it at the run's end, so that the job run again (after a lost
    // worker) knows its own earlier write from anyone else's file.
    std::string run;
};

enum class Placing { Ok, Exists, Failed };
// Where `target` goes under `rules`; Exists (with kOutputExists) when
// something there may not be replaced, Failed with a reason when it cannot
// be resolved.
Placing PlaceOutput(const std::string &target, const OutputRules &rules, OutputPlace *place, std::string *error);

// For a run's job without `replace`: true when an earlier attempt of it in
// this run finished its file, which is now (or was already) at `target`.
bool FinishEarlierWrite(const std::string &target, const OutputRules &rules);

// A valid `run` for OutputRules.
bool IsRunName(const std::string &run);

bool WriteOutput(const Picture &picture, const Metadata *metadata, const std::string &target, Format format,
                 const WriteOptions &options, const OutputRules &rules, std::string *error);
// An output the user named.
inline bool WriteOutput(const Picture &picture, const Metadata *metadata, const std::string &target, Format format,
                        const WriteOptions &options, bool replace, std::string *error) {
    OutputRules rules;
    rules.replace = replace;
    return WriteOutput(picture, metadata, target, format, options, rules, error);
}

// An animation (animation.h), by the same rules as one picture.
bool WriteAnimationOutput(const Animation &animation, const Metadata *metadata, const std::string &target,
                          Format format, const WriteOptions &options, const OutputRules &rules, std::string *error);

// Any other file (a contact sheet), written by the same rules.
bool WriteFileBytes(const std::string &bytes, const std::string &target, bool replace, std::string *error);

// True when both name the same existing file (links followed).
bool SameFile(const std::string &a, const std::string &b);
}  // namespace px::files
