// A first step run on a JPEG's rows as they are decoded (thumbnail, and
// resize that only shrinks through a filter): the same bytes and flags as
// reading the picture whole and running the step on it, the cases that
// read whole instead, and a file's faults still failing the read.
#include "animation.h"
#include "image_files_support.h"
#include "read_steps.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace files {
namespace {

class RowsRead : public ImageFiles {};

struct Outcome {
    bool ok = false;
    Picture picture;
    Metadata metadata;
    std::string error;
};

// `words` on `path`, through the read that may run the first step on rows,
// or (whole) through the read that only reduces, then all the steps.
Outcome ReadAndRun(const std::string &path, const std::vector<Step> &steps, bool whole) {
    Outcome r;
    ReadOptions options;
    ReadForSteps(steps, &options);
    if (whole) options.row_scale = nullptr;
    r.ok = ReadImage(path, &r.picture, &r.metadata, nullptr, options, &r.error) &&
           RunPipeline(StepsAfterRead(steps, r.metadata), r.picture, &r.error);
    return r;
}

std::vector<uint8_t> Pixels(const Picture &p) { return {p.bits(), p.bits() + p.pixels() * 4}; }

TEST_F(RowsRead, GivesTheWholeReadsBytesAndFlags) {
    std::string error;
    // Taller than the ring of rows, odd sides; grey JPEGs hold one channel.
    const std::string colour = Path("colour.jpg"), grey = Path("grey.jpg");
    ASSERT_TRUE(WriteImage(ToPicture(Pattern(301, 517)), colour, Format::Jpeg, {}, &error)) << error;
    Rgba flat = Pattern(97, 203);
    for (size_t i = 0; i < flat.px.size(); i += 4) flat.px[i] = flat.px[i + 2] = flat.px[i + 1];
    ASSERT_TRUE(WriteImage(ToPicture(flat), grey, Format::Jpeg, {}, &error)) << error;
    struct Case {
        std::vector<std::string> words;
        bool on_rows;  // the read runs the first step
    };
    const Case cases[] = {
        {{"thumbnail", "40x"}, true},  // read at 1/4, then filtered
        {{"thumbnail", "90x90", "--filter", "box"}, true},
        {{"thumbnail", "50%", "--linear"}, true},
        {{"resize", "33%", "--filter", "mitchell", "blur", "1"}, true},
        {{"resize", "60x30!", "--fast-decode", "--filter", "catrom"}, true},
        {{"resize", "1x1!", "--filter", "triangle"}, true},
        {{"thumbnail", "2000x"}, false},           // inside the box: kept as it is
        {{"resize", "40x40", "--pad"}, false},     // more to do after the scale
        {{"resize", "150%"}, false},               // enlarges
        {{"thumbnail", "40x", "--filter", "nearest"}, false},
        {{"resize", "50%", "--filter", "bilinear"}, false},
        {{"blur", "1", "thumbnail", "40x"}, false},  // not the first step
    };
    for (const std::string &path : {colour, grey}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(path + ": " + ::testing::PrintToString(c.words));
            const std::vector<Step> steps = cli::ParseSteps(c.words);
            const Outcome rows = ReadAndRun(path, steps, false), whole = ReadAndRun(path, steps, true);
            ASSERT_TRUE(rows.ok) << rows.error;
            ASSERT_TRUE(whole.ok) << whole.error;
            EXPECT_EQ(rows.metadata.first_step_run, c.on_rows);
            EXPECT_FALSE(whole.metadata.first_step_run);
            EXPECT_EQ(rows.metadata.reduction, whole.metadata.reduction);
            ASSERT_EQ(rows.picture.width(), whole.picture.width());
            ASSERT_EQ(rows.picture.height(), whole.picture.height());
            EXPECT_TRUE(Pixels(rows.picture) == Pixels(whole.picture));
            EXPECT_EQ(rows.picture.flags().grey, whole.picture.flags().grey);
            EXPECT_EQ(rows.picture.flags().opaque, whole.picture.flags().opaque);
        }
    }
}

TEST_F(RowsRead, TheCommandsReadOfFramesTakesTheRowsToo) {
    // The job runner reads through ReadAnimation, which a JPEG answers with
    // one frame.
    std::string error;
    const std::string path = Path("in.jpg");
    ASSERT_TRUE(WriteImage(ToPicture(Pattern(203, 150)), path, Format::Jpeg, {}, &error)) << error;
    const std::vector<Step> steps = cli::ParseSteps({"thumbnail", "40x"});
    ReadOptions options;
    ReadForSteps(steps, &options);
    Animation animation;
    Metadata metadata;
    ASSERT_TRUE(ReadAnimation(path, &animation, &metadata, nullptr, options, &error)) << error;
    ASSERT_EQ(animation.frames.size(), 1u);
    EXPECT_TRUE(metadata.first_step_run);
    const Outcome whole = ReadAndRun(path, steps, true);
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_TRUE(Pixels(animation.frames[0]) == Pixels(whole.picture));
}

TEST_F(RowsRead, APictureToTurnIsReadWhole) {
    // Turning and scaling do not commute to the byte.
    std::string error;
    Metadata camera;
    camera.exif = CameraExif(6, 160, 100);
    camera.orientation = 6;
    WriteOptions keep;
    keep.keep_orientation = true;
    const std::string path = Path("turned.jpg");
    ASSERT_TRUE(WriteImage(ToPicture(Pattern(160, 100)), &camera, path, Format::Jpeg, keep, &error)) << error;
    const std::vector<Step> steps = cli::ParseSteps({"thumbnail", "30x"});
    const Outcome rows = ReadAndRun(path, steps, false), whole = ReadAndRun(path, steps, true);
    ASSERT_TRUE(rows.ok) << rows.error;
    EXPECT_FALSE(rows.metadata.first_step_run);
    EXPECT_EQ(rows.picture.width(), 30);
    EXPECT_TRUE(Pixels(rows.picture) == Pixels(whole.picture));
}

TEST_F(RowsRead, ABrokenFileFailsAsTheWholeReadFails) {
    std::string error;
    const std::string path = Path("in.jpg");
    ASSERT_TRUE(WriteImage(ToPicture(Pattern(320, 480)), path, Format::Jpeg, {}, &error)) << error;
    const std::string bytes = cli::ReadFile(path);
    const std::vector<Step> steps = cli::ParseSteps({"thumbnail", "50x"});
    // Cut in the first rows, in the middle and just before the end.
    for (const size_t keep : {bytes.size() / 10, bytes.size() / 2, bytes.size() - 40}) {
        SCOPED_TRACE(keep);
        const std::string cut = Path("cut.jpg");
        cli::WriteFile(cut, bytes.substr(0, keep));
        const Outcome rows = ReadAndRun(cut, steps, false), whole = ReadAndRun(cut, steps, true);
        EXPECT_FALSE(whole.ok);
        EXPECT_FALSE(rows.ok);
        EXPECT_EQ(rows.error, whole.error);
    }
}

}  // namespace
}  // namespace files
