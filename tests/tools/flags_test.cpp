// Every step's declared effect on the grey and opaque flags is true of the
// pixels it gives: a flag wrongly kept would make a writer drop colour or
// transparency unlooked.
#include "step_files.h"
#include "steps.h"
#include "tool_support.h"

#include <png.h>

#include <set>

using namespace px::steps;
using namespace px::files;

namespace cli {
namespace {

// Grey levels that vary in both directions (the histogram steps need more
// than one), some fourth bytes not 0 when `transparent`.
Picture GreyPicture(bool transparent) {
    Picture p = Picture::New(23, 17);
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

class StepFlags : public ProgramTest {};

TEST_F(StepFlags, WhatEachStepKeepsIsTrueOfItsPixels) {
    WritePng(Path("colour.png"), Pattern(5, 4), false);
    // A grey file with alpha, read back grey and transparent.
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 5, image.height = 4, image.format = PNG_FORMAT_GA;
    const uint8_t grey_alpha[40] = {9, 255, 80, 0, 200, 128, 33, 255, 140, 255, 1,   7,   2,   255,
                                    3, 255, 4,  255, 5, 255, 6,  90,  7,   255, 8,   255, 250, 255,
                                    60, 255, 70, 255, 10, 255, 20, 255, 30, 0, 40, 255};
    ASSERT_TRUE(png_image_write_to_file(&image, Path("grey.png").c_str(), 0, grey_alpha, 0, nullptr));
    const std::string c = Path("colour.png"), g = Path("grey.png");
    struct Case {
        std::vector<std::string> words;
        Greyness grey;  // what a grey input gives
    } cases[] = {
        {{"light", "--brightness", "30", "--contrast", "40"}, Greyness::Grey},
        {{"gamma", "2.2"}, Greyness::Grey},
        {{"colorize", "--hue", "120", "--saturation", "150"}, Greyness::Grey},
        {{"gray"}, Greyness::Grey},
        {{"equalize"}, Greyness::Grey},
        {{"normalize"}, Greyness::Grey},
        {{"stretch", "channels"}, Greyness::Grey},
        {{"redeye", "--at", "1,1", "--size", "10x10"}, Greyness::Grey},
        {{"filter", "--kernel", "0,-1,0;-1,5,-1;0,-1,0"}, Greyness::Grey},
        {{"blur", "2"}, Greyness::Grey},
        {{"sharpen", "3"}, Greyness::Grey},
        {{"emboss", "3"}, Greyness::Grey},
        {{"mosaic", "4"}, Greyness::Grey},
        {{"wind", "--strength", "5", "--random"}, Greyness::Grey},
        {{"crop", "--at", "2,3", "--size", "9x8"}, Greyness::Grey},
        {{"flip", "mirror"}, Greyness::Grey},
        {{"rotate", "90"}, Greyness::Grey},
        {{"resize", "40x9"}, Greyness::Grey},
        {{"resize", "40x9", "--linear", "--filter", "mitchell"}, Greyness::Grey},
        {{"resize", "40x9", "--filter", "bilinear"}, Greyness::Grey},
        {{"thumbnail", "10x9"}, Greyness::Grey},
        {{"thumbnail", "10x9", "--filter", "nearest"}, Greyness::Grey},
        {{"resize", "40x30", "--mode", "fit", "--background", "#808080"}, Greyness::Grey},
        {{"resize", "40x30", "--mode", "fit", "--background", "#ff0000"}, Greyness::Colour},
        {{"paste", "--image", g, "--at", "3,3"}, Greyness::Grey},
        {{"paste", "--image", c, "--at", "3,3"}, Greyness::Colour},
        {{"colorkey", "--image", c, "--key", "#000000", "--at", "3,3"}, Greyness::Colour},
        {{"blend", "--image", g, "--at", "3,3"}, Greyness::Grey},
        {{"blend", "--image", c, "--at", "3,3"}, Greyness::Colour},
    };
    std::set<std::string> covered;
    for (const Case &k : cases) {
        covered.insert(k.words[0]);
        std::vector<Step> steps(1);
        size_t at = 0;
        std::string error;
        ASSERT_EQ(ParseStep(k.words, &at, &steps[0], &error), ParseStatus::Ok) << error;
        ASSERT_EQ(ReadStepFiles(&steps, &error), ParseStatus::Ok) << error;
        for (bool transparent : {false, true}) {
            SCOPED_TRACE(k.words[0] + " " + (k.words.size() > 1 ? k.words[1] : "") +
                         (transparent ? ", transparent" : ", opaque"));
            Picture p = GreyPicture(transparent);
            ASSERT_TRUE(RunPipeline(steps, p, &error)) << error;
            EXPECT_EQ(p.flags().grey, k.grey);
            if (p.flags().grey == Greyness::Grey) {
                EXPECT_TRUE(AllGrey(p)) << "flagged grey, but a pixel has colour";
            }
            // An opaque input stays known opaque unless an overlay brings
            // transparency; whatever is flagged must hold.
            const bool overlay = k.words[0] == "paste" || k.words[0] == "colorkey";
            if (!transparent && !(overlay && k.words[2] == g)) {
                EXPECT_TRUE(p.flags().opaque);
            }
            if (p.flags().opaque) {
                p.set_flags({});
                EXPECT_FALSE(p.HasTransparency()) << "flagged opaque, but a pixel is transparent";
            }
        }
    }
    for (const StepSpec *s : AllSteps()) EXPECT_TRUE(covered.count(s->name)) << s->name << " has no case here";
}

}  // namespace
}  // namespace cli
