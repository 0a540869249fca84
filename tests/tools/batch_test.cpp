// Many files to a folder, the gallery, and the help texts.
#include "steps.h"
#include "tool_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace px::steps;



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

TEST_F(Batch, RecursiveWalksMirrorAndNameWhatIsSkipped) {
    namespace fs = std::filesystem;
    fs::create_directories(Path("in/sub/deep"));
    WriteJpeg(Path("in/IMG_1.JPG"), Pattern(8, 8));
    WriteJpeg(Path("in/sub/c.jpeg"), Pattern(9, 9));
    WritePng(Path("in/sub/deep/b.png"), Pattern(5, 5), false);
    WriteFile(Path("in/notes.txt"), "not a picture");
    ASSERT_EQ(mkfifo(Path("in/sub/pipe.png").c_str(), 0600), 0);  // opened, it would hang
    fs::create_directory_symlink("..", Path("in/sub/up"));         // walked, it would never end
    // Without --recursive: the subfolder is named as skipped, even with no
    // --verbose, since nothing is left out silently.
    Result r = Pixvane({Path("in"), "-o", Path("flat")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Listing("flat"), std::vector<std::string>{"IMG_1.JPG"}) << "the name is kept as spelt";
    EXPECT_NE(r.err.find("1 file done, 2 skipped (" + Path("in/notes.txt") + ": not a picture by its name, " +
                         Path("in/sub") + ": a folder (--recursive takes subfolders))"),
              std::string::npos)
        << r.err;
    r = Pixvane({Path("in"), "--recursive", "gray", "-o", Path("out")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Listing("out"), (std::vector<std::string>{"IMG_1.JPG", "sub"}));
    EXPECT_EQ(Listing("out/sub"), (std::vector<std::string>{"c.jpeg", "deep"}));
    EXPECT_EQ(ReadPng(Path("out/sub/deep/b.png")).width, 5);
    EXPECT_NE(r.err.find("3 files done, 3 skipped"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(Path("in/sub/pipe.png") + ": not a regular file"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(Path("in/sub/up") + ": a folder walked already (a link loop)"), std::string::npos) << r.err;
    // A new format: the stem with that format's extension. The output folder
    // inside the input folder is not walked into.
    r = Pixvane({Path("in"), "--recursive", "--format", "png", "-o", Path("in/png")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(Listing("in/png"), (std::vector<std::string>{"IMG_1.png", "sub"}));
    EXPECT_EQ(Listing("in/png/sub"), (std::vector<std::string>{"c.png", "deep"}));
    // --dry-run says what would be written, and writes nothing.
    r = Pixvane({Path("in"), "--recursive", "-o", Path("dry"), "--dry-run"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(Path("in/IMG_1.JPG") + " -> " + Path("dry/IMG_1.JPG") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(Path("in/sub/deep/b.png") + " -> " + Path("dry/sub/deep/b.png") + "\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find(Path("in/notes.txt") + ": skipped (not a picture by its name)"), std::string::npos);
    EXPECT_FALSE(fs::exists(Path("dry")));
    r = Pixvane({Path("in"), "--recursive", "-o", Path("out"), "--dry-run"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(Path("out/IMG_1.JPG") + " (already exists: needs --overwrite)"), std::string::npos);
}

TEST_F(Batch, HiddenNamesAreLeftOutOfAWalkUnlessAskedFor) {
    namespace fs = std::filesystem;
    fs::create_directories(Path("in/.thumbnails"));
    fs::create_directories(Path("in/sub"));
    WritePng(Path("in/a.png"), Pattern(6, 4), false);
    WritePng(Path("in/.b.png"), Pattern(5, 4), false);
    WritePng(Path("in/.thumbnails/t.png"), Pattern(3, 3), false);
    WritePng(Path("in/sub/.c.png"), Pattern(4, 4), false);
    WritePng(Path("in/sub/d.png"), Pattern(4, 3), false);
    WritePng(Path(".named.png"), Pattern(2, 2), false);
    struct Case {
        const char *out;
        std::vector<std::string> words;
        std::vector<std::string> top, sub;  // what the output folder and its sub hold
        const char *summary;
    } cases[] = {
        {"plain", {}, {"a.png", "sub"}, {"d.png"}, "pixvane: 2 files done, 3 skipped ("},
        {"all", {"--hidden"}, {".b.png", ".thumbnails", "a.png", "sub"}, {".c.png", "d.png"},
         "pixvane: 5 files done, 0.0 megapixels"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {Path("in"), "-o", Path(c.out), "--recursive", "--verbose"};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const Result r = Pixvane(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find(c.summary), std::string::npos) << r.err;
        EXPECT_EQ(Listing(c.out), c.top) << r.err;
        EXPECT_EQ(Listing(std::string(c.out) + "/sub"), c.sub);
        if (c.words.empty()) {
            for (const char *name : {"in/.b.png", "in/.thumbnails", "in/sub/.c.png"})
                EXPECT_NE(r.err.find(Path(name) + ": a hidden name (--hidden takes it)"), std::string::npos) << r.err;
        }
    }
    // Named on the command line, a hidden name is the user's choice.
    const Result named = Pixvane({Path(".named.png"), "-o", Path("named.png")});
    EXPECT_EQ(named.code, 0) << named.err;
    EXPECT_EQ(ReadPng(Path("named.png")).width, 2);
}

TEST_F(Batch, ManyInputsNeedAFolder) {
    WritePng(Path("a.png"), Pattern(4, 4), false);
    WritePng(Path("b.png"), Pattern(4, 4), false);
    std::filesystem::create_directory(Path("d"));
    WriteFile(Path("plain"), "a file without an extension");
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{Path("a.png"), Path("b.png"), "-o", Path("single.png")},
          {Path("d"), "-o", Path("single.png")},
          {Path("a.png"), Path("b.png"), "-o", Path("plain")}}) {
        const Result r = Pixvane(args);
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("names one file, but there are several inputs"), std::string::npos) << r.err;
    }
    EXPECT_FALSE(std::filesystem::exists(Path("single.png")));
    const Result file = Pixvane({Path("a.png"), "-o", Path("plain/")});
    EXPECT_EQ(file.code, 2);
    EXPECT_NE(file.err.find("is a file, not a folder for the outputs"), std::string::npos) << file.err;
}

TEST_F(Batch, OutputLimitsAreCheckedBeforeTheWork) {
    WritePng(Path("a.png"), Pattern(4, 4), false);
    WritePng(Path("wide.png"), Pattern(60000, 1), false);
    // Known from the command alone: refused before any file is read.
    Result r = Pixvane({Path("a.png"), "resize", "99999999x1!", "-o", Path("x.png")});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("99999999 x 1 pixels; PNG holds at most"), std::string::npos) << r.err;
    // Known once the picture is read: refused before the steps run.
    r = Pixvane({Path("wide.png"), "resize", "2000%", "-o", Path("x.jpg")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("the result would be 1200000 x 20 pixels; JPEG holds at most"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(Path("x.jpg")));
}

// What a run shows on a terminal (its stderr), up to the summary line.
std::string ShownOnATerminal(const std::vector<std::string> &args, int *code) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    Running run = Start(args, "/dev/null", 0, ptsname(master));
    std::string shown;
    char buffer[4096];
    for (ssize_t n; (n = read(master, buffer, sizeof buffer)) > 0;) {
        shown.append(buffer, static_cast<size_t>(n));
        if (shown.find(" megapixels, ") != std::string::npos) break;
    }
    *code = Wait(run).code;
    close(master);
    return shown;
}

TEST_F(Batch, ProgressBarOnATerminal) {
    std::vector<std::string> args;
    for (int i = 0; i < 6; ++i) {
        args.push_back(Path("p" + std::to_string(i) + ".png"));
        WritePng(args.back(), Pattern(300, 200), false);
    }
    args.insert(args.end(), {"blur", "3", "-o", Path("out"), "--jobs", "1"});
    int code = -1;
    const std::string shown = ShownOnATerminal(args, &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(shown.find("]  50% 3/6, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" files/s, "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" s left  "), std::string::npos) << shown;
    EXPECT_NE(shown.find("p5.png"), std::string::npos) << "the current file";
    EXPECT_NE(shown.find("pixvane: 6 files done, "), std::string::npos) << shown;
}

TEST_F(Batch, TheProgressLineShowsNamesEscaped) {
    // The bar's own "\r\033[K" is the only control sequence on the line.
    const std::string name = "t\x1b]0;owned\x07\n.png";
    WritePng(Path("a.png"), Pattern(300, 200), false);
    WritePng(Path(name), Pattern(300, 200), false);
    int code = -1;
    std::string shown = ShownOnATerminal({Path("a.png"), Path(name), "blur", "3", "-o", Path("out"), "--jobs", "1"},
                                         &code);
    EXPECT_EQ(code, 0);
    EXPECT_NE(shown.find("owned\\x07\\n.png"), std::string::npos) << shown;  // cut at the front to the width
    for (size_t at; (at = shown.find("\r\033[K")) != std::string::npos;) shown.erase(at, 4);
    EXPECT_EQ(shown.find_first_of("\x1b\x07"), std::string::npos) << shown;
}

TEST_F(Batch, GalleryRunsEveryStep) {
    const Result r = Pixvane({"gallery", Path("g")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("index.html"), std::string::npos);
    const std::string html = ReadFile(Path("g/index.html"));
    const Result help = Pixvane({"--help"});
    // Every example of every step in the registry is in the sheet, so a
    // new step cannot be left out; each step is named in the program's help.
    for (const StepSpec *step : AllSteps()) {
        EXPECT_NE(help.out.find(std::string("  ") + step->name + " "), std::string::npos) << step->name;
        for (const Example &e : step->examples) {
            std::string command = ExampleCommand(e, "picture.png", "x");
            command.pop_back();  // "pixvane picture.png WORDS -o " before the file's name
            EXPECT_NE(html.find(command), std::string::npos) << e.words;
        }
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
    // Every result shows its step at work: none is the picture unchanged.
    const Rgba input = ReadPng(Path("g/picture.png"));
    for (const auto &e : std::filesystem::directory_iterator(Path("g"))) {
        const std::string name = e.path().filename().string();
        if (name[0] >= '0' && name[0] <= '9') {
            EXPECT_FALSE(ReadPng(e.path().string()) == input) << name;
        }
    }
    // The figure naming both overlays shows both.
    EXPECT_NE(html.find("<img src=\"badge.png\""), std::string::npos);
    EXPECT_NE(html.find("<img src=\"badge-keyed.png\""), std::string::npos);
    // Run again into the same folder: its own results are replaced.
    EXPECT_EQ(Pixvane({"gallery", Path("g"), "--quiet"}).code, 0);
}

// The tile in the gallery's sheet whose command runs `words`, or "".
std::string GalleryTile(const std::string &html, const std::string &words) {
    const size_t at = html.find("pixvane picture.png " + words + " -o ");
    if (at == std::string::npos) return "";
    const size_t begin = html.rfind("<figure", at), end = html.find("</figure>", at);
    return html.substr(begin, end - begin);
}

// The quoted value after `key` in `tile` ("" when missing).
std::string Quoted(const std::string &tile, const std::string &key) {
    const size_t at = tile.find(key + "=\"");
    if (at == std::string::npos) return "";
    const size_t from = at + key.size() + 2;
    return tile.substr(from, tile.find('"', from) - from);
}

TEST_F(Batch, GalleryTilesNamedAfterTheirChains) {
    ASSERT_EQ(Pixvane({"gallery", Path("g"), "--quiet"}).code, 0);
    const std::string html = ReadFile(Path("g/index.html"));
    const struct {
        const char *chain, *file_ending;
    } chains[] = {
        {"gray normalize sharpen 2", "-gray-normalize-sharpen.png"},
        {"gray blur 1 emboss 2 resize 50%", "-gray-blur-emboss-resize.png"},
        {"light --brightness 40", "-light.png"},
    };
    for (const auto &c : chains) {
        const std::string tile = GalleryTile(html, c.chain);
        ASSERT_NE(tile, "") << c.chain;
        EXPECT_NE(tile.find(std::string(">") + c.chain + "<"), std::string::npos) << "heading of " << c.chain;
        const std::string file = Quoted(tile, "src");
        EXPECT_TRUE(file.size() > strlen(c.file_ending) &&
                    file.compare(file.size() - strlen(c.file_ending), std::string::npos, c.file_ending) == 0)
            << file;
        EXPECT_NE(tile.find(std::string(c.chain) + " -o " + file), std::string::npos) << tile;
        EXPECT_GT(ReadPng(Path("g/" + file)).width, 0) << file;
    }
}

// Each detail is its result's marked area with every pixel repeated zoom x
// zoom times; where the step keeps the size, the left half is the picture's.
TEST_F(Batch, GalleryDetailsShowTheirResultsEnlarged) {
    ASSERT_EQ(Pixvane({"gallery", Path("g"), "--quiet"}).code, 0);
    const std::string html = ReadFile(Path("g/index.html"));
    const Rgba picture = ReadPng(Path("g/picture.png"));
    const struct {
        const char *words;
        int zoom;
        bool split;
    } cases[] = {
        {"redeye --at 184,110 --size 60x50", 2, true},
        {"filter --kernel '0,-1,0;-1,5,-1;0,-1,0'", 2, true},
        {"blur --sigma 2", 2, true},
        {"sharpen --sigma 3", 2, true},
        {"resize 200% --filter nearest", 2, false},
        {"resize 200% --filter bilinear", 2, false},
        {"resize 200% --filter lanczos3", 2, false},
        {"resize 20% --filter bilinear", 4, false},
        {"resize 20% --filter lanczos3", 4, false},
        {"gray normalize sharpen 2", 2, true},
    };
    std::map<std::string, std::string> areas;
    std::map<std::string, Rgba> details;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.words);
        const std::string tile = GalleryTile(html, c.words);
        ASSERT_NE(tile, "");
        const size_t detail_at = tile.find("-detail.png\"");
        ASSERT_NE(detail_at, std::string::npos) << tile;
        const size_t src = tile.rfind("src=\"", detail_at) + 5;
        const std::string detail_file = tile.substr(src, detail_at + 11 - src);
        const std::string label = Quoted(tile.substr(src), "alt");
        // The label says the zoom, where the area is and, when split, which half is which.
        EXPECT_EQ(label.rfind("detail at " + std::to_string(100 * c.zoom) + " %: ", 0), 0u) << label;
        EXPECT_NE(tile.find(">" + label + "</div>"), std::string::npos) << "the label shown";
        EXPECT_EQ(label.find("left half as before") != std::string::npos, c.split) << label;
        int32_t w = 0, h = 0, x = -1, y = -1;
        const size_t area = label.rfind(", the ", label.find(" pixels at "));
        ASSERT_EQ(std::sscanf(label.c_str() + area, ", the %dx%d pixels at %d,%d", &w, &h, &x, &y), 4) << label;
        areas[c.words] = label.substr(area);
        const Rgba result = ReadPng(Path("g/" + Quoted(tile, "src")));
        const Rgba detail = ReadPng(Path("g/" + detail_file));
        ASSERT_EQ(detail.width, w * c.zoom);
        ASSERT_EQ(detail.height, h * c.zoom);
        ASSERT_TRUE(x >= 0 && y >= 0 && x + w <= result.width && y + h <= result.height);
        int wrong = 0;
        for (int32_t dy = 0; dy < detail.height; ++dy)
            for (int32_t dx = 0; dx < detail.width; ++dx) {
                const int32_t col = dx / c.zoom, row = dy / c.zoom;
                const Rgba &from = c.split && col < w / 2 ? picture : result;
                wrong += std::memcmp(detail.at(dx, dy), from.at(x + col, y + row), 4) != 0;
            }
        EXPECT_EQ(wrong, 0);
        details[c.words] = detail;
    }
    // The filters compared side by side show the same area, each its own way.
    for (const auto &[a, b] : {std::pair{"resize 200% --filter nearest", "resize 200% --filter bilinear"},
                               std::pair{"resize 200% --filter bilinear", "resize 200% --filter lanczos3"},
                               std::pair{"resize 20% --filter bilinear", "resize 20% --filter lanczos3"}}) {
        EXPECT_EQ(areas[a], areas[b]) << a << " | " << b;
        EXPECT_FALSE(details[a] == details[b]) << a << " | " << b;
    }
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
        EXPECT_NE(r.out.find("\nexample"), std::string::npos) << step;  // example: or examples:
        EXPECT_EQ(Pixvane({"help", step}).out, r.out);
    }
    const Result none = Pixvane({});
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find("usage:"), std::string::npos);
}

}  // namespace
}  // namespace cli
