/*
 * Turns words into checked steps and runs them on a picture. ParseSteps finds each step in the
 * registry, ParseStep puts its options into the slots of Args, FinishStep adds defaults and
 * applies the step's own check, and RunPipeline runs the steps in order, holding sizes to the cap
 * and renewing the picture's flags. Callers without command words enter at TakeOptionValue and
 * FinishStep. Pictures and kernels named by path must be read into the steps between parsing and
 * running, or RunPipeline refuses them. The rest plans sizes, prints help and takes over library
 * results for the steps.
 */
#include "steps.h"

#include "pixvane_steps.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

namespace px::steps {

std::vector<std::string> ChoiceWords(const OptionSpec &o) {
    std::vector<std::string> out;
    for (const Choice &c : o.choices) out.emplace_back(c.word);
    return out;
}

std::vector<std::string> ExampleWords(const Example &example) {
    // Starts with one empty word for the loop to add to; each space then opens the next, so "blur
    // --radius 2" gives three words.
    std::vector<std::string> words(1);
    for (const char *c = example.words; *c; ++c) {
        if (*c == ' ')
            words.emplace_back();
        else
            words.back() += *c;
    }
    return words;
}

// Quotes a word only when it holds a character outside the plain set: "50%" stays bare, "#808080"
// is put in single quotes, since a shell would read the '#' as a comment.
std::string ShellWord(const std::string &word) {
    for (char c : word)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ',' || c == '/' ||
              c == '_' || c == '%'))
            return "'" + word + "'";
    return word;
}

std::string ExampleCommand(const Example &example, const std::string &input, const std::string &output) {
    std::string line = "pixvane " + ShellWord(input);
    for (const std::string &w : ExampleWords(example)) line += " " + ShellWord(w);
    return line + " -o " + ShellWord(output);
}

// The bound of 1e15 keeps the cast to int64_t in range, and infinities fail it. Everything else
// gets the stream's six significant digits, so 0.5 gives "0.5".
std::string NumberText(double v) {
    // Whole numbers in full (a range up to 536870900 is not "5.36871e+08").
    if (v == std::floor(v) && std::fabs(v) < 1e15) return std::to_string(static_cast<int64_t>(v));
    std::ostringstream s;
    s << v;
    return s.str();
}

