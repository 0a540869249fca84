// The resize step's size words on pictures of every shape, run in this
// process: the size each gives, that the plan made before any picture is
// read agrees with it, and that a picture '>' or '<' leaves alone keeps
// its bytes.
#include "steps.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace cli {
namespace {

std::vector<Step> ParseSteps(const std::vector<std::string> &words) {
    std::vector<Step> steps;
    for (size_t i = 0; i < words.size();) {
        Step step;
        std::string error;
        EXPECT_EQ(ParseStep(words, &i, &step, &error), ParseStatus::Ok) << error;
        if (!step.def) break;
        steps.push_back(std::move(step));
    }
    return steps;
}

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

}  // namespace
}  // namespace cli
