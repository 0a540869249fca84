// Steps: one for each image operation of the library, with named options in
// a user's units, parsed once and then run on any number of pictures.
#pragma once

#include "options.h"
#include "picture.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace px::steps {

enum class Kind {
    Integer,   // whole number within [min, max]
    Real,      // number within [min, max]
    Choice,    // one word of `choices`, read as its value
    Colour,    // #rrggbb
    Size,      // WxH, Wx, xH, N%: an area
    Scale,     // a size to scale to: Size's words, WxH! WxH^, and > or < after them
    Position,  // X,Y from the top-left corner
    Image,     // a picture file (Value::image, read by whoever reads files)
    Kernel,    // inline kernel
    KernelFile,  // a kernel in a file (Value::kernel, read as Image is)
    Flag,  // present or not; takes no value
    Text,  // any text that is not empty (a path)
};

// A word of a Choice option and the number the step reads for it.
struct Choice {
    const char *word;
    int32_t value;
};

struct OptionSpec {
    const char *name;  // without the leading "--"
    Kind kind;
    const char *meta;  // how the value is written in help, e.g. "SIGMA"
    const char *help;
    const char *fallback;  // default value text; nullptr: optional without default; "" : required
    double min = 0, max = 0;
    std::vector<Choice> choices = {};
    const char *alias = nullptr;  // a short form such as "-o"
    // Given, the step draws from the library's generator, which each thread
    // starts afresh: a caller that runs it alone does so on a fresh thread,
    // so that the same call gives the same picture (as every file does).
    bool draws_random = false;
};
// An option a step cannot do without: written with an empty fallback.
inline bool IsRequired(const OptionSpec &o) { return o.fallback && !*o.fallback; }

struct Value {
    bool given = false;
    int64_t integer = 0;
    double real = 0;
    int32_t choice = 0;  // the word's value
    uint32_t rgb = 0;
    SizeSpec size;
    Point position;
    std::string text;
    std::shared_ptr<const Picture> image;
    Kernel kernel;
};

struct StepSpec;
struct OptionSpec;

// A step's option values by name. A name its step does not declare is a
// mistake in the step's code, whatever the user wrote: it aborts with the
// step and the name rather than read as an option left out (a test runs
// every step's examples to find them).
class Args {
public:
    const StepSpec *def = nullptr;  // the step whose options these are; set by the parser before any value
    bool Has(std::string_view name) const;
    const Value &Get(std::string_view name) const;
    int64_t Integer(std::string_view name) const { return Get(name).integer; }
    double Real(std::string_view name) const { return Get(name).real; }
    int32_t Choice(std::string_view name) const { return Get(name).choice; }
    uint32_t Rgb(std::string_view name) const { return Get(name).rgb; }
    // Whether the step has an option of this name, for code that steps share.
    bool Declares(std::string_view name) const;
    // Has(name) for an option the step may not declare, false then.
    bool HasIfDeclared(std::string_view name) const;
    // The value of one of def's own options, found without a search.
    const Value &Of(const OptionSpec &option) const;
    // The same to be written, for the parsers and whoever reads the files
    // (an undeclared name aborts as Get's does).
    Value &Set(const OptionSpec &option);
    Value &Set(std::string_view name);

private:
    // The places of the values a step can have: def's options in their
    // order, then the size a reduced read was made from.
    size_t Slots() const;
    size_t Index(std::string_view name) const;
    size_t IndexOf(const OptionSpec &option) const;
    Value &Slot(size_t index);
    // Empty until a value is set: a value not set reads as Value{}.
    std::vector<Value> values_;
};
using RunFn = bool (*)(const Args &args, Picture &picture, std::string *error);
using CheckFn = bool (*)(const Args &args, std::string *error);
// The size of the step's result for a picture of *width x *height, either
// of which may be -1 for "not known yet" (before any picture is read).
using SizeFn = void (*)(const Args &args, int64_t *width, int64_t *height);
// Shrink-on-load: the largest factor by which the step, as the first, lets
// its picture of width x height be read reduced (see ReadReduction).
using ReductionFn = int (*)(const Args &args, int64_t width, int64_t height);
struct RowScale;
// As the first step, the step as one filtered shrink of an opaque picture of
// width x height taken row by row (row_scale.h), or false.
using RowScaleFn = bool (*)(const Args &args, int64_t width, int64_t height, RowScale *plan);

