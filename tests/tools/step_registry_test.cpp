// The one registry of steps: every example runs through the command's parser
// and through the C interface of pixvane_steps.h with the same bytes and
// flags, an undeclared option lookup is caught, and the C interface lists
// the registry and refuses with the command's messages.
#include "example_folder.h"
#include "image_io.h"
#include "pixvane_steps.h"
#include "step_files.h"
#include "steps.h"
#include "test_picture.h"
#include "tool_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace px::steps;
using namespace px::files;


namespace cli {
namespace {

std::string Bytes(const Picture &p) {
    return std::string(reinterpret_cast<const char *>(p.bits()), p.pixels() * 4);
}

// The examples' files written, and the built-in picture they are made for.
class Registry : public ExampleFolder {
protected:
    void SetUp() override {
        ExampleFolder::SetUp();
        picture_ = MakeTestPicture();
        ASSERT_TRUE(picture_);
        // What a decoder would know of it: colour, and opaque where it is.
        picture_.set_flags({Greyness::Colour, !picture_.HasTransparency()});
    }

    Picture picture_;
};

// Every example of every step parses, plans its size, its read reduction and
// its flags, and runs; each lookup of an option its step does not declare
// aborts (Args), so one left in any of those functions fails here.
TEST_F(Registry, EveryExampleRunsAndPlans) {
    for (const StepSpec *def : AllSteps()) {
        ASSERT_FALSE(def->examples.empty()) << def->name;
        for (const Example &e : def->examples) {
            SCOPED_TRACE(e.words);
            const std::vector<std::string> words = ExampleWords(e);
            ASSERT_EQ(std::string(e.words).find("  "), std::string::npos);
            bool own = false;  // the example shows its step
            for (const std::string &w : words) own = own || w == def->name;
            EXPECT_TRUE(own);
            std::vector<Step> steps;
            std::string error;
            ASSERT_TRUE(ParseSteps(Words(e), &steps, &error) && ReadStepFiles(&steps, &error) == ParseStatus::Ok) << error;
            for (const auto &[w, h] : {std::pair<int64_t, int64_t>{-1, -1}, {512, 336}, {9000, 6000}}) {
                SizeThrough(steps, w, h);
                ReadReduction(steps, w, h);
            }
            Picture p = picture_.Copy();
            ASSERT_TRUE(RunPipeline(steps, p, &error)) << error;
        }
        // The first shows the step alone.
        std::vector<Step> first;
        std::string error;
        ASSERT_TRUE(ParseSteps(Words(def->examples[0]), &first, &error) && ReadStepFiles(&first, &error) == ParseStatus::Ok)
            << error;
        EXPECT_EQ(first.size(), 1u) << def->name;
    }
}

TEST(RegistryDeathTest, AnUndeclaredOptionAborts) {
    Step blur;
    std::vector<std::string> words = {"blur"};
    size_t at = 0;
    std::string error;
    ASSERT_EQ(ParseStep(words, &at, &blur, &error), ParseStatus::Ok);
    EXPECT_EQ(blur.args.Real("sigma"), 1.0);
    EXPECT_DEATH(blur.args.Real("radius"), "'blur' looks up --radius");
    EXPECT_DEATH(blur.args.Has("image"), "'blur' looks up --image");
    EXPECT_DEATH(Args().Get("sigma"), "looks up --sigma");
}

// The step's words as the command holds them ("--name value" after the
// name) as the C interface's arguments; pictures read as the command reads
// them.
struct NamedArgs {
    std::vector<PixvaneStepArg> args;
    std::vector<std::string> values;
    std::vector<Picture> images;
};

void ToNamedArgs(const Step &step, NamedArgs *out) {
    out->values.reserve(step.words.size());
    out->images.reserve(step.words.size());
    for (size_t i = 1; i < step.words.size(); ++i) {
        const std::string name = step.words[i].substr(2);
        const OptionSpec *o = nullptr;
        for (const OptionSpec &candidate : step.def->options)
            if (name == candidate.name) o = &candidate;
        ASSERT_NE(o, nullptr) << step.words[i];
        PixvaneStepArg arg{};
        out->values.push_back(name);
        arg.name = out->values.back().c_str();
        if (o->kind == Kind::Image) {
            Picture read;
            std::string error;
            ASSERT_TRUE(ReadImage(step.words[++i], &read, nullptr, &error)) << error;
            out->images.push_back(std::move(read));
            arg.image = out->images.back().get();
            arg.image_flags = PictureFlagBits(out->images.back().flags());
        } else if (o->kind != Kind::Flag) {
            out->values.push_back(step.words[++i]);
            arg.value = out->values.back().c_str();
        }
        out->args.push_back(arg);
    }
}

// Each example that is one step, run through the C interface with its
// options by name, gives the command's bytes and flags; a step that makes a
// new picture leaves the caller's as it was, an in-place one changes it.
TEST_F(Registry, TheCInterfaceRunsEachExampleAsTheCommand) {
    int compared = 0;
    for (const StepSpec *def : AllSteps()) {
        for (const Example &e : def->examples) {
            SCOPED_TRACE(e.words);
            std::vector<Step> steps;
            std::string error;
            ASSERT_TRUE(ParseSteps(Words(e), &steps, &error) && ReadStepFiles(&steps, &error) == ParseStatus::Ok) << error;
            if (steps.size() != 1) continue;
            // Each on a thread of its own: wind --random draws from the
            // library's generator, which starts afresh in every thread.
            Picture command = picture_.Copy();
            bool ran = false;
            std::thread([&] { ran = RunPipeline(steps, command, &error); }).join();
            ASSERT_TRUE(ran) << error;
            NamedArgs named;
            ToNamedArgs(steps[0], &named);
            Picture input = picture_.Copy();
            const std::string before = Bytes(input);
            int32_t flags = PictureFlagBits(input.flags());
            char message[256] = "x";
            ASSERT_EQ(PixvaneCheckStep(def->name, named.args.data(), static_cast<int32_t>(named.args.size()),
                                       message, sizeof message),
                      1)
                << message;
            DIBHandle out = nullptr;
            std::thread([&] {
                out = PixvaneRunStep(input.get(), &flags, def->name, named.args.data(),
                                     static_cast<int32_t>(named.args.size()), 0, message, sizeof message);
            }).join();
            ASSERT_NE(out, nullptr) << message;
            EXPECT_STREQ(message, "");
            EXPECT_EQ(out == input.get(), def->in_place);
            Picture result = out == input.get() ? input.Copy() : Picture(out);
            if (!def->in_place) {
                EXPECT_TRUE(Bytes(input) == before) << "the input changed";
            }
            EXPECT_TRUE(Bytes(result) == Bytes(command));
            EXPECT_EQ(flags, PictureFlagBits(command.flags()));
            ++compared;
        }
    }
    EXPECT_GE(compared, static_cast<int>(AllSteps().size()));
}

TEST(StepApi, ListsTheRegistry) {
    const std::vector<const StepSpec *> all = AllSteps();
    ASSERT_EQ(PixvaneStepCount(), static_cast<int32_t>(all.size()));
    for (int32_t i = 0; i < PixvaneStepCount(); ++i) {
        const StepSpec &def = *all[static_cast<size_t>(i)];
        SCOPED_TRACE(def.name);
        PixvaneStepInfo info{};
        ASSERT_EQ(PixvaneStepAt(i, &info), 1);
        EXPECT_EQ(info.name, def.name);  // the registry's own strings
        EXPECT_EQ(info.summary, def.summary);
        EXPECT_EQ(info.notes, def.notes);
        EXPECT_EQ(info.positional, def.positional);
        EXPECT_EQ(info.in_place, def.in_place ? 1 : 0);
        EXPECT_EQ(PixvaneFindStep(def.name), i);
        ASSERT_EQ(info.example_count, static_cast<int32_t>(def.examples.size()));
        for (int32_t x = 0; x < info.example_count; ++x)
            EXPECT_EQ(PixvaneStepExample(i, x), def.examples[static_cast<size_t>(x)].words);
        EXPECT_EQ(PixvaneStepExample(i, info.example_count), nullptr);
        // Every option but one naming a file, in the registry's order.
        int32_t at = 0;
        for (const OptionSpec &o : def.options) {
            if (o.kind == Kind::KernelFile) continue;
            PixvaneOptionInfo oi{};
            ASSERT_EQ(PixvaneStepOption(i, at++, &oi), 1) << o.name;
            EXPECT_EQ(oi.name, o.name);
            EXPECT_EQ(oi.help, o.help);
            EXPECT_EQ(oi.meta, o.meta);
            EXPECT_EQ(oi.required, IsRequired(o) ? 1 : 0);
            EXPECT_STREQ(oi.default_text ? oi.default_text : "", o.fallback ? o.fallback : "");
            if (o.kind == Kind::Integer || o.kind == Kind::Real) {
                EXPECT_EQ(oi.min, o.min);
                EXPECT_EQ(oi.max, o.max);
            }
            EXPECT_EQ(oi.kind == PIXVANE_OPTION_CHOICE, o.kind == Kind::Choice);
            EXPECT_EQ(oi.kind == PIXVANE_OPTION_FLAG, o.kind == Kind::Flag);
            EXPECT_EQ(oi.kind == PIXVANE_OPTION_IMAGE, o.kind == Kind::Image);
            ASSERT_EQ(oi.choice_count, static_cast<int32_t>(o.choices.size()));
            for (int32_t c = 0; c < oi.choice_count; ++c) {
                EXPECT_STREQ(oi.choice_words[c], o.choices[static_cast<size_t>(c)].word);
                EXPECT_EQ(oi.choice_values[c], o.choices[static_cast<size_t>(c)].value);
            }
        }
        PixvaneOptionInfo none{};
        EXPECT_EQ(PixvaneStepOption(i, at, &none), 0);
        EXPECT_EQ(info.option_count, at);
    }
    PixvaneStepInfo info{};
    EXPECT_EQ(PixvaneStepAt(-1, &info), 0);
    EXPECT_EQ(PixvaneStepAt(PixvaneStepCount(), &info), 0);
    EXPECT_EQ(PixvaneFindStep("grey"), PixvaneFindStep("gray"));
    EXPECT_EQ(PixvaneFindStep("blurr"), -1);
    EXPECT_EQ(PixvaneFindStep(nullptr), -1);
    EXPECT_EQ(PixvaneStepExample(-1, 0), nullptr);
}

// What the command says for `words`, one step.
std::string CommandMessage(const std::vector<std::string> &words) {
    Step step;
    size_t at = 0;
    std::string error;
    EXPECT_NE(ParseStep(words, &at, &step, &error), ParseStatus::Ok);
    return error;
}

// Each refused value is refused with the command's message for the same
// words, checked and run alike, and the picture is left as it was.
TEST(StepApi, RefusesWithTheCommandsMessage) {
    const struct {
        const char *step, *option, *value;  // value null: the option without one
    } cases[] = {
        {"light", "brightness", "256"},  {"light", "contrast", "-101"},     {"light", "brightness", "abc"},
        {"light", "brightness", ""},     {"gamma", "gamma", "0"},           {"gamma", "gamma", "1e999"},
        {"colorize", "hue", "1000"},     {"stretch", "mode", "lumen"},      {"flip", "mode", "sideways"},
        {"resize", "size", "0x0"},       {"resize", "size", "50x50^^"},     {"resize", "filter", "cubic"},
        {"resize", "background", "#gg0000"}, {"crop", "at", "1;2"},        {"crop", "size", "x"},
        {"filter", "kernel", "1,2"},     {"filter", "kernel", "1,2;3"},     {"rotate", "degrees", "45"},
        {"rotate", "degrees", "360"},    {"wind", "random", "yes"},         {"blur", "sigma", nullptr},
        {"mosaic", "block", "0"},        {"redeye", "at", "1,2,3"},
    };
    Picture picture = MakeTestPicture(40, 30);
    const std::string before = Bytes(picture);
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.step) + " --" + c.option + " " + (c.value ? c.value : "(none)"));
        std::vector<std::string> words = {c.step};
        const std::string flag = std::string("--") + c.option;
        words.push_back(c.value ? flag + "=" + c.value : flag);
        const std::string expected = CommandMessage(words);
        ASSERT_NE(expected, "");
        const PixvaneStepArg arg{c.option, c.value, nullptr, 0};
        char message[512] = "";
        EXPECT_EQ(PixvaneCheckStep(c.step, &arg, 1, message, sizeof message), 0);
        EXPECT_EQ(message, expected);
        int32_t flags = 0;
        std::strcpy(message, "");
        EXPECT_EQ(PixvaneRunStep(picture.get(), &flags, c.step, &arg, 1, 0, message, sizeof message), nullptr);
        EXPECT_EQ(message, expected);
        EXPECT_TRUE(Bytes(picture) == before);
    }
    // A required option left out, as the command says it.
    char message[512] = "";
    EXPECT_EQ(PixvaneCheckStep("gamma", nullptr, 0, message, sizeof message), 0);
    EXPECT_EQ(message, CommandMessage({"gamma"}));
    const PixvaneStepArg twice[] = {{"sigma", "1", nullptr, 0}, {"sigma", "2", nullptr, 0}};
    EXPECT_EQ(PixvaneCheckStep("blur", twice, 2, message, sizeof message), 0);
    EXPECT_EQ(message, CommandMessage({"blur", "--sigma", "1", "--sigma", "2"}));
}

