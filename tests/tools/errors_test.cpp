// Bad input: one clear line naming the file or option and what is wrong, a
// non-zero exit code, and nothing left behind.
#include "tool_support.h"

#include "progress.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

using namespace px::steps;
using namespace px::files;
using namespace px::cli;

namespace cli {
namespace {

// Runs the program on damaged files, wrong command lines and steps that do not suit the picture,
// and checks how each run ends. The fixture gives each test two good 16 x 12 pictures, from which
// the damaged ones are cut or altered, while Chunk and BmpHeader build headers by hand. Tables of
// cases go through ExpectError, which needs its inputs written before the call because it compares
// the folder before and after the run. Runs that succeed or print more than one line call the
// program directly, and the escaping of names is also tested on its own, without the fixture.
class Errors : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // GoogleTest makes a new fixture for each test, so a test may replace these pictures
        // without harming the next one.
        WritePng(Path("good.png"), Pattern(16, 12), false);
        WriteJpeg(Path("good.jpg"), Pattern(16, 12));
    }
    // Runs, then checks the exit code, that stderr is one line holding every
    // part of `message`, and that no output (nor temporary) was written.
    void ExpectError(const std::vector<std::string> &args, int code, const std::vector<std::string> &message) {
        // Taken after the caller has written its files, so these count as already there. The
        // comparison is of names: a file that keeps its name but changes its content is not
        // noticed, so tests that care read the content again themselves.
        const auto before = Listing();
        const Result r = Pixvane(args);
        EXPECT_EQ(r.code, code) << r.err;
        // Exactly one newline also means that a raw newline from a file name or argument would
        // fail the check.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // With a start position of 0, rfind can only match at the very beginning, so this is a
        // test for a prefix.
        EXPECT_EQ(r.err.rfind("pixvane: ", 0), 0u) << r.err;
        for (const auto &part : message)
            EXPECT_NE(r.err.find(part), std::string::npos) << "'" << part << "' in " << r.err;
        EXPECT_EQ(Listing(), before) << r.err;
    }
    // A run that is expected to fail must not create this file, so the same name serves one case
    // after another within a test.
    std::string Out() const { return Path("out.png"); }
};

// Builds a complete PNG chunk: length, type, data and CRC. The type must be four characters long,
// since it is copied as it stands and the length field counts the data alone.
std::string Chunk(const char *type, const std::string &data) {
    std::string s;
    const uint32_t n = static_cast<uint32_t>(data.size());
    // PNG numbers go high byte first: a length of 13 becomes the bytes 0, 0, 0, 13.
    for (int i = 3; i >= 0; --i) s += static_cast<char>((n >> (8 * i)) & 0xFF);
    const std::string body = std::string(type) + data;
    s += body;
    // The CRC covers the type and the data but not the length, which is why these two are joined
    // in `body` first.
    const uint32_t crc =
        static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size())));
    for (int i = 3; i >= 0; --i) s += static_cast<char>((crc >> (8 * i)) & 0xFF);
    return s;
}