// How a step's result stands to its input for one of the picture's flags
// (PictureFlags): declared with each step from what its operation does, so
// that a grey or opaque picture is known as such when it is written.
enum class Keeps : uint8_t {
    Nothing,         // not known without looking: the flag is cleared
    Same,            // the result has the flag when the input has it
    Always,          // every result has it (grey: the step makes every pixel grey)
    WithImage,       // when the input has it and so has the --image picture
    WithBackground,  // grey only: when the input is grey and so is the --background colour
};
struct FlagRules {
    Keeps grey = Keeps::Nothing;
    Keeps opaque = Keeps::Nothing;
};
// Steps that keep both: a grey pixel stays grey, an opaque picture opaque.
inline constexpr FlagRules kKeepsFlags{Keeps::Same, Keeps::Same};

// Where an example's work shows on the built-in picture (MakeTestPicture),
// too fine to see when its result is shrunk to a tile: the gallery shows
// this area of the result enlarged under it.
struct ExampleDetail {
    int zoom = 0;                // each pixel drawn as zoom x zoom; 0: no detail
    int32_t x = 0, y = 0;        // the area's top-left corner, in the result's pixels
    const char *what = nullptr;  // what the area shows, for its label
};
// Areas of the built-in picture (512 x 336) where fine work shows, at 200 %.
inline constexpr ExampleDetail kShowsEye{2, 138, 96, "the eye"};
inline constexpr ExampleDetail kShowsLettering{2, 300, 196, "the lettering"};
inline constexpr ExampleDetail kShowsLines{2, 60, 196, "the fine lines and the rings"};

// A use of a step, as the command's words after the input, one space apart
// ("blur --sigma 2"); it may chain other steps around its own. Help, the
// docs, the gallery and the Python package's docstrings show them.
struct Example {
    const char *words;
    ExampleDetail detail = {};
};
// The words of an example, and its whole command line as a shell takes it.
std::vector<std::string> ExampleWords(const Example &example);
std::string ExampleCommand(const Example &example, const std::string &input = "in.png",
                           const std::string &output = "out.png");
// A word as a shell takes it: quoted when it holds anything but letters,
// digits and - . , / _ %.
std::string ShellWord(const std::string &word);

struct StepSpec {
    const char *name;
    const char *summary;     // one line for the list of steps
    const char *positional;  // option that may be given without its name, or nullptr
    std::vector<OptionSpec> options;
    RunFn run;
    FlagRules flags = {};  // what the result's flags are; by default unknown
    const char *notes = nullptr;  // more help text
    std::vector<Example> examples = {};  // at least one; the first shows the step alone
    CheckFn check = nullptr;  // checks between options, at parse time
    SizeFn size = nullptr;    // null: the result is the size of the picture
    // The largest picture the step makes on the way, where that can be larger
    // than its result (resize WxH^ --crop); checked against the cap as well.
    SizeFn working = nullptr;
    ReductionFn reduction = nullptr;  // null: read at full size
    // The step changes the picture it is given (paste, redeye) rather than
    // making a new one from it.
    bool in_place = false;
    RowScaleFn row_scale = nullptr;  // null: run on the whole picture
};


struct Step {
    const StepSpec *def = nullptr;
    Args args;
    // The step as written, for messages and the gallery; none for one made
    // from the C interface's arguments, which were never words.
    std::vector<std::string> words;
};

// Shrink-on-load. Before a picture is decoded, the factor (1, 2, 4 or 8)
// by which the decoder may divide both sides of a picture of width x height
// (as shown) for these steps: its first step's to say (thumbnail, resize
// --fast-decode), 1 for all others.
int ReadReduction(const std::vector<Step> &steps, int64_t width, int64_t height);
// The steps to run on a picture read reduced from full_width x full_height
// (as shown): the first step plans its result from the full size, so that
// the result has the size a full read would have given it.
std::vector<Step> StepsAfterReducedRead(const std::vector<Step> &steps, int64_t full_width, int64_t full_height);
// Where StepsAfterReducedRead puts the full size (Value::position as width,
// height); no option can be written with this name.
inline constexpr const char kReadFromSize[] = " read from";

// Families (steps_tone.cpp, steps_filters.cpp, steps_geometry.cpp,
// steps_composite.cpp).
const std::vector<StepSpec> &ToneSteps();
const std::vector<StepSpec> &FilterSteps();
const std::vector<StepSpec> &GeometrySteps();
const std::vector<StepSpec> &CompositeSteps();

// Every step, in the order of the help text.
const std::vector<const StepSpec *> &AllSteps();
const StepSpec *FindStep(const char *name);
inline const StepSpec *FindStep(const std::string &name) { return FindStep(name.c_str()); }
// The closest step name, for "did you mean".
std::string NearestStepName(const std::string &name);

// A word without '.' or '/' that names no step: taken for a mistyped step
// rather than a file.
bool LooksLikeStepName(const std::string &word);
std::string UnknownStepMessage(const std::string &word);

