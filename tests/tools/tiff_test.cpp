// TIFFs as libtiff writes them, made at test time: layouts that go through
// libtiff's RGBA reader with their data missing or corrupt, BigTIFF, and the
// EXIF our TIFFs carry.
#include "image_files_support.h"

#include <tiffio.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>

namespace files {
namespace {

// Each test here writes a TIFF with libtiff or WriteImage, in places alters its bytes, and reads
// it back with the program's own reader. Pixel values come from formulas of x, y and the sample,
// so a Layout can state its expected picture without a reference file.
class Tiff : public ImageFiles {};

// Sample c of pixel (x, y), never 0 so that a pixel left unwritten shows.
uint8_t Sample(int x, int y, int c) { return static_cast<uint8_t>(1 + (x * 37 + y * 11 + c * 70) % 250); }

// The TIFF that libtiff writes to `path` after `fill` has set its tags and
// written its data.
std::string LibtiffFile(const std::string &path, const char *mode, const std::function<void(TIFF *)> &fill) {
    TIFF *t = TIFFOpen(path.c_str(), mode);
    if (!t) {
        // A function that returns a value cannot use ASSERT_TRUE, so the failure is recorded here
        // and the caller goes on with an empty string.
        ADD_FAILURE() << "libtiff cannot write " << path;
        return "";
    }
    fill(t);
    // TIFFClose flushes the last data and writes the directory, so the file can only be read back
    // after it.
    TIFFClose(t);
    return ReadFile(path);
}

// Sets the tags that the layouts share. It has to run before the first row or tile is written,
// since libtiff refuses to change the layout tags once writing has begun.
void SetLayout(TIFF *t, int w, int h, uint16_t bits, uint16_t samples, uint16_t photometric, uint16_t compression) {
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(w));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(h));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photometric);
    TIFFSetField(t, TIFFTAG_COMPRESSION, compression);
}

// Rows of `samples` bytes a pixel into plane `plane`, byte c of pixel (x, y)
// from `value`.
void WriteRows(TIFF *t, int w, int h, int samples, uint16_t plane, const std::function<uint8_t(int, int, int)> &value) {
    // One row of one plane: with interleaved samples `samples` is the whole pixel, with separate
    // planes it is 1 and `value` is called with c = 0 alone.
    std::vector<uint8_t> row(static_cast<size_t>(w) * samples);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < samples; ++c) row[x * samples + c] = value(x, y, c);
        // Rows go out from top to bottom because libtiff cannot write compressed rows in random
        // order within a strip. The plane counts only for PLANARCONFIG_SEPARATE.
        TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), plane);
    }
}

// The layouts, each with the picture it holds. The images are smaller than
// their tiles or strips hold, so that every pixel written is checked.
struct Layout {
    const char *name;
    int width, height;
    // Called with a freshly opened file: it sets the tags, then writes all the data, and leaves
    // closing to LibtiffFile.
    std::function<void(TIFF *)> fill;
    // Gives the colour the reader should return for one pixel. There is no alpha here, as
    // ExpectPixels requires 255 throughout.
    std::function<void(int x, int y, uint8_t rgb[3])> expected;
};

void RgbExpected(int x, int y, uint8_t rgb[3]) {
    for (int c = 0; c < 3; ++c) rgb[c] = Sample(x, y, c);
}