namespace {

std::string Join(const std::vector<std::string> &words, const char *separator) {
    std::string s;
    for (size_t i = 0; i < words.size(); ++i) s += (i ? separator : "") + words[i];
    return s;
}

std::string Range(const OptionSpec &o) { return NumberText(o.min) + " to " + NumberText(o.max); }

// Every option a step reads is looked up here, some dozens of times a run
// of resize: most declared names are left at their first byte, and none is
// measured.
bool Names(const char *declared, std::string_view name) {
    // Testing for the terminator as well stops the walk at the end of `declared` even if `name`
    // holds a zero byte there, so nothing past the declared string is read.
    size_t k = 0;
    for (; k < name.size(); ++k)
        if (declared[k] != name[k] || declared[k] == '\0') return false;
    // The declared name must end here too, or "max" would match a declared "max-width".
    return declared[k] == '\0';
}

// Gives the number of options when none matches; callers compare with that size before they use
// the result as an index.
size_t OptionIndex(const StepSpec &def, std::string_view name) {
    const char first = name.empty() ? '\0' : name[0];
    const size_t n = def.options.size();
    for (size_t k = 0; k < n; ++k) {
        const char *declared = def.options[k].name;
        if (declared[0] == first && Names(declared, name)) return k;
    }
    return n;
}

const OptionSpec *FindOption(const StepSpec &def, std::string_view name) {
    const size_t k = OptionIndex(def, name);
    return k < def.options.size() ? &def.options[k] : nullptr;
}

// "blur: " before a step's messages; nothing before the program's own.
std::string MessagePrefix(const StepSpec &def) { return *def.name ? std::string(def.name) + ": " : std::string(); }

std::string OptionPrefix(const StepSpec &def, const OptionSpec &o) { return MessagePrefix(def) + "--" + o.name; }

// Parses v->text as a value of `o`; the message names the step and the
// option.
ParseStatus ParseValue(const StepSpec &def, const OptionSpec &o, Value *v, std::string *error) {
    const std::string &text = v->text;
    std::string why;
    // Set before the parse, so even text that fails is marked given. Code that parses a declared
    // default clears the mark afterwards.
    v->given = true;
    switch (o.kind) {
        case Kind::Integer:
            // Leaving the switch by `break` means that the reason is in `why` and is reported at
            // the bottom. A number that parses but lies outside min..max, both ends allowed,
            // writes its own message and returns here.
            if (!ParseInteger(text, &v->integer, &why)) break;
            if (v->integer < o.min || v->integer > o.max) {
                *error = OptionPrefix(def, o) + ": must be between " + NumberText(o.min) + " and " +
                         NumberText(o.max) + " (got " + Brief(text) + ")";
                return ParseStatus::UsageError;
            }
            return ParseStatus::Ok;
        case Kind::Real:
            if (!ParseReal(text, &v->real, &why)) break;
            if (v->real < o.min || v->real > o.max) {
                *error = OptionPrefix(def, o) + ": must be between " + NumberText(o.min) + " and " +
                         NumberText(o.max) + " (got " + Brief(text) + ")";
                return ParseStatus::UsageError;
            }
            return ParseStatus::Ok;
        case Kind::Choice: {
            const auto it = std::find_if(o.choices.begin(), o.choices.end(),
                                         [&text](const Choice &c) { return text == c.word; });
            if (it == o.choices.end()) {
                *error = OptionPrefix(def, o) + ": must be one of " + Join(ChoiceWords(o), ", ") + " (got " +
                         Quoted(text) + ")";
                return ParseStatus::UsageError;
            }
            v->choice = it->value;
            return ParseStatus::Ok;
        }
        case Kind::Colour:
            if (ParseColour(text, &v->rgb, &why)) return ParseStatus::Ok;
            break;
        case Kind::Size:
            if (ParseSize(text, &v->size, &why)) return ParseStatus::Ok;
            break;
        // Shares the field of Kind::Size; an option has one kind, so the two cannot overwrite each
        // other.
        case Kind::Scale:
            if (ParseScale(text, &v->size, &why)) return ParseStatus::Ok;
            break;
        case Kind::Position:
            if (ParsePoint(text, &v->position, &why)) return ParseStatus::Ok;
            break;
        case Kind::Kernel:
            if (ParseKernel(text, &v->kernel, &why)) return ParseStatus::Ok;
            break;
        case Kind::KernelFile:
        case Kind::Image:
            return ParseStatus::Ok;  // the path, read before the steps run
        case Kind::Text:
            if (!text.empty()) return ParseStatus::Ok;
            why = "the name is empty";
            break;
        // Being given is all there is to a flag, so there is no text to parse.
        case Kind::Flag:
            return ParseStatus::Ok;
    }
    *error = OptionPrefix(def, o) + ": " + why;
    return ParseStatus::UsageError;
}

// An alias must be the whole word, so it cannot carry an inline value: "-x=3" does not match an
// alias "-x".
const OptionSpec *FindAlias(const StepSpec &def, const std::string &word) {
    for (const auto &o : def.options)
        if (o.alias && word == o.alias) return &o;
    return nullptr;
}

// The option of `def` a word names ("--name", "--name=v" or an alias).
const OptionSpec *NamedOption(const StepSpec &def, const std::string &word) {
    if (const OptionSpec *o = FindAlias(def, word)) return o;
    if (word.rfind("--", 0) != 0 || word.size() <= 2) return nullptr;
    // In "--radius=5" the '=' is at 8, so 8 - 2 = 6 characters are taken: "radius". Without an '='
    // the count is npos - 2, longer than the word, and substr stops at its end.
    return FindOption(def, std::string_view(word).substr(2, word.find('=') - 2));
}

// Takes the value of option `o`, given inline (`has_value`) or as the next word.
ParseStatus TakeValue(const StepSpec &def, const OptionSpec &o, const std::vector<std::string> &words, size_t *i,
                      bool has_value, std::string_view value, Args *args, std::vector<std::string> *shown,
                      std::string *error, const StepSpec *outer) {
    // The next word is left alone when it starts with "--" or is an option of `outer`. So "-5" can
    // be a value unless `outer` has it as an alias, while in "--radius --gamma 2" the first option
    // gets none and TakeOptionValue refuses it. A value starting with "--" has to be written after
    // an '='.
    if (o.kind != Kind::Flag && !has_value && *i < words.size() && !(outer && OptionOfWord(*outer, words[*i])) &&
        words[*i].rfind("--", 0) != 0) {
        // A view into `words`, which must stay unchanged until TakeOptionValue has copied the
        // text.
        value = words[(*i)++];
        has_value = true;
    }
    return TakeOptionValue(def, o, has_value, value, args, shown, error);
}

// Counts the insertions, deletions and replacements that turn one word into the other, keeping a
// single row of the table: after round i, row[j] is the distance from the first i letters of `a`
// to the first j of `b`. "blr" and "blur" are 1 apart.
size_t EditDistance(const std::string &a, const std::string &b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            // The old row[j] is the next column's diagonal neighbour, so it is saved before the
            // line below overwrites it.
            const size_t up = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
            diagonal = up;
        }
    }
    return row[b.size()];
}

}  // namespace

// One slot for each declared option and a last one for kReadFromSize, which StepsAfterReducedRead
// fills in. Without a step only that last slot exists.
size_t Args::Slots() const { return (def ? def->options.size() : 0) + 1; }

