// The command-line parser called directly: numbers, the one table of the
// program's and the steps' options, and the words' roles.
#include "command.h"
#include "options.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

using namespace px::steps;
using namespace px::files;
using namespace px::cli;

namespace {

// Calls the parser, the steps' size calculation and the help printer inside the test process and
// compares what they return with literal expectations. Parse, the helper most tests go through,
// gathers the status, the command and the message of one ParseCommand call, and a test looks into
// the command once the status is known to be Ok. The size test feeds SizeThrough with steps that
// Parse has just produced, so it relies on parsing as well. Lines are given as words without a
// program name in front.
TEST(ParseReal, NumbersAtTheEdgesOfDouble) {
    struct Case {
        const char *text;
        bool ok;
        double value;
        const char *why;
    } cases[] = {
        {"5e-324", true, 5e-324, ""},           // the smallest subnormal: strtod says ERANGE
        {"2.2250738585072e-308", true, 2.2250738585072e-308, ""},
        {"1e-400", true, 0, ""},                // below every double: rounds to 0
        {"-1e-400", true, -0.0, ""},
        {"1.7976931348623157e308", true, DBL_MAX, ""},
        {"1e400", false, 0, "'1e400' is too large a number"},
        {"inf", false, 0, "'inf' is not a number"},
        {"nan", false, 0, "'nan' is not a number"},
        {" 1", false, 0, "' 1' is not a number"},
        {"1x", false, 0, "'1x' is not a number"},
        {"", false, 0, "'' is not a number"},
    };
    for (const Case &c : cases) {
        // Starts at a value no row expects, so a call that reports success without storing a
        // number fails the comparison below.
        double v = -1;
        std::string why;
        EXPECT_EQ(ParseReal(c.text, &v, &why), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(v, c.value) << c.text;
            // -0.0 == 0.0 is true, so the comparison above cannot tell them apart; only the sign
            // bit shows that "-1e-400" kept its minus when it rounded to zero.
            EXPECT_EQ(std::signbit(v), std::signbit(c.value)) << c.text;
        } else {
            EXPECT_EQ(why, c.why) << c.text;
        }
    }
}

// The outcome of one parse. The command is worth reading only after status has been checked, as a
// refused line promises nothing here about its fields.
struct Parsed {
    ParseStatus status;
    Command command;
    std::string error;
};

Parsed Parse(const std::vector<std::string> &words) {
    Parsed p;
    p.status = ParseCommand(words, &p.command, &p.error);
    return p;
}

TEST(ParseCommand, ProgramOptionsAnywhereAndTheirDefaults) {
    // "2" belongs to blur, and the options between and after the steps go to the program, so b.png
    // is the one word out of place.
    const Parsed p = Parse({"--quality=70", "a.png", "blur", "2", "--strip", "-o", "out/", "gray", "--jobs", "3",
                            "--format", "webp", "--lossless", "b.png"});
    // A word after the steps is not an input: b.png must be refused.
    EXPECT_EQ(p.status, ParseStatus::UsageError);
    EXPECT_EQ(p.error, "unexpected 'b.png' after the steps (inputs come before the steps, the output after -o)");
    const Parsed q = Parse({"--quality=70", "a.png", "b.png", "blur", "2", "--strip", "-o", "out/", "gray", "--jobs",
                            "3", "--format", "webp", "--lossless", "--no-autorotate"});
    ASSERT_EQ(q.status, ParseStatus::Ok) << q.error;
    const Command &c = q.command;
    EXPECT_EQ(c.inputs, (std::vector<std::string>{"a.png", "b.png"}));
    // Stops the test here on a wrong count, because the next lines index both steps.
    ASSERT_EQ(c.steps.size(), 2u);
    EXPECT_STREQ(c.steps[0].def->name, "blur");
    EXPECT_STREQ(c.steps[1].def->name, "gray");
    EXPECT_EQ(c.output, "out/");
    EXPECT_EQ(c.format, Format::Webp);
    // --format is the output's; a stream's own format comes from its bytes.
    EXPECT_EQ(c.read.format, Format::Unknown);
    EXPECT_EQ(c.write.quality, 70);
    EXPECT_TRUE(c.write.lossless);
    EXPECT_TRUE(c.write.strip);
    EXPECT_FALSE(c.read.autorotate);
    // Goes with autorotate being off: a picture not turned on reading has to keep its orientation
    // on writing to be shown the same way.
    EXPECT_TRUE(c.write.keep_orientation);
    EXPECT_EQ(c.jobs, 3u);
    // Not given: the table's defaults.
    EXPECT_EQ(c.write.png_compression, 6);
    EXPECT_EQ(c.write.background, 0xFFFFFFu);
    EXPECT_FALSE(c.write.progressive);
    EXPECT_FALSE(c.overwrite);
}

TEST(ParseCommand, AStepsOwnOptionComesBeforeTheProgramsOfTheSameName) {
    // The place of the option decides its owner. After resize, --background is taken by the step,
    // which has one of its own, and the program's stays at white; in the second line it comes
    // before any step and so sets the program's, leaving the step's not given.
    const Parsed p = Parse({"in.png", "resize", "10x10", "--mode", "fit", "--background", "#102030", "-o", "x.jpg"});
    ASSERT_EQ(p.status, ParseStatus::Ok) << p.error;
    EXPECT_EQ(p.command.steps[0].args.Rgb("background"), 0x102030u);
    EXPECT_EQ(p.command.write.background, 0xFFFFFFu);
    const Parsed q = Parse({"in.png", "--background", "#000000", "resize", "10x10", "-o", "x.jpg"});
    ASSERT_EQ(q.status, ParseStatus::Ok) << q.error;
    EXPECT_EQ(q.command.write.background, 0u);
    EXPECT_FALSE(q.command.steps[0].args.Has("background"));
}

TEST(ParseCommand, DoubleDashMakesEveryLaterWordAnInput) {
    // Without the --, these words would read as an output option, a step and a flag. The -o before
    // it still counts, which is why the line has an output.
    const Parsed p = Parse({"-o", "out/", "--", "-", "-o", "blur", "--quiet"});
    ASSERT_EQ(p.status, ParseStatus::Ok) << p.error;
    EXPECT_EQ(p.command.inputs, (std::vector<std::string>{"-", "-o", "blur", "--quiet"}));
    EXPECT_TRUE(p.command.steps.empty());
    EXPECT_FALSE(p.command.quiet);
    // An -o after -- is an input, and the message says so.
    const Parsed q = Parse({"--", "a.png", "-o", "b.png"});
    EXPECT_EQ(q.status, ParseStatus::UsageError);
    EXPECT_NE(q.error.find("after --, every word is an input, -o too"), std::string::npos) << q.error;
}

TEST(ParseCommand, RefusedLines) {
    // The message is a fragment searched for in the error, not the whole text: the last row leaves
    // out "(got 0)". The rows also fix less obvious rules: -o and --output count as the same
    // option when repeated, an empty value after = is not filled from the next word, and gray,
    // having no --quality, passes it on to the program's range check.
    struct Case {
        std::vector<std::string> words;
        const char *message;
    } cases[] = {
        {{"a.png", "-o", "x.png", "--output", "y.png"}, "--output is given twice"},
        {{"a.png", "-o"}, "--output needs a value (PATH)"},
        {{"a.png", "-o", "--quiet"}, "--output needs a value (PATH)"},
        {{"a.png", "-o="}, "unknown option -o="},
        {{"a.png", "--output=", "x"}, "--output: the name is empty"},
        {{"a.png", "--format", "pcx", "-o", "x"}, "--format: must be one of png, jpg, jpeg, jpe, bmp, dib, webp, tif, tiff, gif"},
        {{"a.png", "--compression", "10", "-o", "x"}, "--compression: must be between 0 and 9 (got 10)"},
        {{"a.png", "--quality", "0", "-o", "x"}, "--quality: must be between 1 and 100 (got 0)"},
        {{"a.png", "--strip=yes", "-o", "x"}, "--strip takes no value"},
        {{"a.png", "--background", "white", "-o", "x"}, "--background: 'white' is not a colour"},
        {{"a.png", "blur", "--sigma", "-o", "x"}, "blur: --sigma needs a value (SIGMA)"},
        {{"a.png", "blur", "--sigma", "5e-324", "--sigma", "1", "-o", "x"}, "blur: --sigma is given twice"},
        {{"a.png", "gray", "--quality", "0", "-o", "x"}, "--quality: must be between 1 and 100"},
    };
    for (const Case &c : cases) {
        const Parsed p = Parse(c.words);
        EXPECT_EQ(p.status, ParseStatus::UsageError) << c.message;
        EXPECT_NE(p.error.find(c.message), std::string::npos) << "'" << c.message << "' in " << p.error;
    }
    // A subnormal sigma is a number (and within the range).
    EXPECT_EQ(Parse({"a.png", "blur", "--sigma", "5e-324", "-o", "x.png"}).status, ParseStatus::Ok);
}

TEST(ParseCommand, KernelFilesAreReadOnceAndCapped) {
    // /dev/zero never ends, so this returns only if reading stops at the cap. The line itself is
    // well formed, hence FileError and not UsageError.
    const Parsed zero = Parse({"a.png", "filter", "--kernel-file", "/dev/zero", "-o", "x.png"});
    EXPECT_EQ(zero.status, ParseStatus::FileError);
    EXPECT_NE(zero.error.find("filter: --kernel-file: /dev/zero: more than 1 MiB"), std::string::npos) << zero.error;
    const std::string name = ::testing::TempDir() + "pixvane-kernel.txt";
    std::FILE *f = std::fopen(name.c_str(), "w");
    ASSERT_TRUE(f);
    // Comments may make a kernel file long; up to the cap it is read whole.
    std::fputs("0 -1 0 # top\n-1 5 -1\n0 -1 0\n", f);
    // Each line is 62 bytes, so 8000 of them make 496,000 bytes: a long file, yet under the
    // 1,048,576 of the cap.
    for (int i = 0; i < 8000; ++i) std::fputs("# a long comment line that takes up room in the file ........\n", f);
    // Closing flushes the buffered text, which must be on disk before the parser opens the file by
    // name.
    std::fclose(f);
    const Parsed ok = Parse({"a.png", "filter", "--kernel-file", name, "-o", "x.png"});
    // Removed before the assertion, which would leave the test on failure and the file behind. The
    // weights are already in the command, so nothing below needs the file.
    std::remove(name.c_str());
    ASSERT_EQ(ok.status, ParseStatus::Ok) << ok.error;
    EXPECT_EQ(ok.command.steps[0].args.Get("kernel-file").kernel.weights,
              (std::vector<int32_t>{0, -1, 0, -1, 5, -1, 0, -1, 0}));
}

TEST(ParseCommand, AnyLineOfKnownWordsGivesAnAnswer) {
    // Lines drawn from the words the parser treats specially, in any order:
    // each gives a status, a message when refused, and a whole command when
    // taken (run under the sanitizers, this also finds reads past the words).
    const std::vector<std::string> vocabulary = {
        "a.png", "b.jpg", "-", "--", "-o", "--output", "--output=", "--output=x.png", "out/", "x.png",
        "--format", "webp", "--format=gif", "--quality", "101", "5e-324", "1e400", "--jobs", "0", "4",
        "--strip", "--strip=1", "--background", "#fff", "--help", "-h", "--version", "gallery", "help",
        "blur", "--sigma", "2", "resize", "50%", "99999999x1", "--mode", "fit", "rotate", "-90", "crop",
        "--at", "1,1", "--size", "3x3", "wind", "--random", "gray", "grey", "blurr", "--frobnicate", "=",
        "800x600^", "9x>", "--pad", "--crop", "!", "<",
    };
    // A fixed seed gives the same 3000 lines on every run, so a failure can be repeated. The
    // unsigned arithmetic below wraps at 32 bits, which is well defined.
    uint32_t seed = 12345;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    for (int line = 0; line < 3000; ++line) {
        // Gives 0 to 8 words, so the empty line is tried too.
        std::vector<std::string> words(next() % 9);
        // The low bits of such a generator repeat after short cycles; shifting them out spreads
        // the choice over the vocabulary.
        for (auto &w : words) w = vocabulary[(next() >> 8) % vocabulary.size()];
        const Parsed p = Parse(words);
        // An accepted line with an action other than Run need not have inputs or an output, so
        // nothing more is asked of it.
        if (p.status == ParseStatus::Ok && p.command.action == Command::Action::Run) {
            EXPECT_FALSE(p.command.inputs.empty());
            EXPECT_FALSE(p.command.output.empty());
        } else if (p.status != ParseStatus::Ok) {
            EXPECT_FALSE(p.error.empty());
        }
    }
}

TEST(SizeThrough, TheStepsGeometryBeforeAnyWork) {
    struct Case {
        std::vector<std::string> steps;
        int64_t width, height;  // the input's; -1 not known
        // largest is the highest pixel count along the chain, the input included, and 0 when the
        // input is not known. In the crop row, 400x turns 40 x 30 into 400 x 300, or 120,000
        // pixels; the crop from column 10 then has only 390 of its 1000 columns left.
        int64_t out_width, out_height, largest;
    } cases[] = {
        {{"gray", "blur", "2"}, 40, 30, 40, 30, 1200},
        {{"rotate", "90"}, 40, 30, 30, 40, 1200},
        {{"rotate", "-180"}, 40, 30, 40, 30, 1200},
        {{"resize", "50%", "rotate", "270"}, 40, 30, 15, 20, 1200},
        {{"resize", "400x", "crop", "--at", "10,5", "--size", "1000x20"}, 40, 30, 390, 20, 400 * 300},
        // Before a picture is read only an absolute size is known.
        {{"resize", "300x200!", "rotate", "90"}, -1, -1, 200, 300, 0},
        {{"resize", "300x", "rotate", "90"}, -1, -1, -1, -1, 0},
        {{"resize", "300x200!", "crop", "--size", "10x10"}, -1, -1, 10, 10, 0},
        {{"crop", "--size", "10x10", "resize", "50%"}, -1, -1, -1, -1, 0},
    };
    for (const Case &c : cases) {
        // The parser wants a whole line, so the steps get an input and an output around them. The
        // sizes come from the table, not from in.png.
        std::vector<std::string> words = {"in.png"};
        words.insert(words.end(), c.steps.begin(), c.steps.end());
        words.insert(words.end(), {"-o", "out.png"});
        const Parsed p = Parse(words);
        ASSERT_EQ(p.status, ParseStatus::Ok) << p.error;
        const PipelineSizes s = SizeThrough(p.command.steps, c.width, c.height);
        EXPECT_EQ(s.width, c.out_width) << words[1];
        EXPECT_EQ(s.height, c.out_height) << words[1];
        EXPECT_EQ(s.largest_pixels, c.largest) << words[1];
    }
}

TEST(ProgramHelp, ListsEveryOptionOfTheTable) {
    // open_memstream sets text and size reliably only at a flush or close, so the stream is closed
    // before they are read. The buffer is the caller's to free, once it has been copied into the
    // string.
    char *text = nullptr;
    size_t size = 0;
    std::FILE *out = open_memstream(&text, &size);
    PrintProgramHelp(out);
    std::fclose(out);
    const std::string help(text, size);
    std::free(text);
    // Walking the table itself means an option added there is checked without a change here.
    for (const OptionSpec &o : ProgramOptions().options) {
        EXPECT_NE(help.find(std::string("--") + o.name), std::string::npos) << o.name;
    }
    EXPECT_NE(help.find("-o, --output PATH"), std::string::npos);
    EXPECT_NE(help.find("(default #ffffff)"), std::string::npos) << "the JPEG background is named in the help";
}

}  // namespace