// Returns the 54 bytes before a BMP's palette or pixels: 14 of file header and 40 of info header.
// The size field says 54 whatever the caller appends, and only the low byte of `bits` is stored,
// so it must stay below 256.
std::string BmpHeader(int32_t width, int32_t height, uint16_t bits, uint32_t compression) {
    std::string s = "BM";
    // BMP numbers go low byte first: 40000, which is 0x9C40, becomes 40 9C 00 00.
    auto put32 = [&](uint32_t v) {
        for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    put32(54);
    put32(0);
    put32(54);
    put32(40);
    put32(static_cast<uint32_t>(width));
    put32(static_cast<uint32_t>(height));
    // The 16-bit plane count, 1. The bytes are added as single characters because a string literal
    // would end at its zero byte.
    s += '\1';
    s += '\0';
    s += static_cast<char>(bits);
    s += '\0';
    put32(compression);
    for (int i = 0; i < 5; ++i) put32(0);
    return s;
}

TEST_F(Errors, BadFiles) {
    const std::string png = ReadFile(Path("good.png")), jpeg = ReadFile(Path("good.jpg"));
    std::string corrupt_png = png;
    // XOR with a value that is not zero changes the byte whatever it was, and the length stays the
    // same, so the file is corrupt and not truncated.
    corrupt_png[png.size() / 2] ^= 0x5A;  // inside the compressed data: its check fails
    std::string corrupt_jpeg = jpeg;
    // Writes 40 bytes that run from 0xFF down to 0xF9 and start again. A 0xFF followed by 0xFE
    // reads as a JPEG marker in the middle of the picture data. The file keeps its length here
    // too.
    for (size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40; ++i) corrupt_jpeg[i] = static_cast<char>(0xFF - i % 7);
    std::string bmp;
    {
        WriteBmp(Path("b.bmp"), Pattern(16, 12), 24, false);
        bmp = ReadFile(Path("b.bmp"));
        std::remove(Path("b.bmp").c_str());
    }
    // The length of 13 must be given, since the text begins with a zero byte and would otherwise
    // make an empty string. 0x7530 is 30000, for the width and then the height; after them come
    // bit depth 8 and colour type 2.
    const std::string ihdr = std::string("\0\0\x75\x30\0\0\x75\x30\x08\x02\0\0\0", 13);  // 30000 x 30000
    // Each file should fail for the one reason named. The 7-bit BMP is followed by 1040 zero
    // bytes, so that its depth is reported and not a lack of data. The huge BMP has no pixels at
    // all, yet the message must be about its size, so the size has to be checked before the data
    // is missed.
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> message;
    } cases[] = {
        {"truncated.png", png.substr(0, png.size() / 2), {"truncated PNG"}},
        {"corrupt.png", corrupt_png, {"corrupt PNG"}},
        {"truncated.jpg", jpeg.substr(0, jpeg.size() / 2), {"truncated JPEG"}},
        {"corrupt.jpg", corrupt_jpeg, {"corrupt JPEG"}},
        {"truncated.bmp", bmp.substr(0, bmp.size() - 40), {"truncated BMP"}},
        {"headers.bmp", bmp.substr(0, 30), {"truncated BMP"}},
        {"empty.png", "", {"empty file"}},
        {"text.png", "hello, world\n", {"not a PNG, JPEG, BMP, WebP, TIFF or GIF file"}},
        {"anim.gif", "GIF89a\x01\0\x01\0\0\0\0;", {"corrupt GIF"}},
        {"seven.bmp", BmpHeader(4, 4, 7, 0) + std::string(1024 + 16, '\0'), {"unsupported BMP bit depth 7"}},
        {"rle.bmp", BmpHeader(4, 4, 24, 1) + std::string(64, '\0'), {"unsupported BMP compression (RLE8)"}},
        {"huge.bmp", BmpHeader(40000, 40000, 24, 0), {"image too large", "40000 x 40000"}},
        {"huge.png",
         std::string("\x89PNG\r\n\x1a\n", 8) + Chunk("IHDR", ihdr) + Chunk("IDAT", ""),
         {"image too large", "30000 x 30000"}},
        {"zero.bmp", BmpHeader(0, 5, 24, 0), {"corrupt BMP header"}},
    };
    for (const Case &c : cases) {
        WriteFile(Path(c.name), c.bytes);
        std::vector<std::string> message = c.message;
        // The file's own path is added to what every case expects, so a message that is right but
        // does not name the file fails.
        message.push_back(Path(c.name) + ": ");
        ExpectError({Path(c.name), "-o", Out()}, 1, message);
    }
    ExpectError({Path("missing.png"), "-o", Out()}, 1, {Path("missing.png"), "cannot open: No such file"});
}

