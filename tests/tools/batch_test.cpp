// Many files to a folder, the gallery, and the help texts.
#include "tool_support.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace cli {
namespace {

class Batch : public ProgramTest {};

TEST_F(Batch, OneCorruptFileDoesNotStopTheOthers) {
    std::filesystem::create_directory(Path("in"));
    WritePng(Path("in/a.png"), Pattern(20, 10), false);
    WriteJpeg(Path("in/b.jpg"), Pattern(12, 30));
    WriteBmp(Path("in/c.bmp"), Pattern(7, 5), 24, true);
    WriteFile(Path("in/d.png"), ReadFile(Path("in/a.png")).substr(0, 60));
    WriteFile(Path("in/notes.txt"), "not a picture, not taken from a folder");
    WritePng(Path("e.png"), Pattern(9, 9), false);
    const Result r = Pixvane({Path("in"), Path("e.png"), "gray", "-o", Path("out"), "--verbose"});
    EXPECT_EQ(r.code, 1);
    // One line for the bad file, one for the summary.
    EXPECT_NE(r.err.find("pixvane: " + Path("in/d.png") + ": truncated PNG"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("4 files done, 1 failed, "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" megapixels, "), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 2) << r.err;
    EXPECT_EQ(Listing("out"), (std::vector<std::string>{"a.png", "b.jpg", "c.bmp", "e.png"}));
    const Rgba c = ReadBmp(Path("out/c.bmp"));
    EXPECT_EQ(c.width, 7);
    EXPECT_EQ(c.at(6, 4)[0], c.at(6, 4)[1]) << "grey";
    EXPECT_EQ(ReadPng(Path("out/a.png")).width, 20);
}

TEST_F(Batch, QuietWhenNotOnATerminalAndFormatsConverted) {
    for (int i = 0; i < 12; ++i) WritePng(Path("p" + std::to_string(i) + ".png"), Pattern(30 + i, 20), false);
    std::vector<std::string> args;
    for (int i = 0; i < 12; ++i) args.push_back(Path("p" + std::to_string(i) + ".png"));
    args.insert(args.end(), {"blur", "1", "--format", "bmp", "-o", Path("out/"), "--jobs", "4"});
    const Result r = Pixvane(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Listing("out").size(), 12u);
    EXPECT_EQ(ReadBmp(Path("out/p11.bmp")).width, 41);
    // Done again: every output is there already and nothing is replaced.
    const Result again = Pixvane(args);
    EXPECT_EQ(again.code, 1);
    EXPECT_NE(again.err.find("already exists"), std::string::npos);
    EXPECT_EQ(Listing("out").size(), 12u) << "no temporaries left";
}

TEST_F(Batch, RandomWindIsTheSameForEveryFileAndRun) {
    // Each file starts the library's generator afresh, whichever thread and
    // whatever ran before.
    const Rgba picture = Pattern(40, 30);
    for (const char *name : {"a.png", "b.png", "c.png", "d.png"}) WritePng(Path(name), picture, false);
    const Result r = Pixvane(
        {Path("a.png"), Path("b.png"), Path("c.png"), Path("d.png"), "wind", "9", "--random", "-o", Path("out")});
    ASSERT_EQ(r.code, 0) << r.err;
    const Rgba a = ReadPng(Path("out/a.png"));
    EXPECT_FALSE(a == picture);
    for (const char *name : {"out/b.png", "out/c.png", "out/d.png"}) EXPECT_TRUE(ReadPng(Path(name)) == a) << name;
    ASSERT_EQ(Pixvane({Path("a.png"), "wind", "9", "--random", "-o", Path("single.png")}).code, 0);
    EXPECT_TRUE(ReadPng(Path("single.png")) == a);
}

TEST_F(Batch, OutputNamesThatClashAreRefused) {
    std::filesystem::create_directory(Path("x"));
    WritePng(Path("x/a.png"), Pattern(4, 4), false);
    WriteBmp(Path("a.bmp"), Pattern(4, 4), 24, false);
    const Result r = Pixvane({Path("x/a.png"), Path("a.bmp"), "--format", "png", "-o", Path("out")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(Path("a.bmp") + ": its output " + Path("out/a.png") + " would also be that of"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(Listing("out"), std::vector<std::string>{"a.png"});
}

TEST_F(Batch, GalleryRunsEveryStep) {
    const Result r = Pixvane({"gallery", Path("g")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("index.html"), std::string::npos);
    const std::string html = ReadFile(Path("g/index.html"));
    const Result help = Pixvane({"--help"});
    // Every step named in the program's help appears in the sheet.
    for (const char *step : {"light",  "gamma",  "colorize", "gray",    "equalize", "normalize", "stretch",
                             "redeye", "filter", "blur",     "sharpen", "emboss",   "mosaic",    "wind",
                             "crop",   "flip",   "rotate",   "resize",  "paste",    "colorkey",  "blend"}) {
        EXPECT_NE(html.find(std::string("pixvane picture.png ") + step), std::string::npos) << step;
        EXPECT_NE(help.out.find(std::string("  ") + step + " "), std::string::npos) << step;
    }
    EXPECT_EQ(html.find("failed"), std::string::npos);
    EXPECT_NE(html.find(" ms, "), std::string::npos);
    // Every picture the sheet shows is there and reads back.
    size_t shown = 0;
    for (size_t at = 0; (at = html.find("<img src=\"", at)) != std::string::npos; ++shown) {
        at += 10;
        const std::string name = html.substr(at, html.find('"', at) - at);
        EXPECT_GT(ReadPng(Path("g/" + name)).width, 0) << name;
    }
    EXPECT_GE(shown, 30u);
    // Run again into the same folder: its own results are replaced.
    EXPECT_EQ(Pixvane({"gallery", Path("g"), "--quiet"}).code, 0);
}

TEST_F(Batch, HelpAndVersion) {
    const Result help = Pixvane({"--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("usage:"), std::string::npos);
    const Result version = Pixvane({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out.rfind("pixvane ", 0), 0u);
    for (const char *step : {"light", "blur", "filter", "resize", "blend", "wind"}) {
        const Result r = Pixvane({step, "--help"});
        EXPECT_EQ(r.code, 0) << step;
        EXPECT_EQ(r.out.rfind(std::string("pixvane ") + step + ":", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("example:"), std::string::npos) << step;
        EXPECT_EQ(Pixvane({"help", step}).out, r.out);
    }
    const Result none = Pixvane({});
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace cli
