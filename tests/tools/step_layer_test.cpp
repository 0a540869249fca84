// The step layer on its own, over PixvaneDll alone (on Linux and under
// Wine): it reads no file, so an option naming one keeps the path for the
// layer above, and a step is never run without the picture it needs.
#include "steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

using namespace px::steps;

namespace {

TEST(StepLayer, OptionsNamingAFileKeepTheirPathUntilReadAbove) {
    struct Case {
        std::vector<std::string> words;
        const char *option;
        const char *message;
    } cases[] = {
        {{"blend", "--image", "logo.png", "--at", "1,1"}, "image", "blend: --image: logo.png was not read"},
        {{"paste", "--image", "no such.png"}, "image", "paste: --image: no such.png was not read"},
        {{"filter", "--kernel-file", "k.txt"}, "kernel-file", "filter: --kernel-file: k.txt was not read"},
    };
    for (const Case &c : cases) {
        std::vector<Step> steps(1);
        size_t at = 0;
        std::string error;
        ASSERT_EQ(ParseStep(c.words, &at, &steps[0], &error), ParseStatus::Ok) << error;
        EXPECT_EQ(steps[0].args.Get(c.option).text, c.words[2]);
        Picture picture = Picture::New(4, 3);
        ASSERT_TRUE(picture);
        EXPECT_FALSE(RunPipeline(steps, picture, &error));
        EXPECT_EQ(error, c.message);
        EXPECT_EQ(picture.width(), 4);
    }
}

TEST(StepLayer, TheOuterLinesOptionsEndAStep) {
    const StepSpec outer{"", "", nullptr, {{"quality", Kind::Integer, "N", "", nullptr, 1, 100}}, nullptr};
    const std::vector<std::string> words = {"blur", "2", "--quality", "5"};
    Step step;
    size_t at = 0;
    std::string error;
    ASSERT_EQ(ParseStep(words, &at, &step, &error, &outer), ParseStatus::Ok) << error;
    EXPECT_EQ(at, 2u);
    // Without that line, the word is the step's mistake.
    Step alone;
    at = 0;
    EXPECT_EQ(ParseStep(words, &at, &alone, &error), ParseStatus::UsageError);
    EXPECT_NE(error.find("blur: unknown option --quality"), std::string::npos) << error;
}

Step Parsed(const std::vector<std::string> &words) {
    Step step;
    size_t at = 0;
    std::string error;
    EXPECT_EQ(ParseStep(words, &at, &step, &error), ParseStatus::Ok) << error;
    return step;
}

// A default is parsed once for every step that leaves its option out: each
// step holds a copy of its own, which neither a value given in another step
// nor a value written over it (as the file readers write theirs) changes.
TEST(StepLayer, EachStepHoldsItsOwnDefaults) {
    const struct {
        std::vector<std::string> given, left_out;
        const char *option;
    } cases[] = {
        {{"resize", "8x8", "--pad", "--background", "#ff0000"}, {"resize", "8x8", "--pad"}, "background"},
        {{"flip", "mirror"}, {"flip"}, "mode"},
        {{"blur", "5"}, {"blur"}, "sigma"},
        {{"rotate", "180"}, {"rotate"}, "degrees"},
        {{"crop", "--size", "2x2", "--at", "1,1"}, {"crop", "--size", "2x2"}, "at"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.option);
        const Step first = Parsed(c.left_out);
        const Step given = Parsed(c.given);
        EXPECT_TRUE(given.args.Has(c.option));
        Step written = Parsed(c.left_out);
        Value &v = written.args.Set(c.option);
        v.text = "written";
        v.integer += 1, v.real += 1, v.choice += 1, v.rgb += 1, v.size.width += 1, v.position.x += 1;
        const Step again = Parsed(c.left_out);
        const Value &a = again.args.Get(c.option), &f = first.args.Get(c.option);
        EXPECT_FALSE(a.given);
        EXPECT_EQ(a.text, f.text);
        EXPECT_TRUE(a.integer == f.integer && a.real == f.real && a.choice == f.choice && a.rgb == f.rgb &&
                    a.size.width == f.size.width && a.position.x == f.position.x);
    }
}

}  // namespace

namespace {

// Large enough for the carry's rows to be shared among threads: the same
// bytes as the plain rule at every thread setting.
TEST(StepLayer, TransparencyCarriesByThePlainRuleOnAnyThreads) {
    const int32_t w = 1031, h = 1100;
    Picture from = Picture::New(w, h), to = Picture::New(w, h);
    ASSERT_TRUE(from && to);
    for (uint64_t i = 0; i < from.pixels() * 4; ++i) {
        from.bits()[i] = static_cast<uint8_t>(i * 13 + 5);
        to.bits()[i] = static_cast<uint8_t>(i * 7 + 1);
    }
    std::vector<uint8_t> expected(to.bits(), to.bits() + to.pixels() * 4);
    for (uint64_t i = 0; i < from.pixels(); ++i) expected[i * 4 + 3] = from.bits()[i * 4 + 3];
    const std::vector<uint8_t> start(to.bits(), to.bits() + to.pixels() * 4);
    for (int32_t threads : {1, 3, 0}) {
        const int32_t before = PixvaneSetThreadCount(threads);
        std::copy(start.begin(), start.end(), to.bits());
        CarryTransparency(from, to);
        PixvaneSetThreadCount(before);
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), to.bits())) << threads << " threads";
    }
}

}  // namespace
