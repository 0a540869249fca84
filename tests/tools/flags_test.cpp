// Every step's declared effect on the grey and opaque flags is true of the
// pixels it gives: a flag wrongly kept would make a writer drop colour or
// transparency unlooked. A flag its rules say it keeps must be there too, or
// a grey picture would be written in colour and an opaque one with alpha.
#include "example_folder.h"
#include "step_files.h"
#include "steps.h"
#include "test_picture.h"

#include <png.h>

#include <optional>

using namespace px::steps;
using namespace px::files;

namespace cli {
namespace {

// Grey levels that vary in both directions (the histogram steps need more
// than one), some fourth bytes not 0 when `transparent`; the size of the
// built-in picture, where the examples' positions are meant to land.
Picture GreyPicture(bool transparent) {
    Picture p = MakeTestPicture();
    for (int32_t y = 0; y < p.height(); ++y)
        for (int32_t x = 0; x < p.width(); ++x) {
            uint8_t *q = p.TopRow(y) + x * 4;
            q[0] = q[1] = q[2] = static_cast<uint8_t>(x * 11 + y * 5);
            q[3] = transparent && (x + y) % 3 == 0 ? static_cast<uint8_t>(40 + x) : 0;
        }
    p.set_flags({Greyness::Grey, !transparent});
    return p;
}

bool AllGrey(const Picture &p) {
    for (uint64_t i = 0; i < p.pixels(); ++i) {
        const uint8_t *q = p.bits() + i * 4;
        if (q[0] != q[1] || q[1] != q[2]) return false;
    }
    return true;
}

// What a step's rules promise of its result for an input flagged `in`: each
// flag they say it keeps, and, for a grey input, the colour its --image or
// --background brings. Nothing (nullopt, false) where they promise nothing.
struct Promise {
    std::optional<Greyness> grey;
    bool opaque = false;
};
Promise Promised(const Step &step, const PictureFlags &in) {
    const FlagRules &rules = step.def->flags;
    const bool grey_in = in.grey == Greyness::Grey;
    const auto image = [&] { return step.args.Get("image").image->flags(); };
    Promise p;
    if (rules.grey == Keeps::Always || (rules.grey == Keeps::Same && grey_in)) p.grey = Greyness::Grey;
    if (rules.grey == Keeps::WithImage && grey_in) p.grey = image().grey;
    if (rules.grey == Keeps::WithBackground && grey_in) {
        const uint32_t c = step.args.Rgb("background");
        p.grey = (c >> 16 & 0xFF) == (c >> 8 & 0xFF) && (c >> 8 & 0xFF) == (c & 0xFF) ? Greyness::Grey
                                                                                    : Greyness::Colour;
    }
    switch (rules.opaque) {
        case Keeps::Always:
            p.opaque = true;
            break;
        case Keeps::Same:
        case Keeps::WithBackground:
            p.opaque = in.opaque;
            break;
        case Keeps::WithImage:
            p.opaque = in.opaque && image().opaque;
            break;
        case Keeps::Nothing:
            break;
    }
    return p;
}

// Runs `words` on the grey picture one step at a time, checking each
// result's flags against its pixels and against its step's promise.
void CheckSteps(const std::vector<std::string> &words) {
    std::vector<Step> steps;
    std::string error;
    ASSERT_TRUE(ParseSteps(words, &steps, &error) && ReadStepFiles(&steps, &error) == ParseStatus::Ok) << error;
    for (bool transparent : {false, true}) {
        SCOPED_TRACE(transparent ? "transparent" : "opaque");
        Picture p = GreyPicture(transparent);
        for (const Step &step : steps) {
            SCOPED_TRACE(step.def->name);
            const PictureFlags in = p.flags();
            ASSERT_TRUE(RunPipeline({step}, p, &error)) << error;
            const PictureFlags out = p.flags();
            const Promise promise = Promised(step, in);
            if (promise.grey) {
                EXPECT_EQ(out.grey, *promise.grey);
            }
            if (promise.opaque) {
                EXPECT_TRUE(out.opaque) << "an opaque input no longer flagged opaque";
            }
            if (out.grey == Greyness::Grey) {
                EXPECT_TRUE(AllGrey(p)) << "flagged grey, but a pixel has colour";
            }
            if (out.opaque) {
                p.set_flags({});
                EXPECT_FALSE(p.HasTransparency()) << "flagged opaque, but a pixel is transparent";
                p.set_flags(out);
            }
        }
    }
}

class StepFlags : public ExampleFolder {};

// Every example of every step; those that lay a picture on, also with a
// grey one that has alpha and an opaque colour one in its place, read as the
// command reads them.
TEST_F(StepFlags, WhatEachExampleKeepsIsTrueOfItsPixels) {
    WritePng(Path("colour.png"), Pattern(5, 4), false);
    // A grey file with alpha, read back grey and transparent.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 5, image.height = 4, image.format = PNG_FORMAT_GA;
    const uint8_t grey_alpha[40] = {9, 255, 80, 0, 200, 128, 33, 255, 140, 255, 1,   7,   2,   255,
                                    3, 255, 4,  255, 5, 255, 6,  90,  7,   255, 8,   255, 250, 255,
                                    60, 255, 70, 255, 10, 255, 20, 255, 30, 0, 40, 255};
    ASSERT_TRUE(png_image_write_to_file(&image, Path("grey.png").c_str(), 0, grey_alpha, 0, nullptr));
    for (const StepSpec *def : AllSteps())
        for (const Example &e : def->examples) {
            SCOPED_TRACE(e.words);
            const std::vector<std::string> words = Words(e);
            CheckSteps(words);
            for (const char *file : {"grey.png", "colour.png"}) {
                std::vector<std::string> swapped = words;
                bool named = false;
                for (std::string &w : swapped)
                    if (NamesExampleFile(w)) w = Path(file), named = true;
                if (!named) continue;
                SCOPED_TRACE(std::string("with ") + file);
                CheckSteps(swapped);
            }
        }
}

}  // namespace
}  // namespace cli
