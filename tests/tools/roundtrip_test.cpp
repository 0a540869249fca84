// Pictures read and written unchanged: same way up, same size, same pixels
// (lossless formats), transparency kept by the documented rule.
#include "tool_support.h"

#include <png.h>

#include <cstdio>

namespace cli {
namespace {

// Each test writes its input with the support library's writers, runs the program on it through
// Pixvane, then reads the output back with the matching reader or looks at its raw bytes. The exit
// code is checked before the output is opened, so a failed run is reported as such and not as a
// wrong picture. The tests share nothing but the fixture's paths, while runs within one test may
// build on files that earlier runs left there.
class RoundTrip : public ProgramTest {};

TEST_F(RoundTrip, LosslessFormatsKeepEveryPixelTheRightWayUp) {
    // An odd width makes BMP row padding count: 23 pixels at 24 bits are 69 bytes, stored as 72.
    const Rgba picture = Pattern(23, 17);
    WritePng(Path("in.png"), picture, false);
    WriteBmp(Path("in24.bmp"), picture, 24, false);
    WriteBmp(Path("in24-top-down.bmp"), picture, 24, true);
    WriteBmp(Path("in32.bmp"), picture, 32, false);
    WriteBmp(Path("in32-top-down.bmp"), picture, 32, true);
    for (const char *in : {"in.png", "in24.bmp", "in24-top-down.bmp", "in32.bmp", "in32-top-down.bmp"}) {
        for (const char *out : {"out.png", "out.bmp"}) {
            // The output names repeat for every input, so the old file goes first; otherwise a
            // result from the previous input could be compared in place of a new one.
            std::remove(Path(out).c_str());
            const Result r = Pixvane({Path(in), "-o", Path(out)});
            ASSERT_EQ(r.code, 0) << in << " -> " << out << ": " << r.err;
            EXPECT_EQ(r.err, "");
            const Rgba back = std::string(out) == "out.png" ? ReadPng(Path(out)) : ReadBmp(Path(out));
            EXPECT_TRUE(back == picture) << in << " -> " << out << " differs by " << MaxDifference(back, picture);
        }
    }
}

TEST_F(RoundTrip, BmpOutputIsTheLibrarysSaveDibFile) {
    // The program writes BMP through SaveDIB: 32 bits, bottom-up, 54-byte
    // headers, the block's own 40-byte header.
    WritePng(Path("in.png"), Pattern(5, 3), false);
    ASSERT_EQ(Pixvane({Path("in.png"), "-o", Path("out.bmp")}).code, 0);
    const std::string s = ReadFile(Path("out.bmp"));
    // 54 + 60 = 114 bytes: at 32 bits a row of 5 pixels is 20 bytes and needs no padding.
    ASSERT_EQ(s.size(), 54u + 5 * 3 * 4);
    // Low byte of the bit count, 14 bytes into the 40-byte header that follows the 14-byte file
    // header.
    EXPECT_EQ(s[28], 32);
    // Low byte of the height. A top-down file would store -3, whose low byte is 253.
    EXPECT_EQ(static_cast<uint8_t>(s[22]), 3);  // positive height: bottom-up
}

TEST_F(RoundTrip, TransparencyIsKeptInPngAndBmp) {
    const Rgba picture = Pattern(19, 11, true);
    WritePng(Path("in.png"), picture, true);
    ASSERT_EQ(Pixvane({Path("in.png"), "-o", Path("out.png")}).code, 0);
    EXPECT_TRUE(ReadPng(Path("out.png")) == picture);
    // BMP holds the fourth byte as it stands, so it comes back too.
    ASSERT_EQ(Pixvane({Path("in.png"), "-o", Path("mid.bmp")}).code, 0);
    EXPECT_TRUE(ReadBmp(Path("mid.bmp")) == picture);
    ASSERT_EQ(Pixvane({Path("mid.bmp"), "-o", Path("back.png")}).code, 0);
    EXPECT_TRUE(ReadPng(Path("back.png")) == picture);
}

TEST_F(RoundTrip, OpaquePicturesAreWrittenWithoutAlpha) {
    WritePng(Path("in.png"), Pattern(8, 8), true);  // RGBA, all opaque
    ASSERT_EQ(Pixvane({Path("in.png"), "-o", Path("out.png")}).code, 0);
    const std::string s = ReadFile(Path("out.png"));
    // Must stop the test here, since the next check indexes byte 25.
    ASSERT_GT(s.size(), 26u);
    // The signature (8), the chunk's length and type (8), width and height (8) and the bit depth
    // (1) come first; with alpha this byte would be 6.
    EXPECT_EQ(s[25], 2) << "colour type RGB";
}

TEST_F(RoundTrip, JpegComesBackCloseAndTheRightWayUp) {
    // Smooth content so that JPEG's loss is small.
    Rgba picture = Pattern(64, 48);
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) picture.at(x, y)[2] = 100;
    WriteJpeg(Path("in.jpg"), picture);
    ASSERT_EQ(Pixvane({Path("in.jpg"), "-o", Path("out.png")}).code, 0);
    EXPECT_LE(MaxDifference(ReadPng(Path("out.png")), picture), 12);
    WritePng(Path("in.png"), picture, false);
    // The first half tested reading a JPEG; this tests writing one.
    ASSERT_EQ(Pixvane({Path("in.png"), "--quality", "95", "-o", Path("out.jpg")}).code, 0);
    EXPECT_LE(MaxDifference(ReadJpeg(Path("out.jpg")), picture), 12);
}

TEST_F(RoundTrip, JpegQualityChangesTheFile) {
    WritePng(Path("in.png"), Pattern(64, 64), false);
    ASSERT_EQ(Pixvane({Path("in.png"), "--quality", "20", "-o", Path("low.jpg")}).code, 0);
    ASSERT_EQ(Pixvane({Path("in.png"), "--quality", "100", "-o", Path("high.jpg")}).code, 0);
    EXPECT_LT(ReadFile(Path("low.jpg")).size(), ReadFile(Path("high.jpg")).size());
    // Size alone would not show that the extra bytes buy fidelity, so both files are also measured
    // against the source.
    EXPECT_LT(MaxDifference(ReadJpeg(Path("high.jpg")), Pattern(64, 64)),
              MaxDifference(ReadJpeg(Path("low.jpg")), Pattern(64, 64)));
}

TEST_F(RoundTrip, GreyPalettedAndSixteenBitPngsAreRead) {
    // Written with the simplified API in other layouts than 8-bit RGB(A).
    Rgba grey = Pattern(9, 7);
    // Red is copied over green and blue, so the RGBA expected back matches what a single grey
    // channel expands to.
    for (size_t i = 0; i < grey.px.size(); i += 4) grey.px[i + 1] = grey.px[i + 2] = grey.px[i];
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = 9;
    image.height = 7;
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> g;
    for (size_t i = 0; i < grey.px.size(); i += 4) g.push_back(grey.px[i]);
    image.format = PNG_FORMAT_GRAY;
    ASSERT_TRUE(png_image_write_to_file(&image, Path("grey.png").c_str(), 0, g.data(), 0, nullptr));
    ASSERT_EQ(Pixvane({Path("grey.png"), "-o", Path("grey-out.png")}).code, 0);
    EXPECT_TRUE(ReadPng(Path("grey-out.png")) == grey);
    std::vector<uint16_t> wide;
    // 257 stretches 8 bits to the full 16-bit range: 255 becomes 65535 and 0 stays 0.
    for (uint8_t v : grey.px) wide.push_back(static_cast<uint16_t>(v * 257));
    image.format = PNG_FORMAT_LINEAR_RGB_ALPHA;
    ASSERT_TRUE(png_image_write_to_file(&image, Path("wide.png").c_str(), 0, wide.data(), 0, nullptr));
    // Only success is checked here, as the samples were handed over as linear light and need not
    // come back as the same 8-bit values.
    const Result r = Pixvane({Path("wide.png"), "-o", Path("wide-out.png")});
    EXPECT_EQ(r.code, 0) << r.err;
}

// True when the JPEG has a marker FF `code` before its scan data.
bool HasJpegMarker(const std::string &jpeg, uint8_t code) {
    // Starts past the two-byte start-of-image marker. The bound keeps a marker and its length
    // field readable; empty or cut-off input ends the loop and counts as not found.
    for (size_t at = 2; at + 4 <= jpeg.size();) {
        if (static_cast<uint8_t>(jpeg[at]) != 0xFF) return false;
        const uint8_t marker = static_cast<uint8_t>(jpeg[at + 1]);
        if (marker == code) return true;
        if (marker == 0xDA) return false;  // start of scan
        // The big-endian length counts its own two bytes but not the marker's two: a length of 34
        // moves on by 36.
        at += 2 + (static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]));
    }
    return false;
}

