// Where outputs go and what they never harm: links, special files, standard
// input and output, permissions, long names, interrupts, and inputs that
// another job would overwrite.
#include "tool_support.h"

#include "output_file.h"
#include "picture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace px::steps;
using namespace px::files;

namespace cli {
namespace {

namespace fs = std::filesystem;

class Output : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        WritePng(Path("in.png"), Pattern(16, 12), false);
    }
    std::string In() const { return Path("in.png"); }
    // What the program writes for `in.png gray` to a file: the reference bytes.
    std::string GrayPng() {
        EXPECT_EQ(Pixvane({In(), "gray", "-o", Path("reference.png")}).code, 0);
        const std::string bytes = ReadFile(Path("reference.png"));
        std::remove(Path("reference.png").c_str());
        return bytes;
    }
    // No temporary file anywhere under the folder.
    void ExpectNoTemporaries(const std::string &folder) {
        for (const auto &e : fs::recursive_directory_iterator(folder))
            EXPECT_EQ(e.path().filename().string().rfind(".pixvane", 0), std::string::npos) << e.path();
    }
    static mode_t Mode(const std::string &path) {
        struct stat s;
        return lstat(path.c_str(), &s) == 0 ? s.st_mode : 0;
    }
};

TEST_F(Output, LinksAreWrittenThroughInTheTargetsFolder) {
    const std::string gray = GrayPng();
    fs::create_directory(Path("real"));
    WriteFile(Path("real/target.png"), "old");
    chmod(Path("real/target.png").c_str(), 0600);
    fs::create_symlink("real/target.png", Path("link.png"));
    fs::create_symlink("link.png", Path("link2.png"));         // a chain of links
    fs::create_symlink("real/new.png", Path("dangling.png"));  // its target is made
    EXPECT_EQ(Pixvane({In(), "gray", "-o", Path("link2.png")}).err,
              "pixvane: " + Path("link2.png") + ": already exists (use --overwrite to replace it)\n");
    EXPECT_EQ(ReadFile(Path("real/target.png")), "old");
    const Result r = Pixvane({In(), "gray", "-o", Path("link2.png"), "--overwrite"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_TRUE(S_ISLNK(Mode(Path("link.png"))));
    EXPECT_TRUE(S_ISLNK(Mode(Path("link2.png"))));
    EXPECT_EQ(ReadFile(Path("real/target.png")), gray);
    EXPECT_EQ(Mode(Path("real/target.png")) & 07777, 0600u) << "a replaced file keeps its permissions";
    ASSERT_EQ(Pixvane({In(), "gray", "-o", Path("dangling.png")}).code, 0);
    EXPECT_TRUE(S_ISLNK(Mode(Path("dangling.png"))));
    EXPECT_EQ(ReadFile(Path("real/new.png")), gray);
    ExpectNoTemporaries(dir_);
}

TEST_F(Output, PermissionsOfReplacedAndNewFiles) {
    for (mode_t mode : {0600, 0640, 0755}) {
        WriteFile(Path("out.png"), "old");
        chmod(Path("out.png").c_str(), mode);
        ASSERT_EQ(Pixvane({In(), "-o", Path("out.png"), "--overwrite"}).code, 0);
        EXPECT_EQ(Mode(Path("out.png")) & 07777, mode);
        EXPECT_EQ(ReadPng(Path("out.png")), ReadPng(In()));
    }
    const mode_t mask = umask(022);
    umask(mask);
    ASSERT_EQ(Pixvane({In(), "-o", Path("new.png")}).code, 0);
    EXPECT_EQ(Mode(Path("new.png")) & 07777, 0666u & ~mask);
}

TEST_F(Output, SpecialFilesAreWrittenDirectlyAndStaySpecial) {
    const std::string gray = GrayPng();
    // /dev/null takes the picture with or without --overwrite, and its name
    // gives no format: the input's own is written.
    for (const std::vector<std::string> &extra : {std::vector<std::string>{}, {"--overwrite"}}) {
        std::vector<std::string> args = {In(), "gray", "-o", "/dev/null"};
        args.insert(args.end(), extra.begin(), extra.end());
        const Result r = Pixvane(args);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_TRUE(S_ISCHR(Mode("/dev/null")));
    }
    // A FIFO, with a reader on the other end.
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = ReadFile(Path("fifo")); });
    const Result r = Pixvane({In(), "gray", "-o", Path("fifo"), "--overwrite"});
    reader.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(received, gray);
    EXPECT_TRUE(S_ISFIFO(Mode(Path("fifo"))));
    // A link to /dev/stdout writes standard output, and stays a link.
    fs::create_symlink("/dev/stdout", Path("stdout"));
    const Result out = Pixvane({In(), "gray", "-o", Path("stdout"), "--overwrite"});
    EXPECT_EQ(out.code, 0) << out.err;
    EXPECT_EQ(out.out, gray);
    EXPECT_TRUE(S_ISLNK(Mode(Path("stdout"))));
    // In a folder, a FIFO at an output's name that nobody reads is that
    // file's error with --overwrite, not a hang; the other files are done.
    fs::create_directory(Path("out"));
    ASSERT_EQ(mkfifo(Path("out/in.png").c_str(), 0600), 0);
    WritePng(Path("other.png"), Pattern(5, 5), false);
    const Result folder = Pixvane({In(), Path("other.png"), "-o", Path("out"), "--overwrite"});
    EXPECT_EQ(folder.code, 1);
    EXPECT_NE(folder.err.find(Path("out/in.png") + ": a FIFO that nobody reads"), std::string::npos) << folder.err;
    EXPECT_TRUE(S_ISFIFO(Mode(Path("out/in.png"))));
    EXPECT_EQ(ReadPng(Path("out/other.png")).width, 5);
    ExpectNoTemporaries(dir_);
}