// Tiles of 32 x 32: libtiff 4.5.0 refuses uncompressed tiles whose size is
// not a multiple of 1 KB (16 x 16 RGB) when the file is not mapped.
Layout Tiled(uint16_t compression, int w = 70, int h = 40) {
    // The lambda captures by value because it is run after this function has returned and its
    // parameters are gone.
    return {"tiled", w, h,
            [=](TIFF *t) {
                SetLayout(t, w, h, 8, 3, PHOTOMETRIC_RGB, compression);
                TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
                TIFFSetField(t, TIFFTAG_TILEWIDTH, 32u);
                TIFFSetField(t, TIFFTAG_TILELENGTH, 32u);
                std::vector<uint8_t> tile(32 * 32 * 3);
                for (int ty = 0; ty < h; ty += 32)
                    for (int tx = 0; tx < w; tx += 32) {
                        // Fills the whole tile, also the part outside the image. At 70 x 40 there
                        // are 3 x 2 tiles, numbered 0 to 5 along the rows, and the last one, at
                        // (64, 32), shows only 6 x 8 of its pixels.
                        for (int y = 0; y < 32; ++y)
                            for (int x = 0; x < 32; ++x)
                                for (int c = 0; c < 3; ++c) tile[(y * 32 + x) * 3 + c] = Sample(tx + x, ty + y, c);
                        TIFFWriteTile(t, tile.data(), static_cast<uint32_t>(tx), static_cast<uint32_t>(ty), 0, 0);
                    }
            },
            RgbExpected};
}

// Three planes of strips of 8 rows.
Layout Planar(int w = 21, int h = 19) {
    return {"planar", w, h,
            [=](TIFF *t) {
                SetLayout(t, w, h, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE);
                TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_SEPARATE);
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 8u);
                // Planes are written one after another, which fixes the strip numbers: 19 rows
                // give 3 strips a plane (8, 8 and 3 rows), so strips 0 to 2 are red, 3 to 5 green
                // and 6 to 8 blue. The sample comes from `plane`, as each row holds one byte a
                // pixel.
                for (uint16_t plane = 0; plane < 3; ++plane)
                    WriteRows(t, w, h, 1, plane, [&](int x, int y, int) { return Sample(x, y, plane); });
            },
            RgbExpected};
}

// Repeats every 5 pixels, so it does not line up with the 8 pixels of a byte, and a shifted or
// reversed bit order shows. Row 0 starts 1 0 1 0 0.
bool Bit(int x, int y) { return (x * 3 + y) % 5 < 2; }

Layout Bilevel(int w = 13, int h = 6) {
    return {"1-bit", w, h,
            [=](TIFF *t) {
                SetLayout(t, w, h, 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE);
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
                for (int y = 0; y < h; ++y) {
                    // Two bytes hold 16 pixels, so `w` must not be more than 16. They are cleared
                    // for each row because the loop below only sets bits.
                    uint8_t row[2] = {0, 0};
                    // The leftmost pixel is the highest bit. Row 0 has pixels 0, 2, 5, 7, 10 and
                    // 12 set, which gives the bytes 0xA5 0x28.
                    for (int x = 0; x < w; ++x)
                        if (Bit(x, y)) row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
                    TIFFWriteScanline(t, row, static_cast<uint32_t>(y), 0);
                }
            },
            [](int x, int y, uint8_t rgb[3]) { rgb[0] = rgb[1] = rgb[2] = Bit(x, y) ? 255 : 0; }};
}

Layout Cmyk(int w = 11, int h = 7) {
    return {"CMYK", w, h,
            [=](TIFF *t) {
                SetLayout(t, w, h, 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE);
                TIFFSetField(t, TIFFTAG_INKSET, INKSET_CMYK);
                TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 3u);
                // Halving keeps each ink between 0 and 125, so the expected colours are never
                // below 130 * 130 / 255 = 66 and a pixel left at 0 shows.
                WriteRows(t, w, h, 4, 0, [](int x, int y, int c) { return static_cast<uint8_t>(Sample(x, y, c) / 2); });
            },
            // libtiff's rule: each ink and black taken off by products.
            [](int x, int y, uint8_t rgb[3]) {
                // Pixel (0, 0) has the inks 0, 35, 70 and black 105, so k is 150 and the colour is
                // 150, 129, 108, with the division rounding down.
                const int k = 255 - Sample(x, y, 3) / 2;
                for (int c = 0; c < 3; ++c) rgb[c] = static_cast<uint8_t>(k * (255 - Sample(x, y, c) / 2) / 255);
            }};
}

