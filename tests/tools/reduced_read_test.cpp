// Shrink-on-load in the readers: the size a JPEG or WebP comes out at for
// each reduction, what the reduction is asked with, the pixel cap on what is
// really allocated, and the formats that always read full size.
#include "image_files_support.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace files {
namespace {

// Writes small pictures to files and reads them back with a chosen reduction, checking the sides,
// the metadata and the pixel cap. ReadReduced does the reading for these tests: it gives the
// reader a callback that notes the sides it is asked with and returns a fixed factor, so a test
// sees both the question and the result. One test leaves the reader out and compares ReducedSide
// with libjpeg's own calculation.
class ReducedRead : public ImageFiles {};

// Reads `path` allowing `factor`, recording the sizes the reduction was
// asked for.
struct Read {
    bool ok = false;
    Picture picture;
    Metadata metadata;
    std::string error;
    // One entry for each time the callback runs, so a size of 1 shows that the reader asked just
    // once.
    std::vector<std::pair<int64_t, int64_t>> asked;
};

Read ReadReduced(const std::string &path, int factor, int64_t max_pixels = kDefaultMaxPixels) {
    Read r;
    ReadOptions options;
    options.max_pixels = max_pixels;
    // Holds r by reference, which is sound because ReadImage is called before this function
    // returns. The factor is returned whatever the sides are.
    options.reduction = [&r, factor](int64_t w, int64_t h) {
        r.asked.emplace_back(w, h);
        return factor;
    };
    r.ok = ReadImage(path, &r.picture, &r.metadata, nullptr, options, &r.error);
    return r;
}

TEST_F(ReducedRead, JpegAndWebpComeOutAtTheSidesDividedRoundingUp) {
    // Odd sides, so that every factor rounds.
    const int32_t width = 203, height = 101;
    std::string error;
    const Picture source = ToPicture(Pattern(width, height));
    const std::string jpeg = Path("in.jpg"), webp = Path("in.webp");
    ASSERT_TRUE(WriteImage(source, jpeg, Format::Jpeg, {}, &error)) << error;
    WriteOptions lossless;
    lossless.lossless = true;
    ASSERT_TRUE(WriteImage(source, webp, Format::Webp, lossless, &error)) << error;
    for (const std::string &path : {jpeg, webp}) {
        for (const int factor : kReductions) {
            SCOPED_TRACE(path + " by " + std::to_string(factor));
            const Read r = ReadReduced(path, factor);
            ASSERT_TRUE(r.ok) << r.error;
            // Adding factor - 1 before the integer division rounds up: by 4, (203 + 3) / 4 is 51
            // and (101 + 3) / 4 is 26.
            EXPECT_EQ(r.picture.width(), (width + factor - 1) / factor);
            EXPECT_EQ(r.picture.height(), (height + factor - 1) / factor);
            EXPECT_EQ(r.metadata.reduction, factor);
            EXPECT_EQ(r.metadata.full_width, width);
            EXPECT_EQ(r.metadata.full_height, height);
            ASSERT_EQ(r.asked.size(), 1u);
            EXPECT_EQ(r.asked[0], std::make_pair(int64_t{width}, int64_t{height}));
            // Still the picture: the smooth pattern's corners reduced stay
            // near the full decode's.
            const Rgba full = Decode(path), small = FromPicture(r.picture);
            for (const auto &[x, y] : {std::pair{0, 0}, {width - 1, height - 1}}) {
                // Dividing the last full-size position lands on the last reduced one: by 4, column
                // 202 becomes 50, the last of 51.
                const uint8_t *a = full.at(x, y), *b = small.at(x / factor, y / factor);
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(a[c], b[c], 24) << x << "," << y << " channel " << c;
            }
        }
    }
}

TEST_F(ReducedRead, LibjpegAgreesThatAReducedSideIsRoundedUp) {
    // libjpeg's own answer for scale 1/n, which our reader's allocation
    // relies on.
    for (const int side : {1, 7, 8, 9, 15, 16, 17, 1001}) {
        for (const int factor : kReductions) {
            jpeg_decompress_struct info;
            jpeg_error_mgr err;
            // libjpeg needs its error manager in place before the decompressor is created, since
            // creation can already report errors.
            info.err = jpeg_std_error(&err);
            jpeg_create_decompress(&info);
            std::vector<uint8_t> rows(static_cast<size_t>(side) * 3 * 2, 128);
            // jpeg_mem_src keeps a pointer and does not copy, so this string has to live until the
            // decompressor is destroyed.
            const std::string file = LibjpegFile(side, 2, 3, JCS_RGB, rows.data(), [](jpeg_compress_struct &) {});
            jpeg_mem_src(&info, reinterpret_cast<const unsigned char *>(file.data()), file.size());
            jpeg_read_header(&info, TRUE);
            // Set after jpeg_read_header, which puts the scale back to its default, and before the
            // dimensions are calculated from it. No pixels need decoding for that.
            info.scale_num = 1;
            info.scale_denom = static_cast<unsigned>(factor);
            jpeg_calc_output_dimensions(&info);
            EXPECT_EQ(int64_t{info.output_width}, ReducedSide(side, factor)) << side << " / " << factor;
            jpeg_destroy_decompress(&info);
        }
    }
}

TEST_F(ReducedRead, ARotatedPictureIsAskedWithItsShownSidesAndReducedAsStored) {
    std::string error;
    const std::string path = Path("turned.jpg");
    ASSERT_TRUE(WriteAsCameraStored(Pattern(64, 40), 6, path, Format::Jpeg, &error)) << error;
    const Read r = ReadReduced(path, 4);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.asked.size(), 1u);
    // The sides are swapped from the 64 x 40 of the pattern, so a callback can choose by what the
    // viewer sees. By 4 they become 10 x 16.
    EXPECT_EQ(r.asked[0], std::make_pair(int64_t{40}, int64_t{64}));
    EXPECT_EQ(r.picture.width(), 10);
    EXPECT_EQ(r.picture.height(), 16);
    EXPECT_EQ(r.metadata.full_width, 40);
    EXPECT_EQ(r.metadata.full_height, 64);
    EXPECT_TRUE(r.metadata.oriented);
}