TEST_F(Errors, BadCommandLines) {
    const std::string in = Path("good.png");
    // Every input here is a good picture or left out, so the fault lies in the words alone and the
    // exit code is 2, against 1 for a file that fails. The cases for `--mode` show that an old
    // spelling is reported in terms of the new one: `--mode fit` with `10x` complains about
    // `--pad`.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> message;
    } cases[] = {
        {{in, "blurr", "-o", Out()}, {"unknown step 'blurr'", "did you mean blur?"}},
        {{in, "blur", "2", "sharpn", "-o", Out()}, {"unknown step 'sharpn'"}},
        {{in, "blur", "--sigma", "abc", "-o", Out()}, {"blur: --sigma: 'abc' is not a number"}},
        {{in, "blur", "--sigma", "11", "-o", Out()}, {"blur: --sigma: must be between 0 and 10 (got 11)"}},
        {{in, "blur", "--sigma", "nan", "-o", Out()}, {"blur: --sigma: 'nan' is not a number"}},
        {{in, "blur", "--radius", "2", "-o", Out()}, {"blur: unknown option --radius", "--sigma"}},
        {{in, "blur", "--sigma", "-o", Out()}, {"blur: --sigma needs a value"}},
        {{in, "light", "--brightness", "1e3", "-o", Out()}, {"'1e3' is not a whole number"}},
        {{in, "light", "--contrast", "-101", "-o", Out()}, {"must be between -100 and 500"}},
        {{in, "resize", "0x10", "-o", Out()}, {"resize: --size: '0x10' is not a size"}},
        {{in, "resize", "10x10", "--mode", "fit", "--background", "#12345", "-o", Out()}, {"'#12345' is not a colour"}},
        {{in, "resize", "10x10", "--mode", "cubic", "-o", Out()}, {"must be one of stretch, fit, nearest"}},
        {{in, "resize", "10x10!^", "-o", Out()}, {"resize: --size: '10x10!^' is not a size"}},
        {{in, "resize", "10x10>>", "-o", Out()}, {"'10x10>>' is not a size"}},
        {{in, "resize", "10x^", "-o", Out()}, {"'10x^': ! and ^ need both sides"}},
        {{in, "resize", "50%>", "-o", Out()}, {"'50%>': > and < do not go with a percentage"}},
        {{in, "crop", "--size", "10x10!", "-o", Out()}, {"crop: --size: '10x10!' is not a size"}},
        {{in, "resize", "10x", "--pad", "-o", Out()}, {"resize: --pad needs both sides of the box (WxH, not 10x)"}},
        {{in, "resize", "10x10!", "--crop", "-o", Out()},
         {"resize: --crop cannot go with 10x10!, which stretches to the box (WxH fits inside it, WxH^ fills it)"}},
        {{in, "resize", "50%", "--crop", "-o", Out()}, {"resize: --crop needs both sides"}},
        {{in, "resize", "10x", "--mode", "fit", "-o", Out()}, {"resize: --pad needs both sides"}},
        {{in, "resize", "10x10^", "--mode", "stretch", "-o", Out()}, {"--mode stretch is the old spelling of WxH!"}},
        {{in, "resize", "10x10", "--mode", "nearest", "--filter", "box", "-o", Out()},
         {"--mode nearest is the old spelling of --filter nearest, which cannot go with --filter box"}},
        {{in, "resize", "10x10", "--filter", "bilinear", "--linear", "-o", Out()},
         {"--linear works with the five antialiasing filters, not with bilinear"}},
        {{in, "resize", "10x10", "--mode", "nearest", "--linear", "-o", Out()}, {"not with nearest"}},
        {{in, "rotate", "45", "-o", Out()}, {"rotate: --degrees must be a multiple of 90"}},
        {{in, "crop", "--at", "1;2", "--size", "3x3", "-o", Out()}, {"'1;2' is not a position"}},
        {{in, "redeye", "--size", "3x3", "-o", Out()}, {"redeye: --at X,Y is required"}},
        {{in, "filter", "-o", Out()}, {"filter: give the kernel with --kernel or --kernel-file"}},
        {{in, "filter", "--kernel", "1,2;3", "-o", Out()}, {"the kernel is not square"}},
        {{in, "gray", "gray.png", "-o", Out()}, {"gray: unexpected 'gray.png'"}},
        {{in, "wind", "--random=yes", "-o", Out()}, {"wind: --random takes no value"}},
        {{in, "--quality", "0", "-o", Path("out.jpg")}, {"--quality: must be between 1 and 100"}},
        {{in, "--format", "pcx", "-o", Out()}, {"--format: must be one of png, jpg, jpeg, jpe, bmp, dib, webp, tif, tiff, gif"}},
        {{in, "--frobnicate", "-o", Out()}, {"unknown option --frobnicate"}},
        {{in, "blur"}, {"no output"}},
        {{"blur", "-o", Out()}, {"no input"}},
        {{in, "-o", Path("out.txt")}, {"cannot tell the output format from", "out.txt"}},
    };
    for (const Case &c : cases) ExpectError(c.args, 2, c.message);
    // Options whose files are bad are named with them.
    ExpectError({in, "filter", "--kernel-file", Path("none.txt"), "-o", Out()}, 1,
                {"filter: --kernel-file:", "none.txt"});
    // The command line is correct this time and the second picture's content is at fault, hence
    // exit code 1.
    WriteFile(Path("bad.png"), "nonsense");
    ExpectError({in, "blend", "--image", Path("bad.png"), "-o", Out()}, 1,
                {"blend: --image:", "bad.png", "not a PNG, JPEG, BMP, WebP, TIFF or GIF file"});
}