// Where value `index` of `tag` sits in IFD0 of a little-endian classic TIFF
// (the tag holds SHORTs or LONGs); 0 when the tag is not there.
size_t ValueAt(const std::string &f, uint16_t tag, uint32_t index, int *size) {
    // The casts to uint8_t matter where char is signed: a byte of 0x80 or more would otherwise
    // spread its sign over the higher bits.
    auto u16 = [&](size_t at) {
        return static_cast<uint32_t>(static_cast<uint8_t>(f[at]) | static_cast<uint8_t>(f[at + 1]) << 8);
    };
    auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
    // Bytes 4 to 7 of the header hold the offset of IFD0, which is a 2-byte entry count followed
    // by entries of 12 bytes: tag, type, count, and value or offset.
    const uint32_t ifd = u32(4);
    for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        if (u16(entry) != tag) continue;
        *size = u16(entry + 2) == TIFF_SHORT ? 2 : 4;
        const uint32_t count = u32(entry + 4);
        // Values that fit in 4 bytes sit in the entry itself, otherwise the entry holds their
        // offset. Two SHORTs are inline, nine LONGs (36 bytes) are elsewhere.
        const size_t values = static_cast<size_t>(count) * *size <= 4 ? entry + 8 : u32(entry + 8);
        // `index` is not compared with the count, so the caller must name a strip or tile that the
        // layout has.
        return values + static_cast<size_t>(index) * *size;
    }
    return 0;
}

// Reads the value from its highest byte down. A missing tag fails the test and gives 0, without
// touching the file's bytes.
uint32_t GetValue(const std::string &f, uint16_t tag, uint32_t index) {
    int size = 0;
    const size_t at = ValueAt(f, tag, index, &size);
    EXPECT_NE(at, 0u) << "tag " << tag;
    uint32_t v = 0;
    for (int i = size - 1; at && i >= 0; --i) v = v << 8 | static_cast<uint8_t>(f[at + i]);
    return v;
}

// Overwrites the value in place, low byte first, so no offset in the file moves. Only as many
// bytes as the tag's type has are stored, so `v` has to fit in 16 bits where that type is SHORT.
void SetValue(std::string &f, uint16_t tag, uint32_t index, uint32_t v) {
    int size = 0;
    const size_t at = ValueAt(f, tag, index, &size);
    ASSERT_NE(at, 0u) << "tag " << tag;
    for (int i = 0; i < size; ++i) f[at + i] = static_cast<char>(v >> (8 * i));
}

void ExpectPixels(const Rgba &got, const Layout &l) {
    // The sizes are asserted first, because the loops below index `got` by the layout's width and
    // height.
    ASSERT_EQ(got.width, l.width);
    ASSERT_EQ(got.height, l.height);
    // Counts the wrong pixels so that a broken layout gives one failure with a number, not one for
    // each pixel.
    int wrong = 0;
    for (int y = 0; y < l.height; ++y)
        for (int x = 0; x < l.width; ++x) {
            uint8_t rgb[3];
            l.expected(x, y, rgb);
            const uint8_t *p = got.at(x, y);
            if (std::memcmp(p, rgb, 3) != 0 || p[3] != 255) ++wrong;
        }
    EXPECT_EQ(wrong, 0) << "pixels that differ, of " << l.width * l.height;
}

TEST_F(Tiff, LayoutsThroughTheRgbaReaderWriteEveryPixel) {
    // Images smaller than their last tile or strip, and one inside a single tile.
    for (const Layout &l : {Tiled(COMPRESSION_ADOBE_DEFLATE), Tiled(COMPRESSION_NONE), Tiled(COMPRESSION_NONE, 5, 3),
                            Planar(), Bilevel(),
                            Cmyk()}) {
        SCOPED_TRACE(l.name);
        // The returned bytes are not needed here, as Decode reads the file from its path.
        LibtiffFile(Path("intact.tif"), "wl", l.fill);
        ExpectPixels(Decode(Path("intact.tif")), l);
    }
}