// Looks among the declared options first, then for kReadFromSize. Any other name is a mistake in
// the program, not in the user's words, so it ends the process instead of reading as "not given".
// Code that serves several steps asks Declares or HasIfDeclared first.
size_t Args::Index(std::string_view name) const {
    const size_t k = def ? OptionIndex(*def, name) : 0;
    if (def && k < def->options.size()) return k;
    if (name == kReadFromSize) return Slots() - 1;
    std::fprintf(stderr, "pixvane: internal error: step '%s' looks up --%.*s, which it does not declare\n",
                 def ? def->name : "(none)", static_cast<int>(name.size()), name.data());
    std::abort();
}

// An option inside the step's own table gives its index by subtracting addresses, with no names
// compared; one from elsewhere is looked up by name. std::less is used because plain `<` on
// pointers into different arrays has no specified result.
size_t Args::IndexOf(const OptionSpec &option) const {
    const std::less<const OptionSpec *> before;
    if (def && !before(&option, def->options.data()) && before(&option, def->options.data() + def->options.size()))
        return static_cast<size_t>(&option - def->options.data());
    return Index(option.name);
}

// Slots are made on the first write, all at once, so readers must allow for a vector that is still
// empty, and a later Set for the same step does not move a Value already handed out. `def` has to
// be set before this, since it decides how many slots there are.
Value &Args::Slot(size_t index) {
    if (values_.size() < Slots()) values_.resize(Slots());
    return values_[index];
}

bool Args::Declares(std::string_view name) const { return def && OptionIndex(*def, name) < def->options.size(); }

bool Args::Has(std::string_view name) const { return Get(name).given; }

// Unlike Has, gives false for a name the step does not declare, where Index would abort.
bool Args::HasIfDeclared(std::string_view name) const {
    const size_t k = def ? OptionIndex(*def, name) : 0;
    return def && k < def->options.size() && k < values_.size() && values_[k].given;
}

// An option that was never set reads as a shared blank Value, so the reference is good either way.
// An undeclared name still aborts, even when nothing has been set.
const Value &Args::Get(std::string_view name) const {
    static const Value none;
    const size_t k = Index(name);
    return k < values_.size() ? values_[k] : none;
}

const Value &Args::Of(const OptionSpec &option) const {
    static const Value none;
    const size_t k = IndexOf(option);
    return k < values_.size() ? values_[k] : none;
}

Value &Args::Set(const OptionSpec &option) { return Slot(IndexOf(option)); }

Value &Args::Set(std::string_view name) { return Slot(Index(name)); }

// Built on first use, holding pointers into the four family tables. Those must not move or grow
// afterwards: RegistryDefaults and the C interface tell steps apart by these addresses. The order
// here is also the order of the help list and of the C interface's step numbers.
const std::vector<const StepSpec *> &AllSteps() {
    static const std::vector<const StepSpec *> all = [] {
        std::vector<const StepSpec *> steps;
        for (const auto *family : {&ToneSteps(), &FilterSteps(), &GeometrySteps(), &CompositeSteps()})
            for (const auto &s : *family) steps.push_back(&s);
        return steps;
    }();
    return all;
}

// `name` must not be null. "grey" is taken as "gray"; any other spelling has to match exactly,
// case included.
const StepSpec *FindStep(const char *name) {
    const char *wanted = std::strcmp(name, "grey") == 0 ? "gray" : name;
    for (const StepSpec *s : AllSteps())
        if (s->name[0] == wanted[0] && std::strcmp(wanted, s->name) == 0) return s;
    return nullptr;
}

std::string NearestStepName(const std::string &name) {
    std::string best;
    size_t best_distance = 3;  // suggest only near misses
    for (const StepSpec *s : AllSteps()) {
        const size_t d = EditDistance(name, s->name);
        // Strictly less, so a distance of 3 or more suggests nothing and the first of equally near
        // names in registry order wins.
        if (d < best_distance) {
            best_distance = d;
            best = s->name;
        }
    }
    return best;
}

// Tells a misspelt step from a stray word, which get different messages: "blurr" passes, while
// "photo.jpg" fails on its dot and "10x20" on its first digit.
bool LooksLikeStepName(const std::string &word) {
    // The cast matters for bytes above 127: isalpha is undefined for negative values, which a
    // plain char may hold.
    if (word.empty() || !std::isalpha(static_cast<unsigned char>(word[0]))) return false;
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
    return true;
}

std::string UnknownStepName(const std::string &word) {
    const std::string nearest = NearestStepName(word);
    return "unknown step " + Quoted(word) + (nearest.empty() ? "" : " (did you mean " + nearest + "?)");
}

std::string UnknownStepMessage(const std::string &word) {
    return UnknownStepName(word) + "; 'pixvane --help' lists the steps";
}

