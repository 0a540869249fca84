// The resize step's size words on pictures of every shape, run in this
// process: the size each gives, that the plan made before any picture is
// read agrees with it, and that a picture '>' or '<' leaves alone keeps
// its bytes.
#include "image_io.h"
#include "steps.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace px::steps;
using namespace px::files;

namespace cli {
namespace {

std::vector<uint8_t> Bytes(const Picture &p) { return std::vector<uint8_t>(p.bits(), p.bits() + p.pixels() * 4); }

TEST(ResizeSizes, EveryFormOnEveryShape) {
    struct Case {
        int32_t width, height;
        std::vector<std::string> words;  // after "resize"
        int64_t out_width, out_height;
        bool left_alone;  // '>' or '<' kept the picture as it was
    } cases[] = {
        // Inside the box, the other side rounded to nearest.
        {300, 400, {"80x60"}, 45, 60, false},
        {400, 300, {"80x60"}, 80, 60, false},
        {300, 400, {"300x400"}, 300, 400, false},
        {3, 2, {"x1"}, 2, 1, false},  // 1.5: halves go up
        {5, 2, {"x1"}, 3, 1, false},  // 2.5
        {3, 1000, {"1x"}, 1, 333, false},
        {300, 400, {"80x"}, 80, 107, false},
        {300, 400, {"x60"}, 45, 60, false},
        {300, 400, {"50%"}, 150, 200, false},
        // Exactly, filling, and filling then cut to the box.
        {300, 400, {"80x60!"}, 80, 60, false},
        {300, 400, {"80x60^"}, 80, 107, false},
        {400, 300, {"80x60^"}, 80, 60, false},
        {300, 400, {"80x60^", "--crop"}, 80, 60, false},
        {300, 400, {"80x60", "--pad"}, 80, 60, false},
        {300, 400, {"100x100^", "--pad", "--crop"}, 100, 100, false},
        // Shrink only: resized when wider or taller than the box.
        {300, 400, {"500x500>"}, 300, 400, true},
        {300, 400, {"300x400>"}, 300, 400, true},
        {300, 400, {"100x100>"}, 75, 100, false},
        {300, 400, {"299x500>"}, 299, 399, false},
        {300, 400, {"800x>"}, 300, 400, true},
        {300, 400, {"x200>"}, 150, 200, false},
        {300, 400, {"80x60!>"}, 80, 60, false},
        {50, 40, {"80x60>", "--pad"}, 80, 60, true},
        // Enlarge only: resized when narrower and lower than the box.
        {300, 400, {"500x500<"}, 375, 500, false},
        {300, 400, {"100x100<"}, 300, 400, true},
        {300, 400, {"300x401<"}, 300, 400, true},
        {1000, 10, {"100x100^<", "--crop"}, 100, 10, true},
        {300, 50, {"200x100<", "--pad", "--crop"}, 200, 100, true},
        // One pixel, and shapes whose other side would round to 0.
        {1, 1, {"7x5"}, 5, 5, false},
        {1, 1, {"7x5!"}, 7, 5, false},
        {1, 1, {"7x5^"}, 7, 7, false},
        {1, 1, {"7x5^", "--crop"}, 7, 5, false},
        {1, 1, {"3x3>"}, 1, 1, true},
        {1, 1, {"1x1"}, 1, 1, false},
        {1, 1, {"50%"}, 1, 1, false},
        {1000, 1, {"100x100"}, 100, 1, false},
        {1, 1000, {"10x10"}, 1, 10, false},
        {1000, 1, {"10x10", "--pad"}, 10, 10, false},
        {1000, 1, {"100x100^"}, 100000, 100, false},
        {1000, 1, {"100x100^", "--crop"}, 100, 100, false},
        // The old spellings.
        {300, 400, {"80x60", "--mode", "stretch"}, 80, 60, false},
        {300, 400, {"80x60", "--mode", "fit"}, 80, 60, false},
        {300, 400, {"80x60", "--mode", "nearest"}, 45, 60, false},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"resize"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        std::string trace = std::to_string(c.width) + "x" + std::to_string(c.height);
        for (const auto &w : words) trace += " " + w;
        SCOPED_TRACE(trace);
        const std::vector<Step> steps = ParseSteps(words);
        ASSERT_EQ(steps.size(), 1u);

        const PipelineSizes known = SizeThrough(steps, c.width, c.height);
        EXPECT_EQ(known.width, c.out_width);
        EXPECT_EQ(known.height, c.out_height);
        // Before the picture is read: not known, or known right.
        const PipelineSizes ahead = SizeThrough(steps, -1, -1);
        if (ahead.width >= 0) {
            EXPECT_EQ(ahead.width, c.out_width);
            EXPECT_EQ(ahead.height, c.out_height);
        }

        DIBHandle start = ToDib(Pattern(c.width, c.height));
        ASSERT_TRUE(start);
        Picture picture(start);
        const std::vector<uint8_t> before = Bytes(picture);
        const DIBHandle original = picture.get();
        std::string error;
        ASSERT_TRUE(RunPipeline(steps, picture, &error)) << error;
        EXPECT_EQ(picture.width(), c.out_width);
        EXPECT_EQ(picture.height(), c.out_height);
        // The largest picture on the way, at least the input and the result.
        EXPECT_GE(known.largest_pixels, int64_t{c.width} * c.height);
        EXPECT_GE(known.largest_pixels, c.out_width * c.out_height);
        if (c.left_alone && c.out_width == c.width && c.out_height == c.height) {
            EXPECT_EQ(picture.get(), original) << "no new picture is made for one left as it is";
            EXPECT_EQ(Bytes(picture), before);
        }
    }
}

// Before any picture is read, the planner knows a resize's result wherever
// no picture could change it: the job count and the output format's limits
// rest on it.
TEST(ResizeSizes, KnownBeforeThePictureOnlyWhereNoPictureChangesIt) {
    struct Case {
        std::vector<std::string> words;
        int64_t width, height;  // -1: not known
    } cases[] = {
        {{"300x200!"}, 300, 200},
        {{"300x200"}, -1, -1},
        {{"300x200", "--pad"}, 300, 200},
        {{"300x200>", "--pad"}, 300, 200},
        {{"300x200<", "--pad"}, -1, -1},  // a wider picture is left as wide
        {{"300x200^"}, -1, -1},
        {{"300x200^", "--crop"}, 300, 200},
        {{"300x200^<", "--crop"}, -1, -1},
        {{"300x200^>", "--crop"}, -1, -1},  // a smaller picture is left as small
        {{"300x200!<"}, -1, -1},
        {{"300x200<", "--pad", "--crop"}, 300, 200},
        {{"300x200", "--mode", "stretch"}, 300, 200},
        {{"300x200", "--mode", "fit"}, 300, 200},
        {{"300x"}, -1, -1},
        {{"50%"}, -1, -1},
    };
    for (const Case &c : cases) {
        std::vector<std::string> words = {"resize"};
        words.insert(words.end(), c.words.begin(), c.words.end());
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        const PipelineSizes s = SizeThrough(ParseSteps(words), -1, -1);
        EXPECT_EQ(s.width, c.width);
        EXPECT_EQ(s.height, c.height);
    }
}

// A fill cut to the box holds the whole fill first: on an extreme shape that
// is refused against the cap before anything is made, although the result
// itself is small.
TEST(ResizeSizes, TheFillBeforeTheCutIsHeldToTheCap) {
    const std::vector<Step> steps = ParseSteps({"resize", "100x100^", "--crop"});
    const PipelineSizes s = SizeThrough(steps, 1000, 1);
    EXPECT_EQ(s.width, 100);
    EXPECT_EQ(s.largest_pixels, 100000 * 100);
    Picture picture(ToDib(Pattern(1000, 1)));
    std::string error;
    EXPECT_FALSE(RunPipeline(steps, picture, &error, 100000 * 100 - 1));
    EXPECT_NE(error.find("resize: the picture made on the way of 100000 x 100 pixels is more than the 9999999"),
              std::string::npos)
        << error;
    EXPECT_EQ(picture.width(), 1000) << "refused before the step ran";
    EXPECT_TRUE(RunPipeline(steps, picture, &error, 100000 * 100)) << error;
}

#ifdef __SIZEOF_INT128__
// The side that follows the proportions is worked out without a wider
// integer (the 32-bit builds have none); here it is checked against one,
// over sides from 1 to past 2^62 and the halves between.
TEST(ResizeSizes, TheFollowingSideAgainstWideArithmetic) {
    uint64_t seed = 99;
    auto next = [&seed] { return seed = seed * 6364136223846793005u + 1442695040888963407u; };
    const int64_t cap = 1000000000000;
    for (int i = 0; i < 20000; ++i) {
        // Sides of every magnitude: a random count of random bits.
        auto side = [&] { return std::max<int64_t>(1, static_cast<int64_t>(next() >> (1 + next() % 63))); };
        const int64_t width = side(), height = side(), wanted = side();
        const unsigned __int128 product = static_cast<unsigned __int128>(height) * static_cast<uint64_t>(wanted);
        const unsigned __int128 rounded = (2 * product + static_cast<uint64_t>(width)) / (2 * static_cast<uint64_t>(width));
        const int64_t expected = rounded > static_cast<unsigned __int128>(cap) ? cap : std::max<int64_t>(1, int64_t(rounded));
        int64_t w = 0, h = 0;
        ResolveSize(SizeSpec{wanted, 0}, width, height, &w, &h);
        ASSERT_EQ(w, wanted);
        ASSERT_EQ(h, expected) << height << " x " << wanted << " / " << width;
    }
}
#endif

// Shrink-on-load as planned before the decoder runs: the first step says
// how far its picture may be read reduced, leaving the filter at least 2x on
// each side, and nothing else reduces.
TEST(ReadReductions, PlannedFromTheFirstStepAndTheFullSize) {
    struct Case {
        int64_t width, height;
        std::vector<std::string> words;
        int factor;
    } cases[] = {
        {6000, 4000, {"thumbnail", "1200x"}, 2},  // 3000 >= 2 x 1200; 1500 is not
        {6000, 4000, {"thumbnail", "100x"}, 8},
        {6000, 4000, {"thumbnail", "1000x1000"}, 2},
        {4000, 3000, {"thumbnail", "1000x1000>"}, 2},
        {999, 999, {"thumbnail", "125x"}, 4},   // ceil(999 / 4) = 250 = 2 x 125
        {1000, 999, {"thumbnail", "125x"}, 4},  // 250 x 250 against 125 x 125
        {1001, 999, {"thumbnail", "125x"}, 4},
        {3000, 3000, {"thumbnail", "1000x"}, 1},  // 3x: a reduction would leave 1.5x
        {400, 300, {"thumbnail", "800x"}, 1},     // inside the box: left as it is
        {400, 300, {"thumbnail", "50%"}, 1},
        {4000, 3000, {"thumbnail", "10%"}, 4},  // 400 x 300: 1000 >= 800; 500 is not
        {4000, 3000, {"thumbnail", "150%"}, 1},
        // Half a pixel that rounding added to a side is no reason to read
        // larger: 1000 x 13 is 1000 x 12.5, and 25 rows twice that.
        {8000, 100, {"thumbnail", "1000x"}, 4},
        {9800, 6530, {"thumbnail", "25%"}, 2},   // 2450 x 1633 (1632.5) from 4900 x 3265
        {1000, 1000, {"thumbnail", "126x"}, 2},  // 250 + 1 < 252: no rounding to forgive
        {6000, 4000, {"resize", "100x"}, 1},    // a full decode unless asked
        {6000, 4000, {"resize", "100x", "--fast-decode"}, 8},
        {6000, 4000, {"resize", "8000x", "--fast-decode"}, 1},
        {1600, 800, {"resize", "100x100^", "--crop", "--fast-decode"}, 4},  // the fill: 200 x 100
        {1600, 800, {"resize", "100x100!", "--fast-decode"}, 4},  // 400 x 200 against 200 x 200
        {6000, 4000, {"gray", "thumbnail", "100x"}, 1},  // only the first step's picture is read
        {6000, 4000, {"thumbnail", "100x", "gray"}, 8},
    };
    for (const Case &c : cases) {
        std::string trace = std::to_string(c.width) + "x" + std::to_string(c.height);
        for (const auto &w : c.words) trace += " " + w;
        SCOPED_TRACE(trace);
        EXPECT_EQ(ReadReduction(ParseSteps(c.words), c.width, c.height), c.factor);
    }
}

// A picture read reduced comes out of the steps at the size a full read
// would have given, even where planning from the reduced sides would round
// the other way (800 x 677 to 50 wide is 42.3 high; read at 1/8, 100 x 85
// would give 42.5, so 43).
TEST(ReadReductions, TheResultIsSizedFromTheFullPicture) {
    struct Case {
        int64_t width, height;
        std::vector<std::string> words;
        int factor;
        int64_t out_width, out_height;
    } cases[] = {
        {800, 677, {"thumbnail", "50x"}, 8, 50, 42},
        {800, 677, {"resize", "50x", "--fast-decode"}, 8, 50, 42},
        {800, 677, {"resize", "50x60", "--pad", "--fast-decode"}, 8, 50, 60},
        {800, 677, {"thumbnail", "50x", "rotate"}, 8, 42, 50},
    };
    for (const Case &c : cases) {
        std::string trace = std::to_string(c.width) + "x" + std::to_string(c.height);
        for (const auto &w : c.words) trace += " " + w;
        SCOPED_TRACE(trace);
        const std::vector<Step> steps = ParseSteps(c.words);
        ASSERT_EQ(ReadReduction(steps, c.width, c.height), c.factor);
        const std::vector<Step> after = StepsAfterReducedRead(steps, c.width, c.height);
        const int64_t rw = ReducedSide(c.width, c.factor), rh = ReducedSide(c.height, c.factor);
        const PipelineSizes planned = SizeThrough(after, rw, rh);
        EXPECT_EQ(planned.width, c.out_width);
        EXPECT_EQ(planned.height, c.out_height);
        Picture picture(ToDib(Pattern(static_cast<int32_t>(rw), static_cast<int32_t>(rh))));
        std::string error;
        ASSERT_TRUE(RunPipeline(after, picture, &error)) << error;
        EXPECT_EQ(picture.width(), c.out_width);
        EXPECT_EQ(picture.height(), c.out_height);
        // The full picture through the steps as written: the same size.
        EXPECT_EQ(SizeThrough(steps, c.width, c.height).width, c.out_width);
        EXPECT_EQ(SizeThrough(steps, c.width, c.height).height, c.out_height);
    }
}

TEST(ReadReductions, ThumbnailTakesOnlyTheShrinkingFit) {
    for (const char *size : {"80x60!", "80x60^", "80x60<", "80x60!>"}) {
        std::vector<std::string> words = {"thumbnail", size};
        size_t i = 0;
        Step step;
        std::string error;
        EXPECT_EQ(ParseStep(words, &i, &step, &error), ParseStatus::UsageError) << size;
        EXPECT_NE(error.find("resize"), std::string::npos) << error;
    }
}

}  // namespace
}  // namespace cli