TEST_F(Errors, StepsThatDoNotFitThePicture) {
    const std::string in = Path("good.png");  // 16 x 12
    // The area would end at 10 + 8 = 18, past both the width of 16 and the height of 12. Unlike a
    // crop, it is refused and not cut to fit.
    ExpectError({in, "redeye", "--at", "10,10", "--size", "8x8", "-o", Out()}, 1,
                {in, "redeye: the area 10,10 8x8 reaches outside the 16x12 picture"});
    // Columns run from 0 to 15, so 16 is the first x outside. A crop may reach past the edges, but
    // its corner must lie inside.
    ExpectError({in, "crop", "--at", "16,0", "--size", "2x2", "-o", Out()}, 1, {"crop: the corner 16,0 lies outside"});
    ExpectError({in, "resize", "40000x40000!", "-o", Out()}, 1,                 {"resize: the result of 40000 x 40000 pixels is more than the 178956970 a picture may have "
                 "(--max-pixels"});
}

TEST_F(Errors, NothingIsReplacedUnlessAsked) {
    const std::string in = Path("good.png"), before = ReadFile(in);
    ExpectError({in, "gray", "-o", in}, 1, {in, "the output would replace the input (use --overwrite)"});
    // The folder listing cannot show a changed content, so the bytes are compared.
    EXPECT_EQ(ReadFile(in), before);
    WriteFile(Out(), "keep me");
    ExpectError({in, "gray", "-o", Out()}, 1, {Out(), "already exists (use --overwrite to replace it)"});
    EXPECT_EQ(ReadFile(Out()), "keep me");
    // Asked: the input itself is replaced, by a complete file.
    const Result r = Pixvane({in, "flip", "-o", in, "--overwrite"});
    ASSERT_EQ(r.code, 0) << r.err;
    const Rgba flipped = ReadPng(in), original = Pattern(16, 12);
    // Flipping 12 rows puts row 11 on top, so one channel of the first pixel tells the flipped
    // picture from the old one.
    EXPECT_EQ(flipped.at(0, 0)[1], original.at(0, 11)[1]);
    // `out.png` is the text file written above. Any temporary file left by the replacement would
    // show up as a fourth name.
    EXPECT_EQ(Listing(), (std::vector<std::string>{"good.jpg", "good.png", "out.png"}));
}

TEST_F(Errors, AMissingFolderOfANamedOutputIsNotMade) {
    // Most likely a mistyped name; a folder of outputs (-o DIR/) is made.
    ExpectError({Path("good.png"), "-o", Path("typo/out.png")}, 1,
                {Path("typo/out.png"), "cannot create a file in " + Path("typo")});
}

