// pixvane: the library's image operations on image files.
#include "batch.h"
#include "gallery.h"
#include "image_io.h"
#include "output_file.h"
#include "steps.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#ifndef PIXVANE_VERSION
#define PIXVANE_VERSION "unknown"
#endif

namespace {

// Also returned when the command line is empty.
constexpr int kUsageError = 2;

void PrintHelp(std::FILE *out) {
    std::fprintf(out,
                 "pixvane %s: image operations on PNG, JPEG and BMP files\n"
                 "\n"
                 "usage:\n"
                 "  pixvane INPUT [STEP [OPTIONS]]... -o OUTPUT     one picture\n"
                 "  pixvane INPUT... [STEP [OPTIONS]]... -o FOLDER  many pictures (files or folders)\n"
                 "  pixvane gallery FOLDER                         every step on a built-in picture\n"
                 "  pixvane STEP --help                            one step's options\n"
                 "\n"
                 "Steps run in the order given, on one decoded picture; with none the picture is only\n"
                 "converted. Positions are X,Y from the top-left corner, sizes WxH, colours #rrggbb.\n"
                 "\n"
                 "steps:\n",
                 PIXVANE_VERSION);
    // The list comes from the step code, between the two fixed halves of the text, so a new step
    // needs no change here.
    PrintStepList(out);
    std::fprintf(out,
                 "\n"
                 "options (anywhere on the line):\n"
                 "  -o, --output PATH  the output file, or the folder for many inputs\n"
                 "  --format FORMAT    png, jpg or bmp (default: from the output's name; in a folder,\n"
                 "                     the input's own)\n"
                 "  --quality N        JPEG quality, 1 to 100 (default 90)\n"
                 "  --overwrite        replace existing files, inputs included\n"
                 "  --jobs N           pictures worked on at once (default: one a core)\n"
                 "  --quiet            no progress bar or summary\n"
                 "  --verbose          the summary line even when not on a terminal\n"
                 "  --help, --version\n"
                 "\n"
                 "Transparency: PNG alpha is kept (and written when some pixel is not opaque); JPEG has\n"
                 "none. Exit status: 0 all done, 1 some file failed, 2 the command line is wrong.\n"
                 "\n"
                 "examples:\n"
                 "  pixvane photo.jpg resize 1200x --quality 85 -o small.jpg\n"
                 "  pixvane scan.png gray normalize sharpen 2 -o clean.png\n"
                 "  pixvane shots/ blend --image logo.png --at 10,10 -o branded/\n");
}

// Prints and returns the exit code, so callers can report and leave in one statement.
int UsageError(const std::string &message) {
    std::fprintf(stderr, "pixvane: %s\n", message.c_str());
    return kUsageError;
}

// What Run gathers from the whole line before any picture is worked on. The defaults mean "not
// given": an Unknown format leaves the choice to PlanJobs, and 0 jobs leaves the number to the
// batch.
struct Command {
    std::vector<std::string> inputs;
    std::vector<Step> steps;
    std::string output;
    Format format = Format::Unknown;
    WriteOptions write;
    bool overwrite = false, quiet = false, verbose = false;
    unsigned jobs = 0;
};

// Callers use `out` only after true. The reason from ParseInteger is dropped, because their own
// messages name the allowed range.
bool IntegerIn(const std::string &text, int64_t low, int64_t high, int64_t *out) {
    std::string why;
    return ParseInteger(text, out, &why) && *out >= low && *out <= high;
}

// -1: go on; otherwise the exit code.
int ProgramOption(const std::vector<std::string> &words, size_t *i, Command *c) {
    const std::string &word = words[*i];
    const size_t eq = word.find('=');
    // Without '=' the position is npos and the name is the whole word. "--quality=85" splits into
    // "--quality" and "85".
    const std::string name = word.substr(0, eq);
    const bool flag = name == "--overwrite" || name == "--quiet" || name == "--verbose";
    std::string value;
    if (flag) {
        // "--quiet=1" is refused rather than read as a plain flag.
        if (eq != std::string::npos) return UsageError(name + " takes no value");
    } else if (eq != std::string::npos) {
        value = word.substr(eq + 1);
    } else if (*i + 1 < words.size()) {
        // The next word is taken whatever it looks like, even with a leading dash.
        value = words[++*i];
    } else {
        return UsageError(name + " needs a value");
    }
    // Steps past the last word used. For "--quality 85" at index 3, the line above moved to 4 and
    // this gives 5; for "--quality=85" it goes from 3 to 4.
    ++*i;
    int64_t n = 0;
    if (name == "-o" || name == "--output") {
        // Reached by "--output=" with nothing after it, or by an empty word from the shell.
        if (value.empty()) return UsageError("-o: the output name is empty");
        c->output = value;
    } else if (name == "--format") {
        c->format = FormatFromWord(value);
        if (!CanWrite(c->format)) return UsageError("--format: must be png, jpg or bmp (got '" + value + "')");
    } else if (name == "--quality") {
        if (!IntegerIn(value, 1, 100, &n))
            return UsageError("--quality: must be between 1 and 100 (got " + value + ")");
        c->write.quality = static_cast<int>(n);
    } else if (name == "--jobs") {
        if (!IntegerIn(value, 1, 1024, &n)) return UsageError("--jobs: must be between 1 and 1024 (got " + value + ")");
        c->jobs = static_cast<unsigned>(n);
    } else if (name == "--overwrite") {
        c->overwrite = true;
    } else if (name == "--quiet") {
        c->quiet = true;
    } else {
        // Takes whatever name was not tested above, so a new option needs its own branch before
        // this one, and a place in `flag` if it takes no value.
        c->verbose = true;
    }
    return -1;
}

// Has a small parser of its own, apart from ProgramOption. The first word is "gallery" itself and
// is skipped; exactly one folder must be named.
int Gallery(const std::vector<std::string> &words) {
    std::vector<std::string> rest(words.begin() + 1, words.end());
    bool quiet = false;
    std::string folder;
    for (const auto &w : rest) {
        if (w == "--help" || w == "-h") {
            std::printf(
                "usage: pixvane gallery FOLDER [--quiet]\n\n"
                "Runs every step on a built-in picture and writes the results, the pictures\n"
                "used, and index.html, a contact sheet with each result, its command and its\n"
                "time, into FOLDER (made if needed; its earlier results are replaced).\n");
            return 0;
        }
        if (w == "--quiet")
            quiet = true;
        else if (!folder.empty() || w.rfind("--", 0) == 0)
            return UsageError("gallery: unexpected '" + w + "'");
        else
            folder = w;
    }
    if (folder.empty()) return UsageError("gallery: name the folder to write to (pixvane gallery FOLDER)");
    return RunGallery(folder, quiet);
}

// Goes through the words once, left to right, sorting them into inputs, steps and options, then
// plans the jobs and runs them. `words` does not hold the program's name. The result is the exit
// status.
int Run(const std::vector<std::string> &words) {
    if (words.empty()) {
        PrintHelp(stderr);
        return kUsageError;
    }
    // These two words are special only in first place. An input file called "gallery" can still be
    // given as "./gallery" or after "--".
    if (words[0] == "gallery") return Gallery(words);
    if (words[0] == "help") {
        if (words.size() < 2) {
            PrintHelp(stdout);
            return 0;
        }
        const StepSpec *s = FindStep(words[1]);
        if (!s) return UsageError(UnknownStepMessage(words[1]));
        PrintStepHelp(*s, stdout);
        return 0;
    }
    Command c;
    bool only_inputs = false;
    // The loop has no increment: each branch moves i itself, and ProgramOption and ParseStep do so
    // through the pointer. A branch that forgot to would never end.
    for (size_t i = 0; i < words.size();) {
        const std::string &w = words[i];
        if (only_inputs) {
            c.inputs.push_back(w);
            ++i;
        } else if (w == "--") {
            // From here on every word is an input, even one that looks like an option or a step,
            // so -o and the steps must stand before "--".
            only_inputs = true;
            ++i;
        } else if (w == "--help" || w == "-h") {
            PrintHelp(stdout);
            return 0;
        } else if (w == "--version") {
            std::printf("pixvane %s\n", PIXVANE_VERSION);
            return 0;
        } else if (IsProgramOption(w)) {
            const int code = ProgramOption(words, &i, &c);
            if (code >= 0) return code;
        } else if (FindStep(w)) {
            Step step;
            std::string error;
            // ParseStep moves i, so the step's own position is kept for looking up its help.
            const size_t at = i;
            switch (ParseStep(words, &i, &step, &error)) {
                case ParseStatus::Ok:
                    c.steps.push_back(std::move(step));
                    break;
                case ParseStatus::Help:
                    PrintStepHelp(*FindStep(words[at]), stdout);
                    return 0;
                case ParseStatus::UsageError:
                    return UsageError(error);
                case ParseStatus::FileError:
                    std::fprintf(stderr, "pixvane: %s\n", error.c_str());
                    // A step whose file cannot be used is a file failure, status 1, unlike a wrong
                    // command line, which gives 2.
                    return 1;
            }
        } else if (w.size() > 1 && w[0] == '-') {
            // A lone "-" is too short for this test and is treated as an ordinary word.
            return UsageError("unknown option " + w + " ('pixvane --help' lists the options)");
        } else if (!c.steps.empty() || (LooksLikeStepName(w) && !PathExists(w))) {
            // After the first step a leftover plain word counts as a mistyped step, so inputs have
            // to come first. Before any step, a word that looks like a step name is an input only
            // if such a path exists; "sharpn" is then reported as an unknown step instead of a
            // missing file.
            return UsageError(UnknownStepMessage(w));
        } else {
            c.inputs.push_back(w);
            ++i;
        }
    }
    // Tested only after the loop, since options may stand anywhere on the line.
    if (c.inputs.empty()) return UsageError("no input picture ('pixvane --help' shows how)");
    if (c.output.empty()) return UsageError("no output: give -o FILE, or -o FOLDER for several inputs");
    std::vector<Job> jobs;
    std::string error;
    // A plan that cannot be made counts as a usage error and ends the run before RunBatch starts.
    if (!PlanJobs(c.inputs, c.output, c.format, c.overwrite, &jobs, &error)) return UsageError(error);
    BatchOptions options;
    // A pointer, not a copy: `c` has to stay alive until RunBatch returns.
    options.steps = &c.steps;
    options.write = c.write;
    options.overwrite = c.overwrite;
    options.jobs = c.jobs;
    // Asks about stderr, so sending stdout elsewhere does not hide the progress bar.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    options.progress = terminal && !c.quiet;
    // On a terminal, three pictures give a summary and one does not. With --verbose it is shown in
    // any case, even together with --quiet, which then still hides the progress bar.
    options.summary = c.verbose || (terminal && !c.quiet && jobs.size() > 1);
    // Any non-zero result becomes 1, so a count of failures cannot be mistaken for the usage
    // status 2.
    return RunBatch(jobs, options) ? 1 : 0;
}

}  // namespace

int main(int argc, char **argv) {
    // Done before Run, and so before any output file can be made.
    InitOutputFiles();
    const std::vector<std::string> words(argv + 1, argv + argc);
    return Run(words);
}