// The word is cut at its '=', so "--foo=5" is reported as "--foo"; without one, find gives npos
// and the word is shown whole.
std::string UnknownOptionMessage(const StepSpec &def, const std::string &word) {
    std::vector<std::string> names;
    for (const auto &opt : def.options) names.push_back(std::string("--") + opt.name);
    return std::string(def.name) + ": unknown option " + word.substr(0, word.find('=')) +
           (names.empty() ? std::string(" (it takes no options)") : " (its options: " + Join(names, ", ") + ")");
}

const OptionSpec *OptionOfWord(const StepSpec &def, const std::string &word) { return NamedOption(def, word); }

// The one way in for an option's value, whether it comes from command words or from the C
// interface. `shown` collects the words for display and may be null when nobody reads them.
ParseStatus TakeOptionValue(const StepSpec &def, const OptionSpec &o, bool has_value, std::string_view value,
                            Args *args, std::vector<std::string> *shown, std::string *error) {
    // Comes first because Set below finds the option's slot through `def`.
    args->def = &def;
    if (o.kind == Kind::Flag && has_value) {
        *error = OptionPrefix(def, o) + " takes no value";
        return ParseStatus::UsageError;
    }
    if (o.kind != Kind::Flag && !has_value) {
        *error = OptionPrefix(def, o) + " needs a value (" + o.meta + ")";
        return ParseStatus::UsageError;
    }
    Value &v = args->Set(o);
    // Defaults are filled in later and never marked given, so this catches just a repeat by the
    // caller.
    if (v.given) {
        *error = OptionPrefix(def, o) + " is given twice";
        return ParseStatus::UsageError;
    }
    // The text is kept after parsing: for an image or kernel file it is the path still to be read,
    // and RunPipeline quotes it when that did not happen.
    v.text = value;
    const ParseStatus status = ParseValue(def, o, &v, error);
    if (status != ParseStatus::Ok) return status;
    if (shown) {
        // Shown in one form however it was written: an alias, or "--radius=5", becomes the two
        // words "--radius" and "5".
        shown->push_back(std::string("--") + o.name);
        if (o.kind != Kind::Flag) shown->push_back(v.text);
    }
    return ParseStatus::Ok;
}

ParseStatus ParseOption(const StepSpec &def, const std::vector<std::string> &words, size_t *i, Args *args,
                        std::vector<std::string> *shown, std::string *error, const StepSpec *outer) {
    args->def = &def;
    const std::string &word = words[*i];
    const OptionSpec *o = NamedOption(def, word);
    if (!o) {
        *error = MessagePrefix(def) + "unknown option " + word;
        return ParseStatus::UsageError;
    }
    // Only a word starting with "--" is split at '='.
    const size_t eq = word.rfind("--", 0) == 0 ? word.find('=') : std::string::npos;
    ++*i;
    // `*i` is already past the option's own word, so TakeValue finds a separate value there.
    // "--name=" counts as having an inline value, an empty one, and does not use up the next word.
    return TakeValue(def, *o, words, i, eq != std::string::npos,
                     eq == std::string::npos ? std::string_view() : std::string_view(word).substr(eq + 1), args, shown,
                     error, outer);
}

namespace {

// The registry's defaults, each parsed once from its text (a default's value
// is fixed by its declaration) and copied into every step that leaves it
// out. Any other table's (the program's options, a test's) are parsed each
// time, as is a default that does not parse, for its message.
struct ParsedDefaults {
    const StepSpec *def;
    // Empty where the option has no default, is required, or has a default that does not parse.
    std::vector<std::optional<Value>> values;  // one per option
};

// std::less orders pointers into unrelated tables consistently, which both the sort and the binary
// search rely on.
bool Before(const ParsedDefaults &a, const StepSpec *b) { return std::less<const StepSpec *>()(a.def, b); }

const ParsedDefaults *RegistryDefaults(const StepSpec &def) {
    static const std::vector<ParsedDefaults> all = [] {
        std::vector<ParsedDefaults> out;
        for (const StepSpec *s : AllSteps()) {
            ParsedDefaults d{s, std::vector<std::optional<Value>>(s->options.size())};
            for (size_t k = 0; k < s->options.size(); ++k) {
                const OptionSpec &o = s->options[k];
                if (!o.fallback || !*o.fallback) continue;
                Value v;
                std::string error;
                v.text = o.fallback;
                if (ParseValue(*s, o, &v, &error) != ParseStatus::Ok) continue;
                // ParseValue marked it as given; cleared here so that Has still tells the user's
                // choice from a default.
                v.given = false;
                d.values[k] = std::move(v);
            }
            out.push_back(std::move(d));
        }
        std::sort(out.begin(), out.end(),
                  [](const ParsedDefaults &a, const ParsedDefaults &b) { return Before(a, b.def); });
        return out;
    }();
    const auto it = std::lower_bound(all.begin(), all.end(), &def, Before);
    // lower_bound gives the first entry not below &def, which is a different step when `def` is
    // not in the registry, hence the second comparison.
    return it != all.end() && it->def == &def ? &*it : nullptr;
}

}  // namespace

