// The table of formats is the one place a format is described: every word it
// lists works wherever a format is named, every message that lists formats
// lists exactly its rows (the README's list, its Markdown, is checked by the
// lists_formats test).
#include "tool_support.h"

#include "formats.h"

#include <cctype>
#include <cstring>

using namespace px::steps;
using namespace px::files;

namespace cli {
namespace {

class FormatTable : public ProgramTest {};

Format FormatOfFile(const std::string &path) {
    // The format is judged from the file's bytes alone, so a wrong extension on the path cannot
    // sway the answer.
    const std::string bytes = ReadFile(path);
    return FormatFromBytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
}

std::string Upper(std::string s) {
    // toupper is undefined for negative values other than EOF, and char may be signed, hence the
    // cast to unsigned char first.
    for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Each row's names and extensions (without dots), each once.
std::vector<std::pair<std::string, Format>> EveryWord() {
    std::vector<std::pair<std::string, Format>> words;
    auto add = [&words](const std::string &w, Format f) {
        // A word that is both a name and an extension keeps its first place. The order matters,
        // because the --format message is compared with this list item by item.
        for (const auto &seen : words)
            if (seen.first == w) return;
        words.push_back({w, f});
    };
    for (const FormatInfo &f : Formats()) {
        for (const char *name : f.names)
            if (name) add(name, f.format);
        // Adding 1 skips the leading dot, so ".png" is listed as "png". Null slots in either array
        // are passed over.
        for (const char *extension : f.extensions)
            if (extension) add(extension + 1, f.format);
    }
    return words;
}

TEST_F(FormatTable, EveryNameAndExtensionWritesItsFormatBothWays) {
    WritePng(Path("in.png"), Pattern(5, 4), false);
    int n = 0;
    for (const auto &[word, format] : EveryWord()) {
        SCOPED_TRACE(word);
        // A name that says nothing, so that only --format decides.
        const std::string forced = Path("forced" + std::to_string(n) + ".out");
        Result r = Pixvane({Path("in.png"), "--format", word, "-o", forced});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(FormatOfFile(forced), format);
        // The extension alone picks the format here, in lower and in upper case. The counter rises
        // for each spelling, so no output is taken for one left by an earlier word.
        for (const std::string &spelling : {word, Upper(word)}) {
            const std::string named = Path("named" + std::to_string(n++) + "." + spelling);
            r = Pixvane({Path("in.png"), "-o", named});
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(FormatOfFile(named), format) << named;
        }
    }
}

// The items of the list between `before` and `after` in `text`, split at
// ", ", " or " and " and ".
std::vector<std::string> ListedBetween(const std::string &text, const std::string &before, const std::string &after) {
    const size_t start = text.find(before);
    // A missing marker comes back as a one-item list holding the whole text, so the comparison
    // fails and shows what was searched.
    if (start == std::string::npos) return {"(no '" + before + "' in: " + text + ")"};
    const size_t from = start + before.size();
    const size_t end = text.find(after, from);
    if (end == std::string::npos) return {"(no '" + after + "' in: " + text + ")"};
    std::string list = text.substr(from, end - from);
    for (const char *joint : {" or ", " and "}) {
        // The replacement holds neither joint, so the search runs out: "a, b or c" becomes "a, b,
        // c".
        for (size_t at; (at = list.find(joint)) != std::string::npos;) list.replace(at, std::strlen(joint), ", ");
    }
    std::vector<std::string> items;
    // For "PNG, BMP" the first comma is at 3, giving "PNG"; the search goes on at 5, finds no
    // comma and returns with "BMP" as the last item. An empty list gives one empty item.
    for (size_t at = 0;;) {
        const size_t comma = list.find(", ", at);
        items.push_back(list.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return items;
        at = comma + 2;
    }
}

std::vector<std::string> Column(FormatField field) {
    // One entry for each row, in the table's order: its display name, its first word or its first
    // extension with the dot.
    std::vector<std::string> out;
    for (const FormatInfo &f : Formats())
        out.push_back(field == FormatField::Name ? f.name : field == FormatField::Word ? f.names[0] : f.extensions[0]);
    return out;
}

TEST_F(FormatTable, MessagesListExactlyTheTablesFormats) {
    WriteFile(Path("text.png"), "hello, world\n");
    WritePng(Path("in.png"), Pattern(5, 4), false);
    std::vector<uint8_t> bytes;
    std::string encode_error;
    // An unknown format has to fail, since the text it leaves in encode_error is one of the
    // messages compared below.
    ASSERT_FALSE(EncodeImage(Picture::New(2, 2), nullptr, Format::Unknown, WriteOptions(), &bytes, &encode_error));
    const std::string help = Pixvane({"--help"}).out;
    std::vector<std::string> every_word;
    for (const auto &[word, format] : EveryWord()) every_word.push_back(word);
    const struct Case {
        const char *what;
        std::string text, before, after;
        std::vector<std::string> expected;
    } cases[] = {
        {"unreadable input", Pixvane({Path("text.png"), "-o", Path("o.png")}).err, "not a ", " file",
         Column(FormatField::Name)},
        {"output name", Pixvane({Path("in.png"), "-o", Path("o.xyz")}).err, "(name it ", ", or give --format)",
         Column(FormatField::Extension)},
        {"encoding without a format", encode_error, "(use ", ", or --format)", Column(FormatField::Extension)},
        {"help's first line", help, "image operations on ", " files", Column(FormatField::Name)},
        {"help's format sentence", help, "Formats: ", " are read and written", Column(FormatField::Word)},
        {"--format choices", Pixvane({Path("in.png"), "--format", "pcx", "-o", Path("o.png")}).err,
         "must be one of ", " (got", every_word},
    };
    // Comparing whole vectors catches a missing format, an extra one and a changed order alike.
    for (const Case &c : cases) EXPECT_EQ(ListedBetween(c.text, c.before, c.after), c.expected) << c.what;
}

}  // namespace
}  // namespace cli
