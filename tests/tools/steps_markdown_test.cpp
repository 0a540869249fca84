// The steps as Markdown: whatever a step's help text holds, its tables keep
// their columns and its prose reads as written, not as markup; the README's
// links each name a heading of the steps' page.
#include "steps_markdown.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string_view>

using namespace px::steps;
using namespace px::cli;

namespace {

constexpr std::string_view kMarkup = "\\`*_[]<>|";

bool NeverRuns(const Args &, Picture &, std::string *) { return false; }

// A step whose every text holds what Markdown would take for markup.
const StepSpec &Awkward() {
    static const StepSpec step = {
        "awkward",
        "a | b, *bold* <b> _under_ [link](x) `code` back\\slash",
        "pick",
        {{"pick", Kind::Choice, "WORD", "one | the other", "left", 0, 0, {{"left", 0}, {"right", 1}}},
         {"count", Kind::Integer, "N", "how *many*\nof them", "", 1, 9, {}, "-n"},
         {"quiet", Kind::Flag, "", "no <output>", nullptr}},
        NeverRuns,
        {},
        "A first line\n> that is no quote\n- nor a list | nor a cell.",
        {{"awkward right -n 3"}}};
    return step;
}

// The cells of a table row, split at the '|' that no '\' escapes.
std::vector<std::string> Cells(const std::string &row) {
    std::vector<std::string> cells;
    std::string cell;
    for (size_t i = 1; i < row.size(); ++i) {
        if (row[i] == '|' && row[i - 1] != '\\') {
            cells.push_back(cell.size() > 1 ? cell.substr(1, cell.size() - 2) : "");
            cell.clear();
        } else {
            cell += row[i];
        }
    }
    return cells;
}

std::vector<std::string> Lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Every row of every table in `text`, its cells, checking on the way that
// each row has its header's number of columns.
std::vector<std::vector<std::string>> TableRows(const std::string &text) {
    std::vector<std::vector<std::string>> rows;
    size_t columns = 0;
    for (const std::string &line : Lines(text)) {
        if (line.empty() || line[0] != '|') {
            columns = 0;
            continue;
        }
        const auto cells = Cells(line);
        if (columns == 0) columns = cells.size();
        EXPECT_EQ(cells.size(), columns) << line;
        if (line.rfind("|---", 0) != 0) rows.push_back(cells);
    }
    return rows;
}

// Prose as a reader sees it: every markup character must come escaped.
std::string Shown(const std::string &prose) {
    std::string out;
    for (size_t i = 0; i < prose.size(); ++i) {
        if (prose[i] == '\\' && i + 1 < prose.size() && kMarkup.find(prose[i + 1]) != std::string_view::npos) {
            out += prose[++i];
        } else if (kMarkup.find(prose[i]) != std::string_view::npos) {
            return "(unescaped '" + std::string(1, prose[i]) + "' in: " + prose + ")";
        } else {
            out += prose[i];
        }
    }
    return out;
}

std::string OneLine(std::string text) {
    for (char &c : text)
        if (c == '\n') c = ' ';
    return text;
}

TEST(StepMarkdown, TablesKeepTheirColumnsAndProseReadsAsWritten) {
    const StepSpec &s = Awkward();
    const auto list = TableRows(StepTableMarkdown({&s}));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(Shown(list[1][1]), s.summary);
    EXPECT_EQ(list[1][2], "`--pick`, `--count`, `--quiet`");

    const std::string page = StepReferenceMarkdown({&s});
    const auto options = TableRows(page);
    ASSERT_EQ(options.size(), 1 + s.options.size());
    const struct Row {
        const char *option, *value, *takes, *fallback;
    } expected[] = {
        {"`--pick` (its name may be left out)", "`WORD`", "`left`, `right`", "`left`"},
        {"`-n`, `--count`", "`N`", "1 to 9", "required"},
        {"`--quiet`", "", "", ""},
    };
    for (size_t i = 0; i < s.options.size(); ++i) {
        SCOPED_TRACE(s.options[i].name);
        const auto &cells = options[i + 1];
        ASSERT_EQ(cells.size(), 6u);
        EXPECT_EQ(cells[0], expected[i].option);
        EXPECT_EQ(cells[1], expected[i].value);
        EXPECT_EQ(cells[3], expected[i].takes);
        EXPECT_EQ(cells[4], expected[i].fallback);
        EXPECT_EQ(Shown(cells[5]), OneLine(s.options[i].help));
    }
    // The notes are one paragraph: a line of theirs never starts a quote or a list.
    const size_t notes = page.find("\nA first line");
    ASSERT_NE(notes, std::string::npos) << page;
    const std::string paragraph = page.substr(notes + 1, page.find('\n', notes + 1) - notes - 1);
    EXPECT_EQ(Shown(paragraph), OneLine(s.notes));
    EXPECT_NE(page.find("\n    pixvane in.png awkward right -n 3 -o out.png\n"), std::string::npos) << page;
}

TEST(StepMarkdown, EveryStepIsListedAndLinkedToItsHeadingInOrder) {
    const std::string list = StepTableMarkdown(), page = StepReferenceMarkdown();
    const auto rows = TableRows(list);
    const auto steps = AllSteps();
    ASSERT_EQ(rows.size(), 1 + steps.size());
    TableRows(page);  // for its column checks
    size_t last_heading = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        const std::string name = steps[i]->name;
        EXPECT_EQ(rows[i + 1][0], "[`" + name + "`](docs/steps.md#" + name + ")");
        const size_t heading = page.find("\n## " + name + "\n");
        ASSERT_NE(heading, std::string::npos) << name;
        EXPECT_TRUE(i == 0 || heading > last_heading) << name << " is out of order";
        last_heading = heading;
    }
}

}  // namespace