bool ApplyDefaults(const StepSpec &def, Args *args, std::string *error) {
    args->def = &def;
    const ParsedDefaults *parsed = RegistryDefaults(def);
    for (size_t k = 0; k < def.options.size(); ++k) {
        const OptionSpec &o = def.options[k];
        // A null fallback means the option may simply be absent, an empty one that it is required,
        // and any other text is the default. Values already given are left as they are.
        if (!o.fallback || args->Of(o).given) continue;
        if (!*o.fallback) {
            *error = OptionPrefix(def, o) + " " + o.meta + " is required";
            return false;
        }
        if (parsed && parsed->values[k]) {
            args->Set(o) = *parsed->values[k];
            continue;
        }
        Value v;
        v.text = o.fallback;
        if (ParseValue(def, o, &v, error) != ParseStatus::Ok) return false;
        v.given = false;
        args->Set(o) = std::move(v);
    }
    return true;
}

// words[*i] must already be known as a step's name: the result of FindStep is used untested. On
// success `*i` stands at the first word that is not this step's, where the next step or an option
// of `outer` begins.
ParseStatus ParseStep(const std::vector<std::string> &words, size_t *i, Step *out, std::string *error,
                      const StepSpec *outer) {
    const StepSpec *def = FindStep(words[*i]);
    out->def = def;
    out->args.def = def;
    out->words = {def->name};
    ++*i;
    bool positional_taken = false;
    while (*i < words.size()) {
        const std::string &word = words[*i];
        if (word == "--help" || word == "-h") return ParseStatus::Help;
        if (word.rfind("--", 0) == 0 && word.size() > 2) {
            // The step's own options are tried before those of `outer`, so a "--" name declared by
            // both belongs to the step here.
            if (NamedOption(*def, word)) {
                const ParseStatus status = ParseOption(*def, words, i, &out->args, &out->words, error, outer);
                if (status != ParseStatus::Ok) return status;
                continue;
            }
            if (outer && OptionOfWord(*outer, word)) break;
            *error = UnknownOptionMessage(*def, word);
            return ParseStatus::UsageError;
        }
        // A word that names a step ends this one even where a positional value could stand; such a
        // value has to be given through its option.
        if ((outer && OptionOfWord(*outer, word)) || FindStep(word)) break;
        if (!def->positional || positional_taken) {
            *error = LooksLikeStepName(word) ? UnknownStepMessage(word)
                                             : std::string(def->name) + ": unexpected " + Quoted(word) +
                                                   " (inputs come before the steps, the output after -o)";
            return ParseStatus::UsageError;
        }
        positional_taken = true;
        ++*i;
        // Passed as an inline value, so no further word is taken. It lands in the slot of the
        // option that `positional` names, so giving that option as well is refused as a repeat.
        // `positional` must name a declared option, as the pointer is used untested.
        const ParseStatus status =
            TakeValue(*def, *FindOption(*def, def->positional), words, i, true, word, &out->args, &out->words, error, outer);
        if (status != ParseStatus::Ok) return status;
    }
    // Defaults and required options wait until the words have run out, since any later word could
    // still have supplied them.
    return FinishStep(out, error) ? ParseStatus::Ok : ParseStatus::UsageError;
}

// Defaults go in before the step's own check, so that the check sees the values the step will run
// with, not just those the caller gave.
bool FinishStep(Step *step, std::string *error) {
    if (!ApplyDefaults(*step->def, &step->args, error)) return false;
    if (step->def->check && !step->def->check(step->args, error)) {
        *error = std::string(step->def->name) + ": " + *error;
        return false;
    }
    return true;
}

bool ParseSteps(const std::vector<std::string> &words, std::vector<Step> *steps, std::string *error,
                const StepSpec *outer) {
    // ParseStep advances `i`, always past the step's name at least, so the loop ends.
    for (size_t i = 0; i < words.size();) {
        const std::string &word = words[i];
        if (!FindStep(word)) {
            if (outer && OptionOfWord(*outer, word))
                *error = word.substr(0, word.find('=')) +
                         " is an option of the program, not of a step: not among the steps";
            else if (LooksLikeStepName(word))
                *error = UnknownStepMessage(word);
            else
                *error = Quoted(word) + " is not a step";
            return false;
        }
        // Added before it is parsed, so after a failure the list ends in an unfinished step and
        // must not be run.
        steps->emplace_back();
        const ParseStatus status = ParseStep(words, &i, &steps->back(), error, outer);
        // Help comes back from ParseStep without a message, so one is written here; like a usage
        // error, it ends the parse.
        if (status == ParseStatus::Help) *error = word + ": --help is not a step's word";
        if (status != ParseStatus::Ok) return false;
    }
    return true;
}