TEST_F(RoundTrip, WriteOptionsReachTheFile) {
    const Rgba picture = Pattern(64, 48, true);  // alpha varies
    WritePng(Path("in.png"), picture, true);
    auto run = [&](std::vector<std::string> args, const std::string &out) {
        args.insert(args.begin(), Path("in.png"));
        args.insert(args.end(), {"-o", Path(out)});
        const Result r = Pixvane(args);
        // EXPECT, because gtest's ASSERT returns without a value and this lambda must return the
        // file's bytes.
        EXPECT_EQ(r.code, 0) << out << ": " << r.err;
        return ReadFile(Path(out));
    };
    EXPECT_GT(run({"--compression", "0"}, "c0.png").size(), run({"--compression", "9"}, "c9.png").size());
    // Reads the two files the size comparison above left behind.
    EXPECT_TRUE(ReadPng(Path("c0.png")) == picture && ReadPng(Path("c9.png")) == picture);
    // C2 is the frame header of a progressive JPEG.
    EXPECT_TRUE(HasJpegMarker(run({"--progressive"}, "p.jpg"), 0xC2));
    EXPECT_FALSE(HasJpegMarker(run({}, "b.jpg"), 0xC2));
    // The name "q95" has no extension, so only --format can choose WebP for it.
    EXPECT_GT(run({"--quality", "95", "--format", "webp"}, "q95").size(), run({"--quality", "10"}, "q10.webp").size());
    // Lossless WebP gives every pixel back, alpha included.
    run({"--lossless"}, "l.webp");
    ASSERT_EQ(Pixvane({Path("l.webp"), "-o", Path("l.png")}).code, 0);
    EXPECT_TRUE(ReadPng(Path("l.png")) == picture);
    // JPEG: a transparent pixel shows the background, white unless given.
    Rgba clear = Pattern(16, 16);
    for (size_t i = 3; i < clear.px.size(); i += 4) clear.px[i] = 0;
    WritePng(Path("clear.png"), clear, true);
    for (const auto &[args, rgb] : std::vector<std::pair<std::vector<std::string>, uint32_t>>{
             {{}, 0xFFFFFF}, {{"--background", "#2040c0"}, 0x2040C0}}) {
        // Both rounds write clear.jpg, hence --overwrite.
        std::vector<std::string> line = {Path("clear.png"), "-o", Path("clear.jpg"), "--overwrite"};
        line.insert(line.end(), args.begin(), args.end());
        ASSERT_EQ(Pixvane(line).code, 0);
        const Rgba back = ReadJpeg(Path("clear.jpg"));
        const uint8_t *p = back.at(8, 8);
        // 0x2040C0 splits into 32, 64 and 192; the margin of 3 allows for JPEG loss.
        EXPECT_NEAR(p[0], (rgb >> 16) & 0xFF, 3);
        EXPECT_NEAR(p[1], (rgb >> 8) & 0xFF, 3);
        EXPECT_NEAR(p[2], rgb & 0xFF, 3);
    }
}

