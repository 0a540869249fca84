// What a picture's flags say is not looked for again: decoders flag opaque
// what their file cannot make transparent, and writers take the flags as
// they stand (a picture flagged opaque is written without alpha even where a
// pixel says otherwise), looking at the pixels only for what they do not say.
#include "image_files_support.h"

namespace files {
namespace {

class TrustedFlags : public ImageFiles {};

TEST_F(TrustedFlags, DecodersFlagOpaqueWhatTheFileCannotMakeTransparent) {
    WritePam(Path("opaque.pam"), Pattern(37, 23));
    WritePam(Path("clear.pam"), Pattern(37, 23, true));
    struct Case {
        const char *name;
        const char *make;
        bool opaque;
    } cases[] = {
        {"rgb.png", "opaque.pam", true},
        {"rgb16.png", "opaque.pam -depth 16 PNG48:", true},
        {"grey.png", "opaque.pam -colorspace gray", true},
        {"palette.png", "opaque.pam PNG8:", true},
        {"interlaced.png", "opaque.pam -interlace PNG PNG24:", true},
        {"alpha.png", "clear.pam", false},
        {"colour.jpg", "opaque.pam", true},
        {"grey.jpg", "opaque.pam -colorspace gray", true},
        {"cmyk.jpg", "opaque.pam -colorspace CMYK", true},
        {"bmp24.bmp", "opaque.pam -type truecolor BMP3:", true},
        {"bmp-palette.bmp", "opaque.pam -colors 16 -type palette BMP3:", true},
        {"bmp-rle8.bmp", "opaque.pam -colors 200 -type palette -compress rle BMP3:", true},
        {"bmp-565.bmp", "opaque.pam -define bmp:subtype=RGB565 BMP:", true},
        {"bmp-alpha.bmp", "clear.pam BMP:", false},
        {"strips.tif", "opaque.pam -compress lzw", true},
        {"palette.tif", "opaque.pam -type palette", true},
        {"alpha.tif", "clear.pam", false},
        {"opaque.gif", "opaque.pam", true},
        {"clear.gif", "clear.pam -channel A -threshold 50% +channel", false},
        {"lossy.webp", "opaque.pam -quality 80", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string m = c.make;
        const size_t space = m.find(' ');
        const std::string words = Path(m.substr(0, space)) + (space == std::string::npos ? "" : m.substr(space));
        ASSERT_TRUE(Convert(words + (m.back() == ':' ? "" : " ") + Path(c.name)));
        Picture p;
        std::string error;
        ASSERT_TRUE(ReadImage(Path(c.name), &p, nullptr, nullptr, {}, &error)) << error;
        EXPECT_EQ(p.flags().opaque, c.opaque);
    }
}

TEST_F(TrustedFlags, WritersTakeTheFlagsWithoutLooking) {
    // A transparent pixel in a picture flagged opaque, grey pixels in one
    // flagged colour: what is written says the flags were believed.
    Rgba rgba = Pattern(9, 7, true);
    for (size_t i = 0; i < rgba.px.size(); i += 4) rgba.px[i + 1] = rgba.px[i + 2] = rgba.px[i];
    struct Case {
        Format format;
        const char *file;
        bool alpha;  // the format holds alpha
        bool grey;   // and one grey channel
    } cases[] = {
        {Format::Png, "out.png", true, true},   {Format::Tiff, "out.tif", true, true},
        {Format::Webp, "out.webp", true, false},  {Format::Jpeg, "out.jpg", false, true},
    };
    WriteOptions lossless;
    lossless.lossless = true;
    for (const Case &c : cases)
        for (const bool trusted : {false, true}) {
            SCOPED_TRACE(std::string(c.file) + (trusted ? ", flagged opaque colour" : ", flags unknown"));
            Picture p = ToPicture(rgba);
            p.set_flags(trusted ? PictureFlags{Greyness::Colour, true} : PictureFlags{});
            std::string error;
            ASSERT_TRUE(WriteImage(p, nullptr, Path(c.file), c.format, lossless, &error)) << error;
            Picture back;
            Metadata metadata;
            ASSERT_TRUE(ReadImage(Path(c.file), &back, &metadata, nullptr, {}, &error)) << error;
            if (c.alpha) {
                EXPECT_EQ(back.flags().opaque, trusted);
            }
            if (c.grey) {
                EXPECT_EQ(metadata.grey, !trusted);
            }
        }
}

}  // namespace
}  // namespace files
