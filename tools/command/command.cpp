/*
 * Turns the command line into a Command and carries it out, giving the exit code. RunProgram hands
 * the words to ParseCommand, which collects inputs, steps and raw options, loads the files the
 * steps name, fills in defaults and then copies the options into typed fields. Words such as
 * --version end the parse early with another action, and RunProgram answers those before it plans
 * anything. For a normal run it checks the output format's size limit, has PlanJobs turn inputs
 * into jobs, and passes the plan to DryRun or RunBatch, whose failure counts become exit codes.
 */
#include "command.h"

#include "batch.h"
#include "formats.h"
#include "gallery.h"
#include "output_file.h"
#include "program_options.h"
#include "progress.h"
#include "quantize.h"
#include "shown.h"
#include "step_files.h"
#include "steps_markdown.h"

#include <cstdio>
#include <utility>
#include <filesystem>

#include <unistd.h>

namespace px::cli { using namespace px::steps; using namespace px::files;

#ifndef PIXVANE_VERSION
// Used when the build does not define the version itself.
#define PIXVANE_VERSION "unknown"
#endif

namespace {

int UsageError(const std::string &message) {
    std::fprintf(stderr, "pixvane: %s\n", Shown(message).c_str());
    return kExitUsage;
}

// Looks at the link itself rather than its target, so a dangling symbolic link counts as existing.
// A lookup that ends in an error counts as not existing.
bool Exists(const std::string &path) {
    std::error_code ec;
    return std::filesystem::symlink_status(path, ec).type() != std::filesystem::file_type::not_found && !ec;
}

// The typed fields of `c` from its parsed options.
void ReadBack(Command *c) {
    // Runs after ApplyDefaults, which is why jobs is read below without asking Has first. The
    // number of the format choice is cast straight to Format, so the option's choices must keep
    // the numbering of that enum.
    const Args &a = c->options;
    if (a.Has("output")) c->output = a.Get("output").text;
    if (a.Has("format")) c->format = static_cast<Format>(a.Choice("format"));
    ReadAndWriteOptions(a, &c->read, &c->write);
    c->overwrite = a.Has("overwrite");
    c->recursive = a.Has("recursive");
    c->hidden = a.Has("hidden");
    c->dry_run = a.Has("dry-run");
    c->quiet = a.Has("quiet");
    c->verbose = a.Has("verbose");
    c->jobs = static_cast<unsigned>(a.Integer("jobs"));
}

// Parses the gallery's own words, which ParseCommand leaves unread in inputs. Words are taken from
// left to right, so --help wins only if no bad word stands before it.
int Gallery(const Command &c) {
    bool quiet = false;
    std::string folder;
    for (const auto &w : c.inputs) {
        if (w == "--help" || w == "-h") {
            std::printf(
                "usage: pixvane gallery FOLDER [--quiet]\n\n"
                "Runs every step on a built-in picture and writes the results, the pictures\n"
                "used, and index.html, a contact sheet with each result, its command and its\n"
                "time, into FOLDER (made if needed; its earlier results are replaced).\n");
            return kExitOk;
        }
        // A second folder or an unknown word starting with -- is refused; --quiet may stand before
        // or after the folder.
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

// A size the steps give whatever the input (resize WxH) is checked against
// the output format at once, before any file is read.
bool CheckFormatLimits(const Command &c, std::string *error) {
    // A format given by option wins over the one the output's name suggests. Where neither gives a
    // writable format there is no limit to compare with, so the check passes.
    const Format format = c.format != Format::Unknown ? c.format : FormatFromName(c.output);
    if (!CanWrite(format)) return true;
    // The -1s stand for an input size not yet known; a side that still depends on the input comes
    // back negative and the check passes. With a limit of 1000 x 1000, steps that fix 1200 x 800
    // fail on the width alone.
    const PipelineSizes s = SizeThrough(c.steps, -1, -1);
    const SizeLimit limit = MaxSize(format);
    if (s.width < 0 || s.height < 0 || (s.width <= limit.width && s.height <= limit.height)) return true;
    *error = "the steps make every picture " + std::to_string(s.width) + " x " + std::to_string(s.height) +
             " pixels; " + FormatName(format) + " holds at most " + std::to_string(limit.width) + " x " +
             std::to_string(limit.height);
    return false;
}

// "png, jpg and gif are read and written", from the table of formats.
std::string FormatSentence() {
    const std::string read = ListOfFormats(FormatField::Word, "and", IsRead);
    const std::string written = ListOfFormats(FormatField::Word, "and", IsWritten);
    return read == written ? read + " are read and written" : read + " are read, " + written + " written";
}

// Words that do one thing instead of running steps, wherever they stand.
const Command::Action *ActionOfWord(const std::string &word) {
    // Static because the caller gets a pointer into this table. The loop below binds by reference
    // for the same reason: a copy would be gone on return.
    static const std::pair<const char *, Command::Action> actions[] = {
        {"--help", Command::Action::Help},
        {"-h", Command::Action::Help},
        {"--version", Command::Action::Version},
        {"--list-formats", Command::Action::ListFormats},
        {"--list-steps", Command::Action::ListSteps},
        {"--describe-steps", Command::Action::DescribeSteps},
    };
    for (const auto &[name, action] : actions)
        if (word == name) return &action;
    return nullptr;
}

}  // namespace

// The step and option lists are printed from the tables the parser uses, so a new step or option
// appears here without an edit. The text around them is a printf format, so a literal percent sign
// in it must be doubled.
void PrintProgramHelp(std::FILE *out) {
    std::fprintf(out,
                 "pixvane %s: image operations on %s files\n"
                 "\n"
                 "usage:\n"
                 "  pixvane INPUT [STEP [OPTIONS]]... -o OUTPUT     one picture\n"
                 "  pixvane INPUT... [STEP [OPTIONS]]... -o FOLDER  many pictures (files or folders)\n"
                 "  pixvane gallery FOLDER                         every step on a built-in picture\n"
                 "  pixvane STEP --help                            one step's options\n"
                 "\n"
                 "Steps run in the order given, on one decoded picture; with none the picture is only\n"
                 "converted. Positions are X,Y from the top-left corner, sizes WxH, colours #rrggbb.\n"
                 "An INPUT of - is standard input, -o - standard output (not a terminal).\n"
                 "\n"
                 "steps:\n",
                 PIXVANE_VERSION, ListOfFormats(FormatField::Name, "and", IsRead).c_str());
    PrintStepList(out);
    std::fprintf(out, "\noptions (anywhere on the line; within a step, its own option of that name comes first):\n");
    PrintOptionList(ProgramOptions(), out);
    std::fprintf(out,
                 "  --help, --version\n"
                 "  --list-formats            the formats and what each holds, as a Markdown table\n"
                 "  --list-steps              the steps and their options, as a Markdown table\n"
                 "  --describe-steps          every step in full (options, ranges, defaults), as Markdown\n"
                 "  --                        every later word is an input, even -o or a step's name\n"
                 "\n"
                 "Formats: %s. Transparency is\n"
                 "kept where the format has it (in GIF, alpha below %d is transparent and the rest\n"
                 "opaque); JPEG has none, so transparent pixels are laid on --background (white unless\n"
                 "given). Exit status: 0 all done, 1 some file failed, 2 the command line is wrong,\n"
                 "130 interrupted.\n"
                 "\n"
                 "examples:\n"
                 "  pixvane photo.jpg resize 1200x --quality 85 -o small.jpg\n"
                 "  pixvane scan.png gray normalize sharpen 2 -o clean.png\n"
                 "  pixvane shots/ blend --image logo.png --at 10,10 -o branded/\n",
                 FormatSentence().c_str(), kOpaqueAlpha);
}

// Takes the words from left to right, and the order of the branches decides what a word means:
// after --, an input; then special words, program options, steps, and last plain inputs. The typed
// fields are filled only when the parse reaches ReadBack; the early returns for help, lists and
// the gallery leave them at their initial values.
ParseStatus ParseCommand(const std::vector<std::string> &words, Command *c, std::string *error) {
    // Only the first word is tested, so an input called gallery can still be given as ./gallery or
    // later on the line.
    if (!words.empty() && words[0] == "gallery") {
        c->action = Command::Action::Gallery;
        c->inputs.assign(words.begin() + 1, words.end());
        return ParseStatus::Ok;
    }
    if (!words.empty() && words[0] == "help") {
        c->action = Command::Action::Help;
        if (words.size() < 2) return ParseStatus::Ok;
        c->action = Command::Action::StepHelp;
        c->help_step = FindStep(words[1]);
        if (c->help_step) return ParseStatus::Ok;
        *error = UnknownStepMessage(words[1]);
        return ParseStatus::UsageError;
    }
    bool only_inputs = false;
    std::string option_after_dashes;  // an option word taken as an input, for the message below
    // The loop has no step of its own: each branch must move i past the words it used or return,
    // or the loop would never end. ParseOption and ParseStep do so through the pointer to i.
    for (size_t i = 0; i < words.size();) {
        const std::string &w = words[i];
        if (only_inputs) {
            // Keeps the first such word, so that "a.png -- -o b.png" can be told why it has no
            // output.
            if (option_after_dashes.empty() && IsProgramOption(w)) option_after_dashes = w;
            c->inputs.push_back(w);
            ++i;
        } else if (w == "--") {
            only_inputs = true;
            ++i;
        } else if (const Command::Action *action = ActionOfWord(w)) {
            // Later words are not looked at, so "--version --bogus" prints the version while
            // "--bogus --version" is an error.
            c->action = *action;
            return ParseStatus::Ok;
        } else if (IsProgramOption(w)) {
            const ParseStatus status = ParseOption(ProgramOptions(), words, &i, &c->options, nullptr, error, &ProgramOptions());
            if (status != ParseStatus::Ok) return status;
        } else if (FindStep(w)) {
            Step step;
            // ParseStep moves i, so the position of the step's name is kept for the help lookup.
            const size_t at = i;
            const ParseStatus status = ParseStep(words, &i, &step, error, &ProgramOptions());
            if (status == ParseStatus::Help) {
                c->action = Command::Action::StepHelp;
                c->help_step = FindStep(words[at]);
                return ParseStatus::Ok;
            }
            if (status != ParseStatus::Ok) return status;
            c->steps.push_back(std::move(step));
        } else if (w.size() > 1 && w[0] == '-') {
            *error = "unknown option " + w + " ('pixvane --help' lists the options)";
            return ParseStatus::UsageError;
        } else if (LooksLikeStepName(w) && !Exists(w)) {
            *error = UnknownStepMessage(w);
            // A word resembling a step's name is taken for a misspelt step only if no file has
            // that name; otherwise it goes on to the branches below.
            return ParseStatus::UsageError;
        } else if (!c->steps.empty()) {
            *error = "unexpected '" + w + "' after the steps (inputs come before the steps, the output after -o)";
            return ParseStatus::UsageError;
        } else {
            c->inputs.push_back(w);
            ++i;
        }
    }
    // Waits until the words have parsed, so a mistake in the line is reported before any of these
    // files is read. It can return FileError, which ends in exit code 1 instead of 2.
    if (const ParseStatus status = ReadStepFiles(&c->steps, error); status != ParseStatus::Ok) return status;
    if (!ApplyDefaults(ProgramOptions(), &c->options, error)) return ParseStatus::UsageError;
    ReadBack(c);
    if (c->inputs.empty()) {
        *error = "no input picture ('pixvane --help' shows how)";
        return ParseStatus::UsageError;
    }
    if (c->output.empty()) {
        *error = option_after_dashes.empty()
                     ? "no output: give -o FILE, or -o FOLDER for several inputs"
                     : "no output: after --, every word is an input, " + option_after_dashes +
                           " too (give the program's options before --)";
        return ParseStatus::UsageError;
    }
    return ParseStatus::Ok;
}

int RunProgram(const std::vector<std::string> &words) {
    if (words.empty()) {
        PrintProgramHelp(stderr);
        return kExitUsage;
    }
    Command c;
    std::string error;
    switch (ParseCommand(words, &c, &error)) {
        case ParseStatus::Ok:
        case ParseStatus::Help:
            break;
        case ParseStatus::UsageError:
            return UsageError(error);
        case ParseStatus::FileError:
            std::fprintf(stderr, "pixvane: %s\n", Shown(error).c_str());
            return kExitFailed;
    }
    switch (c.action) {
        case Command::Action::Help:
            PrintProgramHelp(stdout);
            return kExitOk;
        case Command::Action::StepHelp:
            // ParseCommand returns Ok with StepHelp only after FindStep has found the step, so the
            // pointer is not null here.
            PrintStepHelp(*c.help_step, stdout);
            return kExitOk;
        case Command::Action::Version:
            std::printf("pixvane %s\n", PIXVANE_VERSION);
            return kExitOk;
        case Command::Action::ListFormats:
            std::fputs(FormatTableMarkdown().c_str(), stdout);
            return kExitOk;
        case Command::Action::ListSteps:
            std::fputs(StepTableMarkdown().c_str(), stdout);
            return kExitOk;
        case Command::Action::DescribeSteps:
            std::fputs(StepReferenceMarkdown().c_str(), stdout);
            return kExitOk;
        case Command::Action::Gallery:
            return Gallery(c);
        case Command::Action::Run:
            break;
    }
    if (!CheckFormatLimits(c, &error)) return UsageError(error);
    Plan plan;
    PlanOptions planning;
    planning.forced = c.format;
    planning.overwrite = c.overwrite;
    planning.recursive = c.recursive;
    planning.hidden = c.hidden;
    if (!PlanJobs(c.inputs, c.output, planning, &plan, &error)) return UsageError(error);
    if (c.dry_run) return DryRun(plan, c.overwrite) ? kExitFailed : kExitOk;
    BatchOptions options;
    // Only a pointer is stored, so c must outlive the RunBatch call below.
    options.steps = &c.steps;
    options.read = c.read;
    options.write = c.write;
    options.output.replace = c.overwrite;
    options.output.named = !plan.to_folder;
    options.jobs = c.jobs;
    options.quiet = c.quiet;
    // Asks about stderr, not stdout, because with -o - stdout carries the picture.
    const bool terminal = isatty(STDERR_FILENO) != 0;
    options.progress = terminal && !c.quiet;
    // Without --verbose the summary needs a terminal, no --quiet and at least two jobs; --verbose
    // sets it even when stderr is redirected.
    options.summary = c.verbose || (terminal && !c.quiet && plan.jobs.size() > 1);
    // The count is reduced to 0 or 1 because an exit status keeps only its low eight bits: 256
    // failures returned as they are would read as success.
    return RunBatch(plan, options) ? kExitFailed : kExitOk;
}
}  // namespace px::cli