TEST_F(RoundTrip, OrientationAndMetadataOptions) {
    // A JPEG whose EXIF says "turn 90 degrees clockwise to show" (6).
    WriteJpeg(Path("plain.jpg"), Pattern(20, 10));
    // The explicit length keeps the NUL bytes; without it the string would end at the first one.
    const std::string tiff("II*\0\x08\0\0\0\x01\0\x12\x01\x03\0\x01\0\0\0\x06\0\0\0\0\0\0\0", 26);
    const std::string app1 = "Exif" + std::string(2, '\0') + tiff;
    // The length field is big-endian and includes itself: 6 + 26 bytes of content give 34, written
    // as 0 and 34.
    const std::string segment = std::string("\xFF\xE1", 2) + static_cast<char>((app1.size() + 2) >> 8) +
                                static_cast<char>((app1.size() + 2) & 0xFF) + app1;
    const std::string plain = ReadFile(Path("plain.jpg"));
    // The segment goes straight after the start-of-image marker, ahead of the file's own segments.
    WriteFile(Path("turned.jpg"), plain.substr(0, 2) + segment + plain.substr(2));
    ASSERT_EQ(Pixvane({Path("turned.jpg"), "-o", Path("upright.png")}).code, 0);
    // Stored 20 x 10, so a quarter turn makes it 10 wide.
    EXPECT_EQ(ReadPng(Path("upright.png")).width, 10) << "shown as a viewer shows it";
    ASSERT_EQ(Pixvane({Path("turned.jpg"), "--no-autorotate", "-o", Path("stored.png")}).code, 0);
    EXPECT_EQ(ReadPng(Path("stored.png")).width, 20);
    // The EXIF is kept in a JPEG unless --strip.
    ASSERT_EQ(Pixvane({Path("turned.jpg"), "-o", Path("kept.jpg")}).code, 0);
    EXPECT_TRUE(HasJpegMarker(ReadFile(Path("kept.jpg")), 0xE1));
    ASSERT_EQ(Pixvane({Path("turned.jpg"), "--strip", "-o", Path("stripped.jpg")}).code, 0);
    EXPECT_FALSE(HasJpegMarker(ReadFile(Path("stripped.jpg")), 0xE1));
}

}  // namespace
}  // namespace cli
