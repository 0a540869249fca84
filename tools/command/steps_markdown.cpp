// The steps written out as Markdown from their declarations, so that the
// README and docs/steps.md say what the parser accepts and nothing else.
#include "steps_markdown.h"

#include <string_view>

namespace px::cli { using namespace px::steps;

namespace {

// Help text is plain prose wrapped for a terminal: one paragraph here, with
// the characters Markdown would take for markup (or a table's column rule)
// shown as themselves.
std::string Prose(const char *text) {
    std::string out;
    for (const char *c = text; *c; ++c) {
        if (*c == '\n') {
            out += ' ';
            continue;
        }
        if (std::string_view("\\`*_[]<>|").find(*c) != std::string_view::npos) out += '\\';
        out += *c;
    }
    return out;
}

// A code span; in a table cell its '|' still ends the cell unless escaped.
std::string Code(const std::string &text) {
    std::string out = "`";
    for (char c : text) out += c == '|' ? std::string("\\|") : std::string(1, c);
    return out + "`";
}

std::string CodeList(const std::vector<std::string> &words) {
    std::string out;
    for (const auto &w : words) out += (out.empty() ? "" : ", ") + Code(w);
    return out;
}

// What is written for each kind of value, as the parsers take it.
std::string KindName(Kind kind) {
    switch (kind) {
        case Kind::Integer:
            return "whole number";
        case Kind::Real:
            return "number";
        case Kind::Choice:
            return "word";
        case Kind::Colour:
            return "colour " + Code("#rrggbb");
        case Kind::Size:
            return "area: " + CodeList({"WxH", "Wx", "xH", "N%"});
        case Kind::Scale:
            return "size: " + CodeList({"WxH", "Wx", "xH", "N%", "WxH!", "WxH^"}) + ", then " + Code(">") + " or " +
                   Code("<") + " if wanted";
        case Kind::Position:
            return "position " + Code("X,Y") + " from the top-left corner";
        case Kind::Image:
            return "picture file";
        case Kind::Kernel:
            return "kernel";
        case Kind::KernelFile:
            return "kernel file";
        case Kind::Flag:
            return "flag, without a value";
        case Kind::Text:
            return "text, not empty";
    }
    return "";
}

// What values the option takes, beyond its kind.
std::string Values(const OptionSpec &o) {
    if (o.kind == Kind::Integer || o.kind == Kind::Real) return NumberText(o.min) + " to " + NumberText(o.max);
    if (o.kind == Kind::Choice) return CodeList(ChoiceWords(o));
    return "";
}

std::string Default(const OptionSpec &o) {
    if (!o.fallback) return "";
    return *o.fallback ? Code(o.fallback) : std::string("required");
}

std::string Sentence(const char *text) {
    std::string out = Prose(text);
    if (!out.empty() && out[0] >= 'a' && out[0] <= 'z') out[0] = static_cast<char>(out[0] - 'a' + 'A');
    return out + ".";
}

std::string OptionNames(const StepSpec &def) {
    std::vector<std::string> names;
    for (const auto &o : def.options) names.push_back(std::string("--") + o.name);
    return CodeList(names);
}

}  // namespace

std::string StepTableMarkdown(const std::vector<const StepSpec *> &steps) {
    std::string out = "| Step | What it does | Options |\n|---|---|---|\n";
    for (const StepSpec *s : steps)
        out += "| [" + Code(s->name) + "](docs/steps.md#" + s->name + ") | " + Prose(s->summary) + " | " +
               OptionNames(*s) + " |\n";
    return out;
}

std::string StepReferenceMarkdown(const std::vector<const StepSpec *> &steps) {
    std::string out;
    for (const StepSpec *s : steps) {
        out += std::string("\n## ") + s->name + "\n\n" + Sentence(s->summary) + "\n\n    " + StepUsage(*s) + "\n";
        if (!s->options.empty()) {
            out += "\n| Option | Value | Kind | Takes | Default | What it sets |\n|---|---|---|---|---|---|\n";
            for (const auto &o : s->options) {
                const bool positional = s->positional && std::string(s->positional) == o.name;
                out += "| " + (o.alias ? Code(o.alias) + ", " : std::string()) + Code(std::string("--") + o.name) +
                       (positional ? " (its name may be left out)" : "") +
                       " | " + (o.kind == Kind::Flag ? "" : Code(o.meta)) + " | " + KindName(o.kind) + " | " +
                       Values(o) + " | " + Default(o) + " | " + Prose(o.help) + " |\n";
            }
        }
        if (s->notes) out += "\n" + Prose(s->notes) + "\n";
        if (!s->examples.empty()) out += s->examples.size() == 1 ? "\nExample:\n\n" : "\nExamples:\n\n";
        for (const Example &e : s->examples) out += "    " + ExampleCommand(e) + "\n";
    }
    return out;
}
}  // namespace px::cli