TEST_F(Tiff, MissingOrCorruptDataIsRefused) {
    const uint16_t kTileOffsets = TIFFTAG_TILEOFFSETS, kTileBytes = TIFFTAG_TILEBYTECOUNTS;
    const uint16_t kStripOffsets = TIFFTAG_STRIPOFFSETS, kStripBytes = TIFFTAG_STRIPBYTECOUNTS;
    struct Case {
        const char *name;
        Layout layout;
        // Changes the bytes of an intact file. The indexes follow the layouts' order: tile 1 is
        // the second of the top row, tile 3 the first of the second row, and strip 7 the middle
        // one of the third plane.
        std::function<void(std::string &)> spoil;
    } cases[] = {
        {"a tile never written", Tiled(COMPRESSION_ADOBE_DEFLATE),
         [&](std::string &f) { SetValue(f, kTileOffsets, 1, 0), SetValue(f, kTileBytes, 1, 0); }},
        {"a tile past the end", Tiled(COMPRESSION_ADOBE_DEFLATE),
         [&](std::string &f) { SetValue(f, kTileOffsets, 2, static_cast<uint32_t>(f.size() + 100)); }},
        {"an uncompressed tile past the end", Tiled(COMPRESSION_NONE),
         [&](std::string &f) { SetValue(f, kTileOffsets, 3, static_cast<uint32_t>(f.size() - 10)); }},
        {"a deflate tile with corrupt bytes", Tiled(COMPRESSION_ADOBE_DEFLATE),
         [&](std::string &f) {
             const uint32_t at = GetValue(f, kTileOffsets, 1), n = GetValue(f, kTileBytes, 1);
             // Starts at 2 to leave the two-byte zlib header intact, so the error has to be found
             // in the compressed data and not at its start.
             for (uint32_t i = 2; i < n; ++i) f[at + i] = static_cast<char>(f[at + i] ^ 0x5A);
         }},
        {"a deflate tile cut short", Tiled(COMPRESSION_ADOBE_DEFLATE),
         [&](std::string &f) { SetValue(f, kTileBytes, 0, GetValue(f, kTileBytes, 0) / 2); }},
        {"a plane never written", Planar(),
         [&](std::string &f) {
             // Strips 3 to 5 are the whole second plane. Offset and byte count are both set to 0,
             // as for data that was never written.
             for (uint32_t s = 3; s < 6; ++s) SetValue(f, kStripOffsets, s, 0), SetValue(f, kStripBytes, s, 0);
         }},
        {"a plane's strip cut short", Planar(),
         [&](std::string &f) { SetValue(f, kStripBytes, 7, GetValue(f, kStripBytes, 7) / 2); }},
        // The last strip's data runs off the end of the file.
        {"a 1-bit strip cut off", Bilevel(),
         [&](std::string &f) { SetValue(f, kStripOffsets, 2, static_cast<uint32_t>(f.size() - 1)); }},
        {"a CMYK strip cut off", Cmyk(),
         [&](std::string &f) { SetValue(f, kStripOffsets, 2, static_cast<uint32_t>(f.size() - 5)); }},
    };
    for (Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = LibtiffFile(Path("spoilt.tif"), "wl", c.layout.fill);
        c.spoil(file);
        WriteFile(Path("spoilt.tif"), file);
        Picture picture;
        std::string error;
        // A refusal has three parts: false is returned, the message names the format, and no
        // partly decoded picture is handed out.
        EXPECT_FALSE(ReadImage(Path("spoilt.tif"), &picture, nullptr, nullptr, {}, &error));
        EXPECT_NE(error.find("TIFF"), std::string::npos) << error;
        EXPECT_FALSE(picture);
    }
}