TEST_F(Output, InAFolderAnythingAtAnOutputsNameNeedsOverwrite) {
    // The names in a folder of outputs are the program's, so whatever is at
    // one is the user's: a link to a device is not written through, a FIFO
    // with a reader gets nothing, a dangling link's target is not made.
    const std::string gray = GrayPng();
    WritePng(Path("other.png"), Pattern(5, 5), false);
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    WriteFile(Path("file.png"), "old");
    const std::string at = Path("out/in.png");
    struct Case {
        const char *what;
        std::function<void()> make;
        bool fifo;  // the bytes would reach the FIFO's reader
    } cases[] = {
        {"a link to /dev/null", [&] { fs::create_symlink("/dev/null", at); }, false},
        {"a FIFO", [&] { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, true},
        {"a link to a FIFO", [&] { fs::create_symlink("../fifo", at); }, true},
        {"a dangling link", [&] { fs::create_symlink("../made.png", at); }, false},
        {"a link to a file", [&] { fs::create_symlink("../file.png", at); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        c.make();
        const mode_t kind = Mode(at) & S_IFMT;
        // A reader already there: a writer's open would not wait for one.
        const int reader = c.fifo ? open(at.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(reader >= 0, c.fifo);
        const Result dry = Pixvane({In(), Path("other.png"), "gray", "-o", Path("out"), "--dry-run"});
        EXPECT_EQ(dry.code, 1);
        EXPECT_NE(dry.out.find(In() + " -> " + at + " (already exists: needs --overwrite)\n"), std::string::npos)
            << dry.out;
        const Result r = Pixvane({In(), Path("other.png"), "gray", "-o", Path("out")});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.err, "pixvane: " + at + ": already exists (use --overwrite to replace it)\n");
        EXPECT_EQ(ReadPng(Path("out/other.png")).width, 5);
        EXPECT_EQ(Mode(at) & S_IFMT, kind);
        if (c.fifo) {
            char byte;
            EXPECT_LE(read(reader, &byte, 1), 0) << "written through the FIFO";
            // With --overwrite the FIFO takes the picture, as one named with -o does.
            ASSERT_EQ(Pixvane({In(), "gray", "-o", Path("out/"), "--overwrite"}).code, 0);
            std::string received(gray.size() + 1, '\0');
            EXPECT_EQ(read(reader, received.data(), received.size()), static_cast<ssize_t>(gray.size()));
            received.resize(gray.size());
            EXPECT_EQ(received, gray);
            close(reader);
        }
    }
    EXPECT_FALSE(fs::exists(Path("made.png")));
    EXPECT_EQ(ReadFile(Path("file.png")), "old");
    ExpectNoTemporaries(dir_);
}

TEST_F(Output, StandardInputAndOutput) {
    const std::string gray = GrayPng();
    const std::string png = ReadFile(In());
    // A stream in, a stream out; the format of the output is the input's
    // unless --format says otherwise.
    Result r = PixvaneWithInput({"-", "gray", "-o", "-"}, png);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, gray);
    r = PixvaneWithInput({"-", "--format", "jpg", "-o", "-"}, png);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, 3), "\xFF\xD8\xFF");
    r = PixvaneWithInput({"-", "gray", "-o", Path("from-stdin.png")}, png);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("from-stdin.png")), gray);
    // A FIFO given as input is read once, as a stream (no hang).
    ASSERT_EQ(mkfifo(Path("in.fifo").c_str(), 0600), 0);
    std::thread writer([&] { WriteFile(Path("in.fifo"), png); });
    r = Pixvane({Path("in.fifo"), "gray", "-o", Path("from-fifo.png")});
    writer.join();
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(ReadFile(Path("from-fifo.png")), gray);
    // Refused lines.
    struct Case {
        std::vector<std::string> args;
        const char *message;
    } cases[] = {
        {{"-", In(), "-o", Path("out/")}, "standard input (-) can only be the one input"},
        {{"-", "-o", Path("out/")}, "standard input (-) needs -o FILE or -o -"},
        {{In(), Path("in.png"), "-o", "-"}, "-o - names one file, but there are several inputs"},
    };
    for (const Case &c : cases) {
        const Result bad = Pixvane(c.args);
        EXPECT_EQ(bad.code, 2) << c.message;
        EXPECT_NE(bad.err.find(c.message), std::string::npos) << bad.err;
    }
    // Nothing is waited for from a terminal, and no picture's bytes are
    // written to one: both are command-line errors, found before any work.
    const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    ASSERT_EQ(grantpt(terminal), 0);
    ASSERT_EQ(unlockpt(terminal), 0);
    Running run = Start({"-", "-o", Path("typed.png")}, ptsname(terminal));
    const Result typed = Wait(run);
    EXPECT_EQ(typed.code, 2);
    EXPECT_NE(typed.err.find("standard input (-) is a terminal"), std::string::npos) << typed.err;
    for (const char *last : {"--quiet", "--dry-run"}) {
        run = Start({In(), "gray", "-o", "-", "--format", "png", last}, "/dev/null", 0, "", ptsname(terminal));
        const Result shown = Wait(run);
        EXPECT_EQ(shown.code, 2) << last;
        EXPECT_NE(shown.err.find("-o -: standard output is a terminal"), std::string::npos) << shown.err;
    }
    close(terminal);
}