namespace {

// Grey needs both to be grey, and one unknown side makes the result unknown: Grey with Colour is
// Colour, but Unknown with Colour is Unknown.
Greyness BothGrey(Greyness a, Greyness b) {
    if (a == Greyness::Grey && b == Greyness::Grey) return Greyness::Grey;
    return a == Greyness::Unknown || b == Greyness::Unknown ? Greyness::Unknown : Greyness::Colour;
}

// Compares the three channel bytes: 0x808080 is grey, 0x808081 is not.
bool IsGreyColour(uint32_t rgb) { return (rgb >> 16 & 0xFF) == (rgb >> 8 & 0xFF) && (rgb >> 8 & 0xFF) == (rgb & 0xFF); }

// An Image or KernelFile option given but not yet read from its file.
const OptionSpec *UnreadFile(const Step &step) {
    for (const OptionSpec &o : step.def->options) {
        const Value &v = step.args.Of(o);
        if (v.given && ((o.kind == Kind::Image && !v.image) || (o.kind == Kind::KernelFile && v.kernel.n == 0)))
            return &o;
    }
    return nullptr;
}

}  // namespace

// Works from the step's declared rules and never looks at pixels, so it costs the same for a
// picture of any size. A rule must not promise more than the step's `run` keeps, because writers
// choose their channels by these flags.
PictureFlags FlagsAfter(const Step &step, const PictureFlags &input) {
    const FlagRules &rules = step.def->flags;
    // Only a step whose rules name its --image has one.
    const bool with_image = rules.grey == Keeps::WithImage || rules.opaque == Keeps::WithImage;
    // Get aborts on an undeclared name, so it is called only for these steps. If no picture was
    // set, the pointer is null and the cases below claim nothing: grey unknown, opaque false.
    const Picture *image = with_image ? step.args.Get("image").image.get() : nullptr;
    PictureFlags out;
    switch (rules.grey) {
        case Keeps::Same:
            out.grey = input.grey;
            break;
        case Keeps::Always:
            out.grey = Greyness::Grey;
            break;
        case Keeps::WithImage:
            out.grey = image ? BothGrey(input.grey, image->flags().grey) : Greyness::Unknown;
            break;
        case Keeps::WithBackground:
            // Grey on 0xFFFFFF stays Grey, Grey on 0xFF0000 becomes Colour, and Unknown stays
            // Unknown on either.
            out.grey = BothGrey(input.grey,
                                IsGreyColour(step.args.Rgb("background")) ? Greyness::Grey : Greyness::Colour);
            break;
        case Keeps::Nothing:
            break;
    }
    switch (rules.opaque) {
        case Keeps::Same:
        case Keeps::WithBackground:  // backgrounds are opaque
            out.opaque = input.opaque;
            break;
        case Keeps::Always:
            out.opaque = true;
            break;
        case Keeps::WithImage:
            // Both pictures must be known to be opaque; one that is not known is enough to drop
            // the claim.
            out.opaque = input.opaque && image && image->flags().opaque;
            break;
        case Keeps::Nothing:
            break;
    }
    return out;
}

// Runs the steps in order on the one picture and stops at the first failure. The picture then
// keeps whatever the earlier steps made of it, so the caller cannot take it as unchanged. A
// `max_pixels` of 0 leaves only the library's own limit.
bool RunPipeline(const std::vector<Step> &steps, Picture &picture, std::string *error, int64_t max_pixels) {
    for (const Step &step : steps) {
        if (const OptionSpec *o = UnreadFile(step)) {
            *error = std::string(step.def->name) + ": --" + o->name + ": " + step.args.Of(*o).text +
                     " was not read";
            return false;
        }
        // Saved before the run, because a step that puts a new handle into the picture resets its
        // flags to unknown.
        const PictureFlags before = picture.flags();
        // The plan first, so that nothing is allocated for a refused size
        // (an empty one is the step's own to explain); then the result
        // itself, whatever the plan said.
        int64_t w = picture.width(), h = picture.height();
        // A step without a size rule is planned at the picture's present size.
        if (step.def->size) step.def->size(step.args, &w, &h);
        bool ok = w <= 0 || h <= 0 || SizeFitsLibrary(w, h, max_pixels);
        if (ok && step.def->working) {
            // Starts again from the picture's size, not the planned result: this is a picture made
            // on the way, which can exceed the cap when both input and result are within it.
            int64_t ww = picture.width(), wh = picture.height();
            step.def->working(step.args, &ww, &wh);
            if (ww > 0 && wh > 0 && !SizeFitsLibrary(ww, wh, max_pixels)) {
                *error = std::string(step.def->name) + ": the picture made on the way of " +
                         PixelCapMessage(ww, wh, max_pixels);
                return false;
            }
        }
        // With a refused plan `ok` is false, so neither the run nor the flags below are touched
        // and the message at the end gives the planned size.
        if (ok && !step.def->run(step.args, picture, error)) {
            *error = std::string(step.def->name) + ": " + *error;
            return false;
        }
        if (ok) picture.set_flags(FlagsAfter(step, before));
        // The real size replaces the planned one in `w` and `h`, so the message names what was
        // made. A result with a side of 0 fails here too.
        if (ok) ok = SizeFitsLibrary(w = picture.width(), h = picture.height(), max_pixels);
        if (!ok) {
            *error = std::string(step.def->name) + ": the result of " + PixelCapMessage(w, h, max_pixels);
            return false;
        }
    }
    return true;
}