TEST(StepApi, RefusesUnknownStepsOptionsAndHandles) {
    char message[512] = "";
    const PixvaneStepArg unknown{"radius", "2", nullptr, 0};
    EXPECT_EQ(PixvaneCheckStep("blur", &unknown, 1, message, sizeof message), 0);
    EXPECT_EQ(message, CommandMessage({"blur", "--radius", "2"}));
    EXPECT_STREQ(message, "blur: unknown option --radius (its options: --sigma)");
    // A file is the caller's to read: filter takes the kernel itself.
    const PixvaneStepArg file{"kernel-file", "k.txt", nullptr, 0};
    EXPECT_EQ(PixvaneCheckStep("filter", &file, 1, message, sizeof message), 0);
    EXPECT_NE(std::string(message).find("unknown option --kernel-file"), std::string::npos) << message;
    const PixvaneStepArg inline_value{"sigma=2", nullptr, nullptr, 0};
    EXPECT_EQ(PixvaneCheckStep("blur", &inline_value, 1, message, sizeof message), 0);
    EXPECT_STREQ(message, "blur: unknown option --sigma (its options: --sigma)");
    EXPECT_EQ(PixvaneCheckStep("blurr", nullptr, 0, message, sizeof message), 0);
    EXPECT_STREQ(message, "unknown step 'blurr' (did you mean blur?)");
    EXPECT_EQ(PixvaneCheckStep(nullptr, nullptr, 0, message, sizeof message), 0);
    EXPECT_STRNE(message, "");
    const PixvaneStepArg nameless{nullptr, "2", nullptr, 0};
    EXPECT_EQ(PixvaneCheckStep("blur", &nameless, 1, message, sizeof message), 0);
    EXPECT_STREQ(message, "blur: an argument has no name");
    EXPECT_EQ(PixvaneCheckStep("blur", nullptr, 1, message, sizeof message), 0);
    EXPECT_STRNE(message, "");
    // A message cut to the buffer, still ended.
    char small[8] = "xxxxxxx";
    EXPECT_EQ(PixvaneCheckStep("blurr", nullptr, 0, small, sizeof small), 0);
    EXPECT_STREQ(small, "unknown");

    int32_t flags = 0;
    EXPECT_EQ(PixvaneRunStep(nullptr, &flags, "blur", nullptr, 0, 0, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "not a valid image");
    Picture picture = MakeTestPicture(40, 30);
    const PixvaneStepArg no_image{"image", nullptr, nullptr, 0};
    EXPECT_EQ(PixvaneRunStep(picture.get(), &flags, "paste", &no_image, 1, 0, message, sizeof message), nullptr);
    EXPECT_STREQ(message, "paste: --image: not a valid image");
    const PixvaneStepArg named_file{"image", "badge.png", nullptr, 0};
    EXPECT_EQ(PixvaneCheckStep("paste", &named_file, 1, message, sizeof message), 0);
    EXPECT_NE(std::string(message).find("takes a picture"), std::string::npos) << message;
}

// The cap is checked before the step runs, as the command checks it, and
// a picture laid on itself is laid on as it was.
TEST(StepApi, CapsResultsAndPastesAPictureOnItself) {
    Picture picture = MakeTestPicture(40, 30);
    const std::string before = Bytes(picture);
    const PixvaneStepArg bigger{"size", "400%", nullptr, 0};
    char message[512] = "";
    int32_t flags = 0;
    EXPECT_EQ(PixvaneRunStep(picture.get(), &flags, "resize", &bigger, 1, 40 * 30 * 4, message, sizeof message),
              nullptr);
    std::vector<Step> steps;
    std::string expected;
    ASSERT_TRUE(ParseSteps({"resize", "400%"}, &steps, &expected));
    Picture copy = picture.Copy();
    EXPECT_FALSE(RunPipeline(steps, copy, &expected, 40 * 30 * 4));
    EXPECT_EQ(message, expected);
    EXPECT_TRUE(Bytes(picture) == before);
    const DIBHandle out =
        PixvaneRunStep(picture.get(), &flags, "resize", &bigger, 1, 160 * 120, message, sizeof message);
    ASSERT_NE(out, nullptr) << message;
    FreeDIBHandle(out);

    // Pasted on itself 10 pixels right: the copy laid on is the picture before.
    Picture expected_paste = picture.Copy();
    Picture overlay = picture.Copy();
    ASSERT_TRUE(DIBMixingOverWrite(overlay.get(), expected_paste.get(), 10, 0));
    const PixvaneStepArg args[] = {{"image", nullptr, picture.get(), 0}, {"at", "10,0", nullptr, 0}};
    ASSERT_EQ(PixvaneRunStep(picture.get(), &flags, "paste", args, 2, 0, message, sizeof message), picture.get())
        << message;
    EXPECT_TRUE(Bytes(picture) == Bytes(expected_paste));
}

}  // namespace
}  // namespace cli