// The option of `def` a word starts ("--name", "--name=v" or an alias), or
// nullptr.
const OptionSpec *OptionOfWord(const StepSpec &def, const std::string &word);

enum class ParseStatus { Ok, Help, UsageError, FileError };

// Parses the step named words[*i] and its options, leaving *i on the first
// word that is not its own. On error `error` holds the whole message. The
// options of the line around the steps (`outer`, the program's, or none)
// end a step where it has no option of that name; they are not taken for
// values either. Image and KernelFile values keep only their path (text):
// whoever reads files reads them before the steps run.
ParseStatus ParseStep(const std::vector<std::string> &words, size_t *i, Step *out, std::string *error,
                      const StepSpec *outer = nullptr);
// After its options: the defaults, then the step's check between them; false
// with the message.
bool FinishStep(Step *step, std::string *error);
// Words that are steps and nothing else ("gray sharpen 2"); anything else (a
// file, an option of `outer`, --help) is refused with a message.
bool ParseSteps(const std::vector<std::string> &words, std::vector<Step> *steps, std::string *error,
                const StepSpec *outer = nullptr);
// The message for `word` ("--name" or "--name=value"), not an option of `def`.
std::string UnknownOptionMessage(const StepSpec &def, const std::string &word);
// The first part of UnknownStepMessage, without the pointer to the help.
std::string UnknownStepName(const std::string &word);
// Takes `value` (has_value false: none was written) as the value of option
// `o` of `def`, as ParseOption takes "--name=value" or "--name": the same
// checks, the same messages, the value recorded in `shown` alike.
ParseStatus TakeOptionValue(const StepSpec &def, const OptionSpec &o, bool has_value, std::string_view value,
                            Args *args, std::vector<std::string> *shown, std::string *error);
// Parses one option of `def` written at words[*i] as "--name", "--name=value"
// or its alias, taking its value from the next word when needed; *i moves past
// it. A value is also recorded in `shown` (when not null), as written. A
// word naming an option of `outer` is not taken for a value.
ParseStatus ParseOption(const StepSpec &def, const std::vector<std::string> &words, size_t *i, Args *args,
                        std::vector<std::string> *shown, std::string *error, const StepSpec *outer = nullptr);
// Gives every option of `def` that was not given its default; false (with the
// message) for a required one that is missing.
bool ApplyDefaults(const StepSpec &def, Args *args, std::string *error);

// The flags of `step`'s result for an input flagged `input`, by its rules.
PictureFlags FlagsAfter(const Step &step, const PictureFlags &input);

// Runs the steps in order on `picture`, replacing it with each result and
// its flags (FlagsAfter). A step whose result would have more pixels than
// the cap `max_pixels` allows (as ReadOptions::max_pixels; 0: the library's
// limit) is refused before it runs.
bool RunPipeline(const std::vector<Step> &steps, Picture &picture, std::string *error,
                 int64_t max_pixels = kDefaultMaxPixels);
// The size the steps give a picture of width x height (-1: not known). Also
// the largest width x height of any picture on the way, for memory (at most
// INT64_MAX, however large the sizes written).
struct PipelineSizes {
    int64_t width = -1, height = -1;
    int64_t largest_pixels = 0;  // 0 when some size is not known
};
PipelineSizes SizeThrough(const std::vector<Step> &steps, int64_t width, int64_t height);

void PrintStepHelp(const StepSpec &def, std::FILE *out);
// The usage line of a step's help: its options, bracketed where optional.
std::string StepUsage(const StepSpec &def);
// The words of a Choice option, in order.
std::vector<std::string> ChoiceWords(const OptionSpec &o);
// A number as help and messages write it: whole numbers in full.
std::string NumberText(double v);
void PrintStepList(std::FILE *out);
// The option lines of a help text: name, value, help, range and default.
void PrintOptionList(const StepSpec &def, std::FILE *out);

// The PIXVANE_PICTURE_ bits of pixvane_steps.h for `flags`, and back (grey
// wins over colour when both are given: it says the most).
int32_t PictureFlagBits(const PictureFlags &flags);
PictureFlags PictureFlagsFromBits(int32_t bits);

// Shared by the families: a message for a step that the library refused
// although its arguments are valid.
std::string LibraryRefused(const char *step);
// Takes the library's result or gives false with LibraryRefused.
bool TakeResult(DIBHandle result, Picture &picture, const char *step, std::string *error);
// The same for a same-size result, whose fourth bytes are then replaced by
// the input's (see CarryTransparency).
bool TakeKeepingTransparency(DIBHandle result, Picture &picture, const char *step, std::string *error);
// The stored-row rectangle of an area given from the top-left corner.
RECT AreaFromTop(const Picture &picture, const Point &at, int64_t width, int64_t height);
}  // namespace px::steps