// Gives 1, a read at full size, when there is no first step, no known size or no reduction rule.
// Only the first step is asked, since the later ones work on its result and not on what was read.
int ReadReduction(const std::vector<Step> &steps, int64_t width, int64_t height) {
    if (steps.empty() || !steps[0].def->reduction || width <= 0 || height <= 0) return 1;
    return steps[0].def->reduction(steps[0].args, width, height);
}

// Works on a copy, so the caller's steps can still be run on a whole read. The first step finds
// the full size under kReadFromSize and can plan its result from that instead of from the smaller
// picture it is given.
std::vector<Step> StepsAfterReducedRead(const std::vector<Step> &steps, int64_t full_width, int64_t full_height) {
    std::vector<Step> out = steps;
    if (!out.empty()) {
        Value &from = out[0].args.Set(kReadFromSize);
        from.given = true;
        from.position = {full_width, full_height};
    }
    return out;
}

// Follows the sizes through the steps without any picture, noting the largest pixel count among
// the input, the pictures made on the way and the results. 4000 x 3000 shrunk to 400 x 300 reports
// the input's 12,000,000.
PipelineSizes SizeThrough(const std::vector<Step> &steps, int64_t width, int64_t height) {
    PipelineSizes s;
    s.width = width;
    s.height = height;
    // A negative size turns the count into -1, and the test on largest_pixels keeps it there
    // whatever follows. A product too large for int64_t counts as INT64_MAX through PixelCount.
    auto note = [&s] {
        if (s.width < 0 || s.height < 0 || s.largest_pixels < 0)
            s.largest_pixels = -1;
        else
            s.largest_pixels = std::max(s.largest_pixels, PixelCount(s.width, s.height));
    };
    note();
    for (const Step &step : steps) {
        if (step.def->working) {
            // `working` writes over the current size so that note() can count it; the step's input
            // size is then put back, as `size` has to start from that.
            const int64_t w = s.width, h = s.height;
            step.def->working(step.args, &s.width, &s.height);
            note();
            s.width = w;
            s.height = h;
        }
        if (step.def->size) step.def->size(step.args, &s.width, &s.height);
        note();
    }
    // The -1 is a mark for this function alone; callers get 0 when a size went negative.
    if (s.largest_pixels < 0) s.largest_pixels = 0;
    return s;
}

void PrintOptionList(const StepSpec &def, std::FILE *out) {
    for (const auto &o : def.options) {
        std::string head = std::string("  ") + (o.alias ? std::string(o.alias) + ", " : "") + "--" + o.name +
                           (o.kind == Kind::Flag ? "" : std::string(" ") + o.meta);
        std::string tail = o.help;
        if (o.kind == Kind::Integer || o.kind == Kind::Real) tail += "; " + Range(o);
        if (o.kind == Kind::Choice) tail += "; one of " + Join(ChoiceWords(o), ", ");
        if (o.fallback && *o.fallback) tail += std::string(" (default ") + o.fallback + ")";
        if (IsRequired(o)) tail += " (required)";
        // Wrapped at 80 columns, under the text's own column.
        constexpr size_t kColumn = 27, kWidth = 80;
        // Pads the head to column 27: one of 20 characters gets 7 spaces. A head of 27 or more
        // gets a single space and its text follows directly.
        std::string line = head + std::string(head.size() < kColumn ? kColumn - head.size() : 1, ' ');
        size_t used = line.size();
        for (size_t at = 0; at < tail.size();) {
            const size_t space = tail.find(' ', at);
            const std::string word = tail.substr(at, space == std::string::npos ? std::string::npos : space - at);
            // Breaks only a line that already reaches past the text column. A word longer than the
            // 53 columns available is therefore printed whole on its own line, instead of leaving
            // an empty line before it.
            if (used + word.size() > kWidth && used > kColumn) {
                line += "\n" + std::string(kColumn, ' ');
                used = kColumn;
            } else if (used > kColumn && at > 0) {
                // Not before the first word, where `at` is 0: the head's padding already separates
                // it.
                line += ' ';
                ++used;
            }
            line += word;
            used += word.size();
            at = space == std::string::npos ? tail.size() : space + 1;
        }
        std::fprintf(out, "%s\n", line.c_str());
    }
}