TEST_F(Tiff, BigTiffIsRead) {
    // Either byte order, through the line reader (strips) and libtiff's RGBA
    // reader (tiles).
    const Layout strips = {"strips", 9, 5,
                           [](TIFF *t) {
                               SetLayout(t, 9, 5, 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW);
                               TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, 2u);
                               // Sample can be passed as it is, since the rows are interleaved and
                               // c is the colour itself.
                               WriteRows(t, 9, 5, 3, 0, Sample);
                           },
                           RgbExpected};
    // In libtiff's modes 'l' and 'b' choose the byte order and '8' asks for BigTIFF.
    for (const char *mode : {"wl8", "wb8"})
        for (const Layout &l : {strips, Tiled(COMPRESSION_ADOBE_DEFLATE)}) {
            SCOPED_TRACE(std::string(mode) + " " + l.name);
            const std::string file = LibtiffFile(Path("big.tif"), mode, l.fill);
            // Makes sure that libtiff did write BigTIFF, whose version is 43 ('+') where classic
            // TIFF has 42 ('*'). The length 4 is passed because the literals contain a zero byte.
            ASSERT_EQ(file.substr(0, 4), mode[1] == 'l' ? std::string("II+\0", 4) : std::string("MM\0+", 4));
            int64_t w = 0, h = 0;
            Format format = Format::Unknown;
            std::string error;
            // The size is also asked for on its own, so that reading the BigTIFF header is checked
            // apart from decoding.
            ASSERT_TRUE(PeekImageSize(Path("big.tif"), &w, &h, &format, &error)) << error;
            EXPECT_EQ(format, Format::Tiff);
            EXPECT_EQ(w, l.width);
            EXPECT_EQ(h, l.height);
            ExpectPixels(Decode(Path("big.tif")), l);
        }
}

