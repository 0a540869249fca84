// The pixel cap through the program: --max-pixels on what is read and on
// every step's result, sizes written as large as a user likes planned
// without overflow, and what a JPEG cannot hold reported on the file's line.
#include "image_io.h"
#include "steps.h"
#include "tool_support.h"

#include <cstdint>
#include <cstdio>
#include <fstream>

using namespace px::steps;
using namespace px::files;

namespace cli {
namespace {

class Caps : public ProgramTest {};

TEST_F(Caps, MaxPixelsHoldsReadsAndEveryStepsResult) {
    WritePng(Path("11x10.png"), Pattern(11, 10), false);
    WritePng(Path("10x10.png"), Pattern(10, 10), false);
    const std::string big = "11x10.png", small = "10x10.png";
    struct Case {
        std::vector<std::string> words;  // after the input
        std::string input;
        int code;
        const char *message;  // in stderr; nullptr: done
    } cases[] = {
        {{"--max-pixels", "100"}, big, 1,
         "11x10.png: image too large, refused: 11 x 10 pixels is more than the 100 a picture may have "
         "(--max-pixels N"},
        {{"--max-pixels", "110"}, big, 0, nullptr},
        {{"--max-pixels", "100"}, small, 0, nullptr},
        {{"resize", "11x10!", "--max-pixels", "100"}, small, 1,
         "10x10.png: resize: the result of 11 x 10 pixels is more than the 100 a picture may have (--max-pixels N"},
        {{"resize", "10x", "--max-pixels", "100"}, big, 1, "image too large"},
        {{"crop", "--size", "10x10", "resize", "10x10", "--max-pixels", "100"}, big, 1, "image too large"},
        {{"crop", "--size", "10x10", "resize", "10x10", "--max-pixels", "110"}, big, 0, nullptr},
        {{"rotate", "90", "resize", "10x11!", "--max-pixels", "110"}, small, 0, nullptr},
        {{"resize", "30000x30000"}, small, 1,
         "resize: the result of 30000 x 30000 pixels is more than the 178956970 a picture may have (--max-pixels N"},
        {{"resize", "30000x30000", "--max-pixels", "0"}, small, 1,
         "resize: the result of 30000 x 30000 pixels is more than the 536870900 a picture may have (the library's "
         "2 GB limit)"},
        {{"--max-pixels", "0"}, small, 0, nullptr},
        {{"--max-pixels", "-1"}, small, 2, "--max-pixels: must be between 0 and 536870900"},
        {{"--max-pixels", "536870901"}, small, 2, "--max-pixels: must be between 0 and 536870900"},
        {{"--max-pixels", "none"}, small, 2, "--max-pixels"},
        // Sizes past any product of 64-bit numbers are planned, and refused,
        // without overflowing one.
        {{"resize", "99999999999%"}, small, 1, "PNG holds at most"},
        {{"resize", "9223372036854775807x9223372036854775807!"}, small, 2, "PNG holds at most"},
        {{"resize", "9223372036854775807x9223372036854775807"}, small, 1, "PNG holds at most"},
        {{"resize", "9223372036854775807x"}, small, 1, "PNG holds at most"},
    };
    int n = 0;
    for (const Case &c : cases) {
        std::vector<std::string> args = {Path(c.input)};
        args.insert(args.end(), c.words.begin(), c.words.end());
        const std::string out = Path("out" + std::to_string(n++) + ".png");
        args.insert(args.end(), {"-o", out});
        SCOPED_TRACE(args[1] + " " + args[2]);
        const Result r = Pixvane(args);
        EXPECT_EQ(r.code, c.code) << r.err;
        if (c.message) {
            EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err, "");
        }
        EXPECT_EQ(std::ifstream(out).good(), c.code == 0) << "only a done job writes";
        std::remove(out.c_str());
    }
}

// The plan of a size as large as a user may write, far past any picture:
// the largest size on the way saturates instead of overflowing a product.
TEST_F(Caps, SizePlanningSaturates) {
    struct Case {
        std::vector<std::string> words;
        int64_t width, height, largest;
    } cases[] = {
        {{"resize", "99999999999%"}, 10000000000, 10000000000, INT64_MAX},
        {{"resize", "9223372036854775807x9223372036854775807!"}, INT64_MAX, INT64_MAX, INT64_MAX},
        {{"resize", "9223372036854775807x9223372036854775807"}, INT64_MAX, 1000000000000, INT64_MAX},
        {{"resize", "9223372036854775807x1^"}, INT64_MAX, 1000000000000, INT64_MAX},
        {{"resize", "9223372036854775807x1^", "--crop"}, INT64_MAX, 1, INT64_MAX},
        {{"resize", "9223372036854775807x"}, INT64_MAX, 1000000000000, INT64_MAX},
        {{"resize", "3000000000x3000000000", "rotate", "90"}, 3000000000, 3000000000, 9000000000000000000},
        {{"resize", "5x7!"}, 5, 7, 100},
        {{"resize", "5x7"}, 5, 5, 100},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words[1]);
        std::vector<Step> steps;
        for (size_t i = 0; i < c.words.size();) {
            Step step;
            std::string error;
            ASSERT_EQ(ParseStep(c.words, &i, &step, &error), ParseStatus::Ok) << error;
            steps.push_back(std::move(step));
        }
        const PipelineSizes s = SizeThrough(steps, 10, 10);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
        EXPECT_EQ(s.largest_pixels, c.largest);
    }
}

// A profile too large for a JPEG's 255 segments is left out with a note on
// the file's line; the output is one that readers (this one too) take.
TEST_F(Caps, AProfileAJpegCannotHoldIsLeftOutWithANote) {
    Metadata held;
    held.icc.assign(16750000, 7);
    std::vector<uint8_t> webp;
    std::string error;
    // WebP holds a profile of any size as it stands.
    ASSERT_TRUE(EncodeImage(Picture::New(8, 8), &held, Format::Webp, {}, &webp, &error)) << error;
    WriteFile(Path("profiled.webp"), std::string(webp.begin(), webp.end()));
    const Result r = Pixvane({Path("profiled.webp"), "-o", Path("out.jpg")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "pixvane: " + Path("out.jpg") +
                         ": note: the colour profile of 16750000 bytes is left out (a JPEG holds at most "
                         "16707345)\n");
    const Result back = Pixvane({Path("out.jpg"), "-o", Path("back.png")});
    EXPECT_EQ(back.code, 0) << back.err;
    const Result stripped = Pixvane({Path("profiled.webp"), "--strip", "-o", Path("stripped.jpg")});
    EXPECT_EQ(stripped.code, 0) << stripped.err;
    EXPECT_EQ(stripped.err, "");
}

}  // namespace
}  // namespace cli