// Brackets mark what may be left out. For the positional option the name can be dropped, so a
// required one shows as "[--name] META" and an optional one as "[[--name] META]".
std::string StepUsage(const StepSpec &def) {
    std::string usage = std::string("pixvane INPUT... ") + def.name;
    for (const auto &o : def.options) {
        const bool required = o.fallback && !*o.fallback;
        const std::string name = std::string("--") + o.name, value = name + " " + o.meta;
        if (o.kind == Kind::Flag)
            usage += " [" + name + "]";
        else if (def.positional && std::strcmp(def.positional, o.name) == 0)
            usage += required ? " [" + name + "] " + o.meta : " [[" + name + "] " + o.meta + "]";
        else
            usage += required ? " " + value : " [" + value + "]";
    }
    return usage + " [STEP...] -o OUTPUT";
}

void PrintStepHelp(const StepSpec &def, std::FILE *out) {
    std::fprintf(out, "pixvane %s: %s\n\nusage: %s\n", def.name, def.summary, StepUsage(def).c_str());
    if (!def.options.empty()) std::fprintf(out, "\noptions:\n");
    PrintOptionList(def, out);
    if (def.notes) std::fprintf(out, "\n%s\n", def.notes);
    if (!def.examples.empty()) std::fprintf(out, "\n%s:\n", def.examples.size() == 1 ? "example" : "examples");
    for (const Example &e : def.examples) std::fprintf(out, "  %s\n", ExampleCommand(e).c_str());
}

void PrintStepList(std::FILE *out) {
    for (const StepSpec *s : AllSteps()) std::fprintf(out, "  %-11s %s\n", s->name, s->summary);
}

// Unknown greyness sets neither of its two bits, so 0 says that nothing is known, and
// PictureFlagsFromBits gives back the same flags.
int32_t PictureFlagBits(const PictureFlags &f) {
    return (f.grey == Greyness::Grey ? PIXVANE_PICTURE_GREY : 0) |
           (f.grey == Greyness::Colour ? PIXVANE_PICTURE_COLOUR : 0) | (f.opaque ? PIXVANE_PICTURE_OPAQUE : 0);
}

// A caller may set both the grey and the colour bit; grey then wins. Bits other than these three
// are ignored.
PictureFlags PictureFlagsFromBits(int32_t bits) {
    return {bits & PIXVANE_PICTURE_GREY     ? Greyness::Grey
            : bits & PIXVANE_PICTURE_COLOUR ? Greyness::Colour
                                            : Greyness::Unknown,
            (bits & PIXVANE_PICTURE_OPAQUE) != 0};
}

std::string LibraryRefused(const char *step) {
    return std::string("the library gave no result for ") + step + " (out of memory, or not available in this build)";
}

// On failure the picture keeps its old handle. On success reset frees that one and leaves the
// flags unknown, until RunPipeline sets them by the step's rules.
bool TakeResult(DIBHandle result, Picture &picture, const char *step, std::string *error) {
    if (!result) {
        *error = LibraryRefused(step);
        return false;
    }
    picture.reset(result);
    return true;
}

bool TakeKeepingTransparency(DIBHandle result, Picture &picture, const char *step, std::string *error) {
    // Owns the result from here on, so it is freed if anything below fails.
    Picture out(result);
    if (!out) {
        *error = LibraryRefused(step);
        return false;
    }
    // Has to come before the move, while the old picture still holds its fourth bytes. The result
    // must be of the same size, as CarryTransparency requires.
    CarryTransparency(picture, out);
    picture = static_cast<Picture &&>(out);
    return true;
}

// In a picture 100 rows high, an area 20 high at y = 10 gives top 100 - 10 - 20 = 70 and bottom
// 90. The area is not cut to the picture, so the result may reach outside it.
RECT AreaFromTop(const Picture &picture, const Point &at, int64_t width, int64_t height) {
    // Rows from the top to stored rows (bottom first): the area's top row y
    // is stored row h - 1 - y, so the stored span is [h - y - height, h - y).
    RECT r;
    const int64_t h = picture.height();
    // Positions are 64-bit and may be written far outside the picture; clamping holds them at the
    // ends of the 32-bit range, where a bare cast could wrap to the other side.
    auto clamp = [](int64_t v) { return static_cast<LONG>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    r.left = clamp(at.x);
    r.right = clamp(at.x + width);
    r.top = clamp(h - at.y - height);
    r.bottom = clamp(h - at.y);
    return r;
}
}  // namespace px::steps
