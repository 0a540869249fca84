// Grey pictures are written as one channel (grey + alpha where some pixel is
// transparent) in PNG, JPEG and TIFF, known from the flags that the decoders
// and the steps set; --colorspace rgb keeps three, --colorspace gray makes
// any picture grey. ImageMagick and our reader both read the channels back.
#include "image_files_support.h"

#include <png.h>

namespace files {
namespace {

class GreyFiles : public ImageFiles {};

TEST_F(GreyFiles, ChannelsWrittenFollowTheFlags) {
    const bool magick = Convert("-size 1x1 xc:white " + Path("probe.png"));
    Rgba colour = Pattern(31, 17), grey = Pattern(31, 17, true);
    for (size_t i = 0; i < grey.px.size(); i += 4) grey.px[i + 1] = grey.px[i + 2] = grey.px[i];
    cli::WritePng(Path("colour.png"), colour, false);
    cli::WritePng(Path("grey-alpha.png"), grey, true);  // RGBA of grey pixels: a colour file
    cli::WritePng(Path("stamp.png"), Pattern(6, 5), false);
    for (size_t i = 3; i < grey.px.size(); i += 4) grey.px[i] = 255;
    // A grey file that is not ours: libpng's own grey type via its
    // simplified writer.
    {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = 31, image.height = 17, image.format = PNG_FORMAT_GRAY;
        std::vector<uint8_t> rows(31 * 17);
        for (size_t i = 0; i < rows.size(); ++i) rows[i] = grey.px[i * 4];
        ASSERT_TRUE(png_image_write_to_file(&image, Path("grey.png").c_str(), 0, rows.data(), 0, nullptr));
    }
    const std::string stamp = Path("stamp.png");
    struct Case {
        const char *name;
        std::string source;
        std::vector<std::string> steps;
        const char *colorspace;  // the option's value, or nullptr
        bool grey_out, alpha_out;
    } cases[] = {
        {"grey source", Path("grey.png"), {"rotate", "90"}, nullptr, true, false},
        {"gray on colour", Path("colour.png"), {"gray"}, nullptr, true, false},
        {"gray keeps transparency", Path("grey-alpha.png"), {"gray", "flip"}, nullptr, true, true},
        {"colour pasted after gray", Path("colour.png"), {"gray", "paste", "--image", stamp, "--at", "2,2"}, nullptr,
         false, false},
        {"colour background after grey", Path("grey.png"),
         {"resize", "40x40", "--mode", "fit", "--background", "#ff0000"}, nullptr, false, false},
        {"colorspace rgb", Path("colour.png"), {"gray"}, "rgb", false, false},
        {"colorspace gray", Path("colour.png"), {}, "gray", true, false},
        {"colour source", Path("colour.png"), {"blur", "1"}, nullptr, false, false},
    };
    for (const Case &c : cases) {
        // The same steps written as three channels are the pixels that PNG
        // and TIFF must give back exactly, and grey JPEG nearly.
        std::vector<std::string> reference = {c.source};
        reference.insert(reference.end(), c.steps.begin(), c.steps.end());
        if (c.colorspace && std::string(c.colorspace) == "gray") reference.push_back("gray");
        reference.insert(reference.end(), {"--colorspace", "rgb", "-o", Path("reference.png"), "--overwrite"});
        ASSERT_EQ(cli::Pixvane(reference).code, 0) << c.name;
        const Rgba want = Decode(Path("reference.png"));
        for (const char *extension : {".png", ".tif", ".jpg"}) {
            SCOPED_TRACE(std::string(c.name) + ", " + extension);
            const std::string out = Path(std::string("out") + extension);
            std::vector<std::string> args = {c.source};
            args.insert(args.end(), c.steps.begin(), c.steps.end());
            if (c.colorspace) args.insert(args.end(), {"--colorspace", c.colorspace});
            args.insert(args.end(), {"-o", out, "--overwrite"});
            const cli::Result r = cli::Pixvane(args);
            ASSERT_EQ(r.code, 0) << r.err;
            const bool jpeg = std::string(extension) == ".jpg";
            const bool alpha = c.alpha_out && !jpeg;
            Metadata metadata;
            const Rgba got = Decode(out, &metadata);
            EXPECT_EQ(metadata.grey, c.grey_out) << "our reader";
            if (magick) {
                EXPECT_EQ(Identify(out, "%[channels]"), std::string(c.grey_out ? "gray" : "srgb") + (alpha ? "a" : ""));
            }
            if (!jpeg) {
                EXPECT_TRUE(got == want) << "off by " << Difference(got, want);
            } else if (c.grey_out && !c.alpha_out) {
                EXPECT_LE(Difference(got, want), 8);  // one channel: no chroma to lose
            }
        }
    }
}

}  // namespace
}  // namespace files