// EXIF as a camera writes it: IFD0 with the orientation and the link to the
// EXIF IFD, which holds a field of each kind (value inline or elsewhere).
std::vector<uint8_t> CameraExif(int orientation) {
    struct Field {
        uint16_t tag, type;
        uint32_t count;
        std::string value;  // little-endian bytes
    };
    auto u16 = [](uint32_t v) { std::string s; Put16(s, v); return s; };
    auto u32 = [](uint32_t v) { std::string s; Put32(s, v); return s; };
    // In ascending tag order, as TIFF wants its entries. Each value must be as long as its type
    // and count say, since nothing below checks it; strings with zero bytes therefore give their
    // length.
    const Field fields[] = {
        {0x829A, 5, 1, u32(1) + u32(125)},                       // ExposureTime
        {0x829D, 5, 1, u32(28) + u32(10)},                       // FNumber
        {0x8827, 3, 1, u16(400) + u16(0)},                       // ISO
        {0x9000, 7, 4, "0232"},                                  // ExifVersion
        {0x9003, 2, 20, std::string("2024:05:06 07:08:09\0", 20)},  // DateTimeOriginal
        {0x9204, 10, 1, u32(static_cast<uint32_t>(-1)) + u32(3)}, // ExposureBiasValue
        {0x9286, 7, 11, std::string("ASCII\0\0\0hi!", 11)},      // UserComment
        {0xA002, 4, 1, u32(24)},                                 // PixelXDimension
        {0xA003, 3, 1, u16(16) + u16(0)},                        // PixelYDimension
        {0xA432, 5, 4, u32(24) + u32(1) + u32(70) + u32(1) + u32(28) + u32(10) + u32(4) + u32(1)},  // lens
    };
    std::string s = "II*";
    s += '\0';
    Put32(s, 8);
    Put16(s, 2);
    Put16(s, 0x0112), Put16(s, 3), Put32(s, 1), Put16(s, static_cast<uint32_t>(orientation)), Put16(s, 0);
    // The EXIF IFD follows IFD0 directly: 8 bytes of header, 2 of count, two entries of 12 and 4
    // for the next IFD's offset put it at 38.
    Put16(s, 0x8769), Put16(s, 4), Put32(s, 1), Put32(s, 8 + 2 + 24 + 4);
    Put32(s, 0);
    const size_t n = sizeof fields / sizeof fields[0];
    Put16(s, n);
    // Values too long for their entry go after the IFD. Here s holds 40 bytes, and ten entries and
    // the closing offset add 124, so they start at 164: ExposureTime at 164, FNumber at 172,
    // DateTimeOriginal at 180.
    uint32_t data = static_cast<uint32_t>(s.size() + 12 * n + 4);
    std::string rest;
    for (const Field &f : fields) {
        Put16(s, f.tag), Put16(s, f.type), Put32(s, f.count);
        if (f.value.size() <= 4) {
            s += f.value + std::string(4 - f.value.size(), '\0');
        } else {
            // The offset has to be taken before the value is appended, while rest.size() is still
            // where the value will start.
            Put32(s, data + static_cast<uint32_t>(rest.size()));
            rest += f.value;
        }
    }
    // These 4 bytes are already counted in `data`, so they must come before `rest`.
    Put32(s, 0);
    s += rest;
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(Tiff, ExifIsWrittenAsAnExifIfdAndStrippedOnRequest) {
    const bool exiftool = std::system("exiftool -ver >/dev/null 2>&1") == 0;
    Metadata camera;
    camera.exif = CameraExif(6);
    // The orientation is given twice, in the EXIF block and in this field, so the "turned upright"
    // case also shows that the block's 6 does not survive into the file.
    camera.orientation = 6;
    const Picture stored = ToPicture(Pattern(24, 16));
    struct Case {
        const char *name;
        bool keep_orientation, strip;
        int orientation;
    } cases[] = {
        {"turned upright", false, false, 1},
        {"kept as stored", true, false, 6},
        {"stripped", false, true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteOptions options;
        options.keep_orientation = c.keep_orientation;
        options.strip = c.strip;
        std::string error;
        ASSERT_TRUE(WriteImage(stored, &camera, Path("exif.tif"), Format::Tiff, options, &error)) << error;
        // Our reader takes it back: the same pixels, the orientation as written.
        Metadata back;
        ReadOptions as_stored;
        // With rotation on, orientation 6 would turn the 24 x 16 picture on its side. Read as
        // stored, the pixels must equal `stored` in all three cases, as the options change the
        // tags and not the pixels.
        as_stored.autorotate = false;
        EXPECT_EQ(Difference(Decode(Path("exif.tif"), &back, as_stored), FromPicture(stored)), 0);
        EXPECT_EQ(back.orientation, c.orientation);
        if (!exiftool) {
            std::printf("exiftool is not installed: the EXIF fields are not checked\n");
            continue;
        }
        EXPECT_EQ(ExifTool(Path("exif.tif"), "-warning"), "");
        // Orientation 1 is expected to give no output at all, so the tag must be absent and not
        // merely 1.
        EXPECT_EQ(ExifTool(Path("exif.tif"), "-Orientation"), c.orientation == 1 ? "" : "6\n");
        const std::string exact = ExifTool(Path("exif.tif"),
                                           "-ISO -ExifVersion -DateTimeOriginal -UserComment -ExifImageWidth "
                                           "-ExifImageHeight");
        EXPECT_EQ(exact, c.strip ? "" : "400\n0232\n2024:05:06 07:08:09\nhi!\n24\n16\n");
        // libtiff takes the rationals of the EXIF IFD as floats.
        std::istringstream rationals(
            ExifTool(Path("exif.tif"), "-ExposureTime -FNumber -ExposureCompensation -LensInfo"));
        // Seven numbers from four tags, in the order asked for, as the lens field gives four: 24,
        // 70, 2.8 and 4.
        const double expected[] = {1.0 / 125, 2.8, -1.0 / 3, 24, 70, 2.8, 4};
        for (double e : expected) {
            double v = 0;
            // A stripped file has no values to read. Leaving here lets the check after the loop
            // show that the output is empty.
            if (c.strip) break;
            ASSERT_TRUE(rationals >> v) << "a value for " << e;
            // The tolerance is relative, because a float keeps about seven digits whatever the
            // size of the value; abs is for the negative exposure compensation.
            EXPECT_NEAR(v, e, 1e-6 * std::abs(e));
        }
        std::string more;
        EXPECT_FALSE(rationals >> more) << more;
    }
}

}  // namespace
}  // namespace files