TEST_F(Output, CalledAsALibraryNewFilesFollowTheUmask) {
    // Without InitOutputFiles (the program's library used from elsewhere)
    // the umask in force still decides a new file's permissions.
    const mode_t saved = umask(027);
    const Picture picture = Picture::New(3, 2);
    std::string error;
    const bool ok = WriteOutput(picture, nullptr, Path("lib.png"), Format::Png, WriteOptions{}, false, &error);
    umask(saved);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(Mode(Path("lib.png")) & 07777, 0640u);
    EXPECT_EQ(ReadPng(Path("lib.png")).width, 3);
}

TEST_F(Output, NamesNearTheLimitOfTheFileSystem) {
    for (size_t length : {240, 250, 255}) {
        const std::string name = std::string(length - 4, 'n') + ".png";
        const Result r = Pixvane({In(), "-o", Path(name)});
        EXPECT_EQ(r.code, 0) << length << ": " << r.err;
        EXPECT_EQ(ReadPng(Path(name)), ReadPng(In()));
    }
    ExpectNoTemporaries(dir_);
}

TEST_F(Output, AnInputIsNeverTheOutputOfAnotherJob) {
    // a.png and a.jpg in one folder, converted to PNG in the same folder: a.jpg
    // would become a.png, which is an input; a.png itself may be rewritten.
    fs::create_directory(Path("dl"));
    const Rgba png = Pattern(8, 6), jpeg = Pattern(10, 10);
    WritePng(Path("dl/a.png"), png, false);
    WriteJpeg(Path("dl/a.jpg"), jpeg);
    const Result r = Pixvane({Path("dl"), "--format", "png", "--overwrite", "-o", Path("dl/")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(Path("dl/a.jpg") + ": its output " + Path("dl/a.png") + " is the input"), std::string::npos)
        << r.err;
    EXPECT_EQ(ReadPng(Path("dl/a.png")), png);
    EXPECT_EQ(Listing("dl"), (std::vector<std::string>{"a.jpg", "a.png"}));
    // The same through a link in the output folder that leads to an input.
    fs::create_directory(Path("out"));
    fs::create_symlink("../dl/a.png", Path("out/b.png"));
    WritePng(Path("b.png"), Pattern(3, 3), false);
    const Result linked = Pixvane({Path("dl/a.png"), Path("b.png"), "--overwrite", "-o", Path("out")});
    EXPECT_EQ(linked.code, 1);
    EXPECT_NE(linked.err.find(Path("b.png") + ": its output " + Path("out/b.png") + " is the input"),
              std::string::npos)
        << linked.err;
    EXPECT_EQ(ReadPng(Path("dl/a.png")), png);
}

TEST_F(Output, InterruptsLeaveNoTemporariesAndNoDamage) {
    // Enough work that the signal arrives in the middle of it.
    fs::create_directory(Path("many"));
    for (int i = 0; i < 24; ++i) WritePng(Path("many/p" + std::to_string(i) + ".png"), Pattern(600, 400), false);
    for (int signal : {SIGINT, SIGTERM}) {
        fs::remove_all(Path("out"));
        fs::create_directory(Path("out"));
        WriteFile(Path("out/p0.png"), "an older result");
        Running run = Start({Path("many"), "blur", "8", "sharpen", "6", "-o", Path("out"), "--overwrite", "--jobs",
                             "2"});
        // Wait for the first output (or a temporary) to appear, then signal.
        for (int tries = 0; tries < 2000 && Listing("out").size() < 2; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        kill(run.pid, signal);
        const Result r = Wait(run);
        EXPECT_EQ(r.code, 130) << r.err;
        EXPECT_NE(r.err.find("pixvane: interrupted: "), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(" not done"), std::string::npos) << r.err;
        ExpectNoTemporaries(Path("out"));
        // Every output is either what was there or a whole result.
        for (const std::string &name : Listing("out")) {
            if (name == "p0.png" && ReadFile(Path("out/p0.png")) == "an older result") continue;
            EXPECT_EQ(ReadPng(Path("out/" + name)).width, 600) << name;
        }
        EXPECT_LT(Listing("out").size(), 24u) << "the run was not interrupted at all";
    }
}

TEST_F(Output, OutOfMemoryInOneFileIsThatFilesError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizer needs more address space than the limit allows";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    GTEST_SKIP() << "the sanitizer needs more address space than the limit allows";
#endif
#endif
    // Tripled, the large one needs 576 MB, the small one 8 KB.
    WritePng(Path("large.png"), Pattern(4000, 4000), false);
    WritePng(Path("small.png"), Pattern(30, 20), false);
    Running run = Start({Path("large.png"), Path("small.png"), "resize", "300%", "-o", Path("out"), "--jobs", "1",
                         "--verbose"},
                        "/dev/null", 400 * 1024);
    const Result r = Wait(run);
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find(Path("large.png") + ": "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("out of memory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("1 file done, 1 failed"), std::string::npos) << r.err;
    EXPECT_EQ(ReadPng(Path("out/small.png")).width, 90);
}

}  // namespace
}  // namespace cli