TEST(Shown, ControlCharactersAndBytesThatAreNotUtf8AreSpelledOut) {
    // Some literals are split, as in "\x9b" "2J", because a hex escape takes in every hex digit
    // that follows and would swallow the 2. Where a sequence is not valid UTF-8, each of its bytes
    // is spelled out separately.
    const struct {
        std::string text, shown;
    } cases[] = {
        {"plain name.png", "plain name.png"},
        {"\x1b]0;title\x07", "\\x1b]0;title\\x07"},  // ESC and BEL: would retitle the terminal
        {"a\nb\tc\rd", "a\\nb\\tc\\rd"},
        {std::string("\x01\0\x1f\x7f", 4), "\\x01\\x00\\x1f\\x7f"},
        {"back\\slash", "back\\\\slash"},                  // so that \x1b in a name is not ESC
        {"\xc2\x9b" "2J", "\\xc2\\x9b" "2J"},                 // C1 CSI written in UTF-8
        {"\x9b" "2J", "\\x9b" "2J"},                           // and as one byte
        {"caf\xc3\xa9 \xc2\xa0 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xc2\xa0 \xf0\x9f\x98\x80"},  // kept
        {"\xe2\x82", "\\xe2\\x82"},                          // cut short
        {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80", "\\xc0\\xaf \\xed\\xa0\\x80 \\xf4\\x90\\x80\\x80"},  // overlong, surrogate, too large
    };
    for (const auto &c : cases) EXPECT_EQ(Shown(c.text), c.shown) << c.shown;
}

TEST_F(Errors, NamesWithControlCharactersAreShownEscaped) {
    // A file's name and the words of the line reach stderr spelled out: one
    // line each, and nothing the terminal would act on.
    const std::string name = "bad\x1b]0;owned\x07\nname.png", shown = "bad\\x1b]0;owned\\x07\\nname.png";
    // The name ends in .png but the content is no picture, so the program gets as far as reading
    // it and has to print the name in an error.
    WriteFile(Path(name), "not a picture at all");
    ExpectError({Path(name), "-o", Out()}, 1, {shown + ": not a PNG"});
    ExpectError({Path("back\\slash.png"), "-o", Out()}, 1, {"back\\\\slash.png: cannot open"});
    ExpectError({Path("good.png"), "gray", "a\x1b[2J.png", "-o", Out()}, 2, {"gray: unexpected 'a\\x1b[2J.png'"});
    // In a folder: the file's error, the summary's skipped names and the
    // --dry-run list.
    std::filesystem::create_directory(Path("in"));
    WriteFile(Path("in/" + name), "not a picture at all");
    // This one is passed over for its ending and never reported as a bad picture, so its name
    // reaches stderr by another way than the one above.
    WriteFile(Path("in/notes\x1b[2J.txt"), "text");
    const Result r = Pixvane({Path("in"), "-o", Path("out"), "--verbose"});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find(Path("in/" + shown) + ": not a PNG"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(Path("in/notes\\x1b[2J.txt") + ": not a picture by its name"), std::string::npos) << r.err;
    const Result dry = Pixvane({Path("in"), "-o", Path("out2"), "--dry-run"});
    // The dry run prints to stdout, and the name has to be escaped on both sides of the arrow.
    EXPECT_NE(dry.out.find(Path("in/" + shown) + " -> " + Path("out2/" + shown) + "\n"), std::string::npos)
        << dry.out;
    for (const Result &each : {r, dry}) {
        const std::string all = each.out + each.err;
        EXPECT_EQ(all.find_first_of("\x1b\x07"), std::string::npos) << all;
        // The picture's name holds a newline, so printing it raw anywhere would raise the count
        // above two.
        EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 2) << all;
    }
}

TEST_F(Errors, CropIsCutAtThePicturesEdges) {
    // From the corner 10,8 the 16 x 12 picture has 16 - 10 = 6 columns and 12 - 8 = 4 rows left,
    // and this is the size expected instead of 100 x 100.
    const Result r = Pixvane({Path("good.png"), "crop", "--at", "10,8", "--size", "100x100", "-o", Out()});
    ASSERT_EQ(r.code, 0) << r.err;
    const Rgba out = ReadPng(Out());
    EXPECT_EQ(out.width, 6);
    EXPECT_EQ(out.height, 4);
}

}  // namespace
}  // namespace cli