TEST_F(ReducedRead, ThePixelCapCountsThePixelsReallyAllocated) {
    std::string error;
    const Picture source = ToPicture(Pattern(400, 240));
    WriteOptions lossless;
    lossless.lossless = true;
    ASSERT_TRUE(WriteImage(source, Path("in.jpg"), Format::Jpeg, {}, &error)) << error;
    ASSERT_TRUE(WriteImage(source, Path("in.webp"), Format::Webp, lossless, &error)) << error;
    // Room for 100 x 60 and no more.
    const int64_t cap = 100 * 60;
    for (const char *name : {"in.jpg", "in.webp"}) {
        for (const int factor : kReductions) {
            SCOPED_TRACE(std::string(name) + " by " + std::to_string(factor));
            const Read r = ReadReduced(Path(name), factor, cap);
            EXPECT_EQ(r.ok, factor >= 4) << r.error;
            if (!r.ok) {
                EXPECT_NE(r.error.find("too large"), std::string::npos) << r.error;
            }
        }
    }
}

TEST_F(ReducedRead, OtherFormatsReadFullSize) {
    std::string error;
    const Picture source = ToPicture(Pattern(40, 24));
    for (const auto &[format, name] : {std::pair{Format::Png, "in.png"}, {Format::Bmp, "in.bmp"},
                                       {Format::Tiff, "in.tif"}, {Format::Gif, "in.gif"}}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(WriteImage(source, Path(name), format, {}, &error)) << error;
        // If the factor were applied, 40 x 24 would come out as 5 x 3. The metadata must then
        // report 1, the reduction that took place, not the 8 that was offered.
        const Read r = ReadReduced(Path(name), 8);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.picture.width(), 40);
        EXPECT_EQ(r.picture.height(), 24);
        EXPECT_EQ(r.metadata.reduction, 1);
        EXPECT_EQ(r.metadata.full_width, 40);
    }
}

}  // namespace
}  // namespace files
