// Image files as other programs write and read them: every variant is made
// at test time (by ImageMagick or by the test's own bytes) and our decode is
// compared with ImageMagick's; our files are read back by both.
#include "exif.h"
#include "image_files_support.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

namespace files {
namespace {

class Formats : public ImageFiles {};


TEST_F(Formats, OtherProgramsFilesDecodeAsImageMagickDecodesThem) {
    WritePam(Path("opaque.pam"), Pattern(37, 23));
    WritePam(Path("clear.pam"), Pattern(37, 23, true));
    // `options` stands between the input and the output on ImageMagick's command line, and
    // `tolerance` is the largest Difference allowed between the two decodes.
    struct Variant {
        const char *file;
        bool transparent;
        const char *options;
        int tolerance;
    } variants[] = {
        {"rgb.png", false, "", 0},
        {"rgba.png", true, "", 0},
        {"rgb16.png", false, "-depth 16 PNG48:", 0},
        {"rgba16.png", true, "-depth 16 PNG64:", 0},
        {"grey.png", false, "-colorspace gray", 0},
        {"grey16.png", false, "-colorspace gray -depth 16", 1},
        {"grey-alpha.png", true, "-colorspace gray PNG:", 0},
        {"palette.png", false, "PNG8:", 0},
        {"palette-trns.png", true, "-channel A -threshold 50% +channel PNG8:", 0},
        {"interlaced.png", true, "-interlace PNG", 0},
        {"baseline.jpg", false, "-quality 90", 1},
        {"progressive.jpg", false, "-interlace JPEG", 1},
        {"grey.jpg", false, "-colorspace gray", 1},
        {"subsampled.jpg", false, "-sampling-factor 2x2", 1},
        {"cmyk.jpg", false, "-colorspace CMYK", 2},
        {"bmp3-24.bmp", false, "-type truecolor BMP3:", 0},
        {"bmp-v5-alpha.bmp", true, "BMP:", 0},
        {"bmp-palette8.bmp", false, "-colors 200 -type palette BMP3:", 0},
        {"bmp-palette4.bmp", false, "-colors 16 -type palette BMP3:", 0},
        {"bmp-bilevel.bmp", false, "-type bilevel BMP3:", 0},
        {"bmp-rle8.bmp", false, "-colors 200 -type palette -compress rle BMP3:", 0},
        {"bmp-565.bmp", false, "-define bmp:subtype=RGB565 BMP:", 1},
        {"bmp-555.bmp", false, "-define bmp:subtype=RGB555 BMP:", 1},
        {"bmp-os2.bmp", false, "BMP2:", 0},
        {"plain.tif", false, "-compress none", 0},
        {"lzw.tif", false, "-compress lzw", 0},
        {"zip-alpha.tif", true, "-compress zip", 1},
        {"rgb16.tif", false, "-depth 16", 0},
        {"grey.tif", false, "-colorspace gray", 0},
        // ImageMagick rounds the 16-bit colour map its own way (at most 1 off).
        {"palette.tif", false, "-type palette", 1},
        {"tiled.tif", false, "-define tiff:tile-geometry=16x16", 0},
        {"planar.tif", false, "-interlace plane", 0},
        {"cmyk.tif", false, "-colorspace CMYK", 2},
        {"jpeg.tif", false, "-compress jpeg", 2},
        {"bilevel.tif", false, "-type bilevel -compress group4", 0},
        {"lossless.webp", false, "-define webp:lossless=true", 0},
        {"lossless-alpha.webp", true, "-define webp:lossless=true", 0},
        {"lossy.webp", false, "-quality 80", 1},
        {"opaque.gif", false, "", 0},
        {"transparent.gif", true, "-channel A -threshold 50% +channel", 0},
        {"interlaced.gif", false, "-interlace GIF", 0},
        // The first frame of an animation.
        {"animated.gif", false, "\\( +clone -negate \\) -loop 0", 0},
        {"animated.webp", false, "\\( +clone -negate \\) -define webp:lossless=true", 0},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.file);
        const std::string path = Path(v.file);
        // A coder prefix ("PNG8:") joins the output name.
        const std::string options = v.options;
        // "-depth 16 PNG48:" ends in a colon, so the path must follow at once, while "-quality 90"
        // needs a space before it. The empty check comes first because back() on an empty string
        // is undefined.
        const char *join = !options.empty() && options.back() == ':' ? "" : " ";
        ASSERT_TRUE(Convert(Path(v.transparent ? "clear.pam" : "opaque.pam") + " " + options + join + path))
            << v.options;
        // The reference is ImageMagick's decode of the finished file, not the PAM it came from.
        // What JPEG or a reduced palette lost in the making therefore does not count, only how the
        // two decoders differ.
        const Rgba reference = MagickDecode(path);
        const Rgba ours = Decode(path);
        EXPECT_LE(Difference(ours, reference), v.tolerance);
        int64_t w = 0, h = 0;
        std::string error;
        // The size found without asking for the pixels has to be that of the source, whatever the
        // container or the bit depth.
        EXPECT_TRUE(PeekImageSize(path, &w, &h, nullptr, &error)) << error;
        EXPECT_EQ(w, 37);
        EXPECT_EQ(h, 23);
    }
}

// A BMP file from its parts.
std::string Bmp(uint32_t header_size, int32_t width, int32_t height, uint16_t bits, uint32_t compression,
                const std::vector<uint32_t> &masks, const std::string &palette, const std::string &pixels) {
    std::string rest;  // the info header after its first 20 bytes
    // The 12-byte header has 16-bit sizes and none of the later fields, so all of it is built here
    // and only the 14-byte file header is taken from BmpStart.
    if (header_size == 12) {
        Put32(rest, 12);
        Put16(rest, static_cast<uint32_t>(width));
        Put16(rest, static_cast<uint32_t>(height));
        Put16(rest, 1);
        Put16(rest, bits);
    } else {
        // These five fields complete the 40-byte header: image size, two resolutions, colours used
        // and colours that matter.
        Put32(rest, static_cast<uint32_t>(pixels.size()));
        Put32(rest, 2835);
        Put32(rest, 2835);
        // Entries take four bytes, so a palette cut to 160 bytes declares 40 colours. Without a
        // palette the field is 0.
        Put32(rest, static_cast<uint32_t>(palette.size() / 4));
        Put32(rest, 0);
        for (uint32_t m : masks) Put32(rest, m);  // inside a V4/V5 header, or after a 40-byte one
        // A longer header is filled with zeros up to its declared size: four masks bring `rest` to
        // 36 bytes, and a 124-byte header needs 104. The max keeps resize from ever cutting bytes
        // off.
        if (header_size > 40) rest.resize(std::max<size_t>(rest.size(), header_size - 20), '\0');
        // The colour space field is at byte 56 of the header, and `rest` begins at byte 20, hence
        // the subtraction.
        if (header_size >= 108) std::memcpy(&rest[56 - 20], "BGRs", 4);  // LCS_sRGB
    }
    rest += palette;
    // What precedes `rest` is the file header alone, or that and 20 bytes of info header. The sum
    // is where the pixels begin: a 40-byte header with two palette entries gives 34 + 20 + 8 = 62.
    const size_t before = header_size == 12 ? 14 : 34;
    const auto offset = static_cast<uint32_t>(before + rest.size());
    // The 12-byte case keeps only the file header from BmpStart, since its info header is already
    // in `rest`.
    const std::string start = header_size == 12 ? BmpStart(0, offset, 0, 0, 0, 0, 0).substr(0, 14)
                                                : BmpStart(0, offset, header_size, width, height, bits, compression);
    std::string s = start + rest + pixels;
    // The file size is known only now and goes into bytes 2 and 3. Its two low bytes are enough
    // for files under 64 KB, as those made here are.
    s[2] = static_cast<char>(s.size() & 0xFF), s[3] = static_cast<char>((s.size() >> 8) & 0xFF);
    return s;
}

// Palette entries 0..n-1, distinct colours; 3 bytes each in OS/2 files.
std::string Palette(int n, bool core) {
    std::string p;
    for (int i = 0; i < n; ++i) {
        // Bytes are stored blue, green, red. Entry 1 is 37, 244, 5. As 37 is odd, the first byte
        // alone differs for all of up to 256 entries, so a wrong index shows as a wrong colour.
        p += static_cast<char>(i * 37 % 256);
        p += static_cast<char>(255 - i * 11 % 256);
        p += static_cast<char>(i * 5 % 256);
        if (!core) p += '\0';
    }
    return p;
}

// Rows of palette indices (index of pixel x in row y, rows as stored) packed
// at `bits` a pixel, each row padded to 4 bytes.
std::string Indexed(int w, int h, int bits, int colours) {
    std::string s;
    for (int y = 0; y < h; ++y) {
        // The bits are rounded up to whole 32-bit words: nine pixels of 4 bits are 36 bits, so two
        // words, 8 bytes.
        std::string row((w * bits + 31) / 32 * 4, '\0');
        for (int x = 0; x < w; ++x) {
            // `colours` must not exceed what `bits` can hold, or an index would spill into its
            // neighbour. It also keeps the indices inside a shortened palette.
            const int index = (x * 3 + y * 5) % colours;
            const int bit = x * bits;
            // The leftmost pixel takes the highest bits of its byte. At 4 bits, pixel 0 is shifted
            // by 4 and pixel 1 by 0. This works for depths that divide 8, where no index crosses a
            // byte.
            row[bit / 8] = static_cast<char>(row[bit / 8] | (index << (8 - bits - bit % 8)));
        }
        s += row;
    }
    return s;
}

// Pixels of `bytes` bytes made from an incrementing value, rows padded.
std::string Packed(int w, int h, int bytes, uint32_t (*value)(int x, int y)) {
    std::string s;
    for (int y = 0; y < h; ++y) {
        std::string row;
        // The value's low byte goes first, as BMP stores its pixels. Here y counts stored rows, so
        // in a bottom-up file value(x, 0) belongs to the bottom line of the picture.
        for (int x = 0; x < w; ++x)
            for (int b = 0; b < bytes; ++b) row += static_cast<char>((value(x, y) >> (8 * b)) & 0xFF);
        // Rows are filled up to a multiple of four bytes: nine 24-bit pixels take 27 bytes and
        // become 28.
        row.resize((row.size() + 3) / 4 * 4, '\0');
        s += row;
    }
    return s;
}

// RLE of palette indices: runs of two, then literal spans, end of line, end.
std::string Rle(int w, int h, bool four) {
    std::string s;
    for (int y = 0; y < h; ++y) {
        int x = 0;
        const int run = 4;  // an encoded run first
        // In a 4-bit run the two halves of the byte alternate, so four pixels come out a, b, a, b.
        // An 8-bit run repeats `a` and leaves `b` unused.
        const int a = y % 7, b = (y + 3) % 7;
        s += static_cast<char>(run);
        s += static_cast<char>(four ? (a << 4 | b) : a);
        x += run;
        // After a zero byte, the counts 0, 1 and 2 mean end of line, end of picture and a jump, so
        // a literal span needs at least 3 pixels. With the run of 4 that asks for a width of 7 or
        // more; a width of 9 leaves 5.
        const int literal = w - x;  // then the rest as a literal span (>= 3)
        s += '\0';
        s += static_cast<char>(literal);
        std::string span;
        for (int i = 0; i < literal; ++i) {
            const int index = (x + i + y) % 7;
            // Two 4-bit indices share a byte, the first in its upper half. An odd count leaves the
            // last lower half zero, so 5 pixels take 3 bytes.
            if (four) {
                if (i % 2 == 0) span += static_cast<char>(index << 4);
                else span.back() = static_cast<char>(span.back() | index);
            } else {
                span += static_cast<char>(index);
            }
        }
        // Literal spans have to end on a 16-bit boundary. Without this byte a decoder would take
        // the end-of-line mark for part of the span.
        if (span.size() % 2) span += '\0';
        s += span;
        s += '\0';
        s += '\0';  // end of line
    }
    s += '\0';
    s += '\1';  // end of picture
    return s;
}

TEST_F(Formats, HandMadeBmpVariantsDecodeAsImageMagickDecodesThem) {
    // At a width of 9 the rows need padding at every depth below 32 bits, so a decoder that
    // forgets it goes wrong from the second row on.
    const int w = 9, h = 5;
    // The lambdas capture nothing, which lets them convert to the plain function pointer that
    // Packed takes. Each field is reduced to its own width, so green is taken modulo 64 in the 565
    // layout and modulo 32 here.
    auto rgb555 = [](int x, int y) -> uint32_t { return (x * 3 % 32) << 10 | (y * 6 % 32) << 5 | (x + y) % 32; };
    auto rgb565 = [](int x, int y) -> uint32_t { return (x * 3 % 32) << 11 | (y * 12 % 64) << 5 | (x + y) % 32; };
    auto bgr24 = [](int x, int y) -> uint32_t { return static_cast<uint32_t>(x * 20 | y * 40 << 8 | (x ^ y) * 9 << 16); };
    // The same colours moved up one byte, leaving the lowest byte unused, to go with masks that
    // start at bit 8. The cast comes before the last shift so that it is done unsigned.
    auto rgbx = [](int x, int y) -> uint32_t { return static_cast<uint32_t>(x * 20 | y * 40 << 8 | (x ^ y) * 9 << 16) << 8; };
    // A negative height marks the rows as stored from the top down. The 16-bit variants may differ
    // by one level, because 5- and 6-bit fields must be scaled to 8 bits and that can be rounded
    // in more than one way.
    struct Variant {
        const char *name;
        std::string bytes;
        int tolerance;
    } variants[] = {
        {"palette1.bmp", Bmp(40, w, h, 1, 0, {}, Palette(2, false), Indexed(w, h, 1, 2)), 0},
        {"palette4.bmp", Bmp(40, w, h, 4, 0, {}, Palette(16, false), Indexed(w, h, 4, 16)), 0},
        {"palette8.bmp", Bmp(40, w, h, 8, 0, {}, Palette(256, false), Indexed(w, h, 8, 256)), 0},
        {"palette8-short.bmp", Bmp(40, w, h, 8, 0, {}, Palette(256, false).substr(0, 40 * 4), Indexed(w, h, 8, 40)),
         0},
        {"os2-palette8.bmp", Bmp(12, w, h, 8, 0, {}, Palette(256, true), Indexed(w, h, 8, 256)), 0},
        {"os2-24.bmp", Bmp(12, w, h, 24, 0, {}, "", Packed(w, h, 3, bgr24)), 0},
        {"top-down-24.bmp", Bmp(40, w, -h, 24, 0, {}, "", Packed(w, h, 3, bgr24)), 0},
        {"top-down-palette4.bmp", Bmp(40, w, -h, 4, 0, {}, Palette(16, false), Indexed(w, h, 4, 16)), 0},
        {"rle8.bmp", Bmp(40, w, h, 8, 1, {}, Palette(7, false), Rle(w, h, false)), 0},
        {"rle4.bmp", Bmp(40, w, h, 4, 2, {}, Palette(7, false), Rle(w, h, true)), 0},
        {"555.bmp", Bmp(40, w, h, 16, 0, {}, "", Packed(w, h, 2, rgb555)), 1},
        {"565-fields.bmp", Bmp(40, w, h, 16, 3, {0xF800, 0x07E0, 0x001F}, "", Packed(w, h, 2, rgb565)), 1},
        {"565-v4.bmp", Bmp(108, w, h, 16, 3, {0xF800, 0x07E0, 0x001F, 0}, "", Packed(w, h, 2, rgb565)), 1},
        {"rgbx-fields.bmp", Bmp(40, w, h, 32, 3, {0xFF000000u, 0x00FF0000, 0x0000FF00}, "", Packed(w, h, 4, rgbx)), 0},
        {"v5-alpha.bmp",
         Bmp(124, w, h, 32, 3, {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000u}, "",
             Packed(w, h, 4, [](int x, int y) -> uint32_t { return (x * 28u) << 24 | (y * 60u) << 16 | 0x3366u; })),
         0},
    };
    for (const Variant &v : variants) {
        SCOPED_TRACE(v.name);
        WriteFile(Path(v.name), v.bytes);
        // Both programs decode the same hand-made file, so the expected pixels need not be worked
        // out here.
        EXPECT_LE(Difference(Decode(Path(v.name)), MagickDecode(Path(v.name))), v.tolerance);
    }
}

TEST_F(Formats, NarrowBitFieldsScaleToTheWholeRange) {
    // 16-bit ARGB as V5 files hold it (ImageMagick shifts 4-bit fields
    // instead of scaling them, so the expectation is the formula).
    const int w = 16, h = 2;
    struct Case {
        const char *name;
        std::vector<uint32_t> masks;
        // Used twice: to make the stored pixel, and again below to work out what its decode should
        // be.
        uint32_t (*value)(int x, int y);
        int bits[4];  // red, green, blue, alpha widths
    } cases[] = {
        {"argb4444.bmp", {0x0F00, 0x00F0, 0x000F, 0xF000},
         [](int x, int y) -> uint32_t { return (y ? 15u : 8u) << 12 | x << 8 | (15 - x) << 4 | (x ^ 5); }, {4, 4, 4, 4}},
        {"argb1555.bmp", {0x7C00, 0x03E0, 0x001F, 0x8000},
         [](int x, int y) -> uint32_t { return (y ? 0x8000u : 0u) | (x * 2) << 10 | (31 - x) << 5 | x; }, {5, 5, 5, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(c.name), Bmp(124, w, h, 16, 3, c.masks, "", Packed(w, h, 2, c.value)));
        const Rgba got = Decode(Path(c.name));
        ASSERT_EQ(got.width, w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // Stored row 0 is the bottom line, so line y of the decoded picture was made with
                // h - 1 - y.
                const uint32_t v = c.value(x, h - 1 - y);  // bottom-up
                // The number of zero bits below a mask is its field's shift, 8 for 0x0F00. The
                // builtin is undefined for 0, so every mask in the cases has to be nonzero.
                const int shifts[4] = {__builtin_ctz(c.masks[0]), __builtin_ctz(c.masks[1]), __builtin_ctz(c.masks[2]),
                                       __builtin_ctz(c.masks[3])};
                const unsigned a_max = (1u << c.bits[3]) - 1, a = (v & c.masks[3]) >> shifts[3];
                // Adding half the maximum before dividing rounds to nearest: a 4-bit alpha of 8
                // gives (2040 + 7) / 15 = 136. A 1-bit alpha gives 0 or 255.
                const int alpha = static_cast<int>((a * 255 + a_max / 2) / a_max);
                EXPECT_EQ(got.at(x, y)[3], alpha);
                // Colour is compared only where alpha is not 0, so the test leaves open what a
                // fully clear pixel holds. That skips one whole row of the 1555 case.
                for (int i = 0; i < 3 && alpha; ++i) {
                    // The same rounding with each channel's own width: a 5-bit value of 16 gives
                    // (4080 + 15) / 31 = 132.
                    const unsigned max = (1u << c.bits[i]) - 1, f = (v & c.masks[i]) >> shifts[i];
                    EXPECT_EQ(got.at(x, y)[i], (f * 255 + max / 2) / max) << x << "," << y << " channel " << i;
                }
            }
    }
}

TEST_F(Formats, WideBitFieldsScaleWithoutOverflow) {
    // value * 255 / max, rounded to nearest, for fields of 25 to 32 bits and
    // fields that hold the top bit (the red mask; green and blue are absent).
    struct Case {
        // Times 255, a 32-bit field needs 40 bits, so 32-bit arithmetic would wrap. The values sit
        // close to rounding steps: under the full mask 0x80000000 scales to just above 127.5 and
        // gives 128, while 0x7FFFFFFF stays just below and gives 127.
        uint32_t mask;
        std::vector<std::pair<uint32_t, int>> values;  // file value, red
    } cases[] = {
        {0xFFFFFFFF, {{0xFFFFFFFF, 255}, {0x80000000, 128}, {0x7FFFFFFF, 127}, {0x00808080, 0}, {0, 0}}},
        {0xFFFFFFFE, {{0xFFFFFFFE, 255}, {0x80000000, 128}, {0x00FFFFFE, 1}}},
        {0x80000000, {{0x80000000, 255}, {0x7FFFFFFF, 0}}},
        {0xFFFFFF00, {{0xFFFFFF00, 255}, {0x80000000, 128}, {0x7FFFFF00, 127}}},
        {0x01FFFFFF, {{0x01FFFFFF, 255}, {0x01000000, 128}, {0x00FFFFFF, 127}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << "mask 0x" << c.mask);
        // Each value is one 4-byte pixel of a single row, so the row needs no padding and the
        // pixel's x is also the index into `values`.
        std::string pixels;
        for (const auto &[value, red] : c.values) Put32(pixels, value);
        const auto w = static_cast<int32_t>(c.values.size());
        // A mask of 0 means that the channel is absent. For green and blue the decode then gives
        // 0, but for alpha it gives 255, as the checks below expect.
        WriteFile(Path("wide.bmp"), Bmp(124, w, 1, 32, 3, {c.mask, 0, 0, 0}, "", pixels));
        const Rgba got = Decode(Path("wide.bmp"));
        ASSERT_EQ(got.width, w);
        for (int32_t x = 0; x < w; ++x) {
            EXPECT_EQ(got.at(x, 0)[0], c.values[x].second) << std::hex << "value 0x" << c.values[x].first;
            EXPECT_EQ(got.at(x, 0)[1], 0);
            EXPECT_EQ(got.at(x, 0)[3], 255);
        }
    }
}

TEST_F(Formats, TheFourthByteOfPlain32BitBmpsIsAlphaUnlessItIsAllZeroOrAll255) {
    const int w = 4, h = 3;
    // These files have a 40-byte header and compression 0, so no mask says what the fourth byte
    // means and the decoder has to judge by the values it finds.
    struct Case {
        const char *name;
        uint32_t (*value)(int, int);
        // True where the fourth byte is the same 0 or 255 throughout. In the mixed case it is x *
        // 60, so 0, 60, 120 and 180 across each row, and has to come through as alpha.
        bool opaque;
    } cases[] = {
        {"zero.bmp", [](int x, int y) -> uint32_t { return static_cast<uint32_t>(x * 40 + y * 7); }, true},
        {"full.bmp", [](int x, int y) -> uint32_t { return 0xFF000000u | static_cast<uint32_t>(x * 40 + y * 7); },
         true},
        {"mixed.bmp", [](int x, int y) -> uint32_t { return static_cast<uint32_t>(x * 60) << 24 | (y * 7u); }, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(c.name), Bmp(40, w, h, 32, 0, {}, "", Packed(w, h, 4, c.value)));
        const Rgba got = Decode(Path(c.name));
        ASSERT_EQ(got.width, w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const uint32_t v = c.value(x, h - 1 - y);  // bottom-up
                // The lowest byte of the stored value is blue, which is channel 2 of the decoded
                // pixel.
                EXPECT_EQ(got.at(x, y)[2], v & 0xFF);
                EXPECT_EQ(got.at(x, y)[3], c.opaque ? 255u : v >> 24);
            }
    }
}

TEST_F(Formats, OurFilesReadBackAndImageMagickAgrees) {
    struct Case {
        const char *file;
        Format format;
        bool transparent;
        // Passed on as a write option, and needed below to tell an exact WebP from a lossy one. It
        // stays false for PNG, BMP and TIFF, which are held to an exact result anyway.
        bool lossless;
        int tolerance;  // against ImageMagick's decode of our file
    } cases[] = {
        {"opaque.png", Format::Png, false, false, 0},  {"clear.png", Format::Png, true, false, 0},
        {"opaque.bmp", Format::Bmp, false, false, 0},  {"clear.bmp", Format::Bmp, true, false, 0},
        {"opaque.tif", Format::Tiff, false, false, 0}, {"clear.tif", Format::Tiff, true, false, 0},
        {"opaque.webp", Format::Webp, false, true, 0}, {"clear.webp", Format::Webp, true, true, 0},
        {"lossy.webp", Format::Webp, false, false, 0}, {"opaque.jpg", Format::Jpeg, false, false, 1},
        {"clear.jpg", Format::Jpeg, true, false, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        const Rgba source = Pattern(37, 23, c.transparent);
        WriteOptions options;
        options.lossless = c.lossless;
        options.quality = 95;
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(EncodeImage(ToPicture(source), nullptr, c.format, options, &bytes, &error)) << error;
        WriteFile(Path(c.file), bytes);
        const Rgba ours = Decode(Path(c.file));
        const Rgba magick = MagickDecode(Path(c.file));
        // First both decoders must agree on our file, which shows that other programs can read it;
        // then our decode is held against the source.
        EXPECT_LE(Difference(ours, magick), c.tolerance);
        // True for PNG, BMP, TIFF and lossless WebP. JPEG and lossy WebP are only held to a
        // tolerance or to spot checks.
        const bool exact = c.format != Format::Jpeg && (c.format != Format::Webp || c.lossless);
        if (exact) {
            EXPECT_EQ(Difference(ours, source), 0);
        } else if (c.format == Format::Jpeg && c.transparent) {
            // Laid on white: a nearly clear pixel comes out nearly white.
            EXPECT_EQ(ours.at(0, 0)[3], 255);
            EXPECT_GE(ours.at(1, 0)[0], 240);
            EXPECT_LE(ours.at(36, 22)[1], 255);
        } else {
            // Lossy files at quality 95 may be off by up to 12 levels from the source.
            EXPECT_LE(Difference(ours, source), 12);
        }
    }
}

// libwebp decodes a lossy picture with a second thread when the read may
// share its work: the same bytes as on one, whole and reduced.
TEST_F(Formats, AWebpDecodedOnTwoThreadsIsTheWebpDecodedOnOne) {
    WriteOptions options;
    options.quality = 80;
    std::vector<uint8_t> still;
    std::string error;
    ASSERT_TRUE(EncodeImage(ToPicture(Pattern(301, 203)), nullptr, Format::Webp, options, &still, &error)) << error;
    // A reduction of 1 reads the picture whole; 4 sends both reads down the reduced path.
    for (int reduction : {1, 4}) {
        SCOPED_TRACE(reduction);
        Picture one, two;
        for (int threads : {1, 2}) {
            ReadOptions read;
            read.decode_threads = threads;
            // The callback is given two 64-bit numbers and returns the reduction; this one ignores
            // them, so both thread counts decode at the same scale.
            read.reduction = [reduction](int64_t, int64_t) { return reduction; };
            ASSERT_TRUE(DecodeImage(still.data(), still.size(), threads == 1 ? &one : &two, nullptr, nullptr, read,
                                    &error))
                << error;
        }
        // Equal heights are required first because the length compared below comes from `one`
        // alone; a shorter `two` would be read past its end.
        ASSERT_EQ(one.height(), two.height());
        EXPECT_EQ(std::memcmp(one.bits(), two.bits(), one.stride() * static_cast<size_t>(one.height())), 0);
    }
}

TEST_F(Formats, WriteOptionsChangeTheFileNotThePicture) {
    const Picture picture = ToPicture(Pattern(64, 48));
    // Encodes the one shared picture and gives the file as a string, so that it can be searched
    // and measured. It uses EXPECT_TRUE because ASSERT_TRUE returns without a value, which a
    // lambda with a result cannot do.
    auto encode = [&](Format format, const WriteOptions &options) {
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(EncodeImage(picture, nullptr, format, options, &bytes, &error)) << error;
        return Bytes(bytes);
    };
    WriteOptions stored, best, progressive, low, high;
    // Each set changes a single option from the defaults, so a difference between two files can
    // only come from that option.
    stored.png_compression = 0;
    best.png_compression = 9;
    progressive.progressive = true;
    low.quality = 10;
    high.quality = 95;
    const std::string png0 = encode(Format::Png, stored), png9 = encode(Format::Png, best);
    // Level 0 stores the rows without compressing them, so that file must be more than twice the
    // size of the one made at level 9.
    EXPECT_GT(png0.size(), png9.size() * 2);
    WriteFile(Path("stored.png"), png0);
    WriteFile(Path("best.png"), png9);
    EXPECT_EQ(Difference(Decode(Path("stored.png")), Decode(Path("best.png"))), 0);
    const std::string baseline = encode(Format::Jpeg, {}), scans = encode(Format::Jpeg, progressive);
    // FF C2 is the marker that opens a progressive frame. It cannot turn up by chance in the coded
    // image data, where an FF byte that belongs to the data is followed by a zero.
    EXPECT_EQ(baseline.find("\xff\xc2"), std::string::npos);
    EXPECT_NE(scans.find("\xff\xc2"), std::string::npos) << "a progressive frame header";
    WriteFile(Path("progressive.jpg"), scans);
    EXPECT_LE(Difference(Decode(Path("progressive.jpg")), FromPicture(picture)), 12);
    // JPEG and WebP are the two formats here that `quality` acts on; the lower setting must give
    // the smaller file.
    for (Format format : {Format::Jpeg, Format::Webp})
        EXPECT_LT(encode(format, low).size(), encode(format, high).size()) << FormatName(format);
}

TEST_F(Formats, OpaqueBmpsAreTheLibrarysOwnFiles) {
    // SaveDIB writes stored row h - 1 first; a copy with its rows reversed
    // gives the file as we write it, byte for byte.
    const Picture picture = ToPicture(Pattern(7, 5));
    Picture reversed = Picture::New(7, 5);
    // Top line y is copied to stored row y, so SaveDIB, starting from stored row 4, writes the
    // picture's bottom line first, as a bottom-up BMP needs. Whole strides are copied, the fourth
    // bytes included.
    for (int32_t y = 0; y < 5; ++y) std::memcpy(reversed.StoredRow(y), picture.TopRow(y), picture.stride());
    ASSERT_TRUE(SaveDIB(reversed.get(), Path("library.bmp").c_str()));
    std::vector<uint8_t> ours;
    std::string error;
    ASSERT_TRUE(EncodeImage(picture, nullptr, Format::Bmp, {}, &ours, &error)) << error;
    EXPECT_EQ(Bytes(ours), ReadFile(Path("library.bmp")));
}

TEST_F(Formats, JpegOfATransparentPictureIsLaidOnTheBackground) {
    Rgba clear = Pattern(16, 16);
    // Every fourth byte from index 3 is alpha. With all of them 0, nothing of the pattern may show
    // and each pixel should come out as the plain background.
    for (size_t i = 3; i < clear.px.size(); i += 4) clear.px[i] = 0;
    WriteOptions options;
    // The bytes are red, green and blue from the top down: 0x20, 0x80 and 0xF0, checked one by one
    // below.
    options.background = 0x2080F0;
    // The highest quality on a flat colour leaves little but rounding in the colour conversion, so
    // a margin of 2 is enough.
    options.quality = 100;
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(EncodeImage(ToPicture(clear), nullptr, Format::Jpeg, options, &bytes, &error)) << error;
    Picture back;
    ASSERT_TRUE(DecodeImage(bytes.data(), bytes.size(), &back, nullptr, nullptr, {}, &error)) << error;
    const Rgba got = FromPicture(back);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            EXPECT_NEAR(got.at(x, y)[0], 0x20, 2);
            EXPECT_NEAR(got.at(x, y)[1], 0x80, 2);
            EXPECT_NEAR(got.at(x, y)[2], 0xF0, 2);
        }
}

TEST_F(Formats, SixteenBitSamplesRoundToNearest) {
    std::string raw;
    // All 65536 sample values once each, high byte first to match "-endian MSB", which exactly
    // fill the 256 x 256 picture.
    for (uint32_t v = 0; v < 65536; ++v) PutBe16(raw, v);
    WriteFile(Path("all.gray"), raw);
    for (const char *file : {"all.png", "all.tif"}) {
        SCOPED_TRACE(file);
        ASSERT_TRUE(Convert("-size 256x256 -depth 16 -endian MSB " + Path("all.gray") + " -depth 16 " + Path(file)));
        Metadata metadata;
        const Rgba got = Decode(Path(file), &metadata);
        ASSERT_EQ(got.width, 256);
        // Shows that the file really holds 16-bit samples; an 8-bit one would not test the
        // rounding.
        EXPECT_EQ(metadata.bit_depth, 16);
        int wrong = 0;
        for (uint32_t v = 0; v < 65536; ++v) {
            // Value v lies at column v % 256 of row v / 256, so 4660 is at (52, 18).
            const uint8_t *q = got.at(static_cast<int>(v % 256), static_cast<int>(v / 256));
            // Adding 32767 before dividing rounds to nearest: 128 gives 65407 / 65535 = 0, and 129
            // gives 65662 / 65535 = 1. Mismatches are counted, so one fault does not print
            // thousands of failures.
            wrong += q[0] != (v * 255 + 32767) / 65535 || q[1] != q[0] || q[2] != q[0];
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Formats, GreyAndPaletteSourcesThatStayGreyAreWrittenAsGrey) {
    Rgba grey = Pattern(20, 10);
    // Red is copied over green and blue. The picture is grey, yet nothing in its layout says so.
    for (size_t i = 0; i < grey.px.size(); i += 4) grey.px[i + 1] = grey.px[i + 2] = grey.px[i];
    WritePam(Path("grey.pam"), grey);
    // The same grey pixels go into three kinds of file: a grey one, one with a palette of at most
    // 50 colours, and a full RGB one.
    ASSERT_TRUE(Convert(Path("grey.pam") + " -colorspace gray " + Path("grey.png")));
    ASSERT_TRUE(Convert(Path("grey.pam") + " -colorspace gray -colors 50 PNG8:" + Path("palette.png")));
    ASSERT_TRUE(Convert(Path("grey.pam") + " PNG24:" + Path("rgb.png")));
    struct Case {
        const char *source;
        bool tint;  // a step made it colour
        // Expected grey for the first two sources when untouched. The RGB file counts as colour
        // although its pixels are grey, so its output has to stay in colour.
        bool grey_out;
    } cases[] = {{"grey.png", false, true}, {"palette.png", false, true}, {"grey.png", true, false},
                 {"rgb.png", false, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.source) + (c.tint ? " tinted" : ""));
        Picture picture;
        Metadata metadata;
        std::string error;
        ASSERT_TRUE(ReadImage(Path(c.source), &picture, &metadata, nullptr, {}, &error)) << error;
        // Pixels changed outside a step take the flags with them.
        if (c.tint) picture.TopRow(3)[2] ^= 0x40, picture.set_flags({});
        for (const auto &[format, file] : {std::pair{Format::Png, "out.png"}, {Format::Jpeg, "out.jpg"},
                                          {Format::Tiff, "out.tif"}}) {
            ASSERT_TRUE(WriteImage(picture, &metadata, Path(file), format, {}, &error)) << error;
            // ImageMagick names the channels of the written file, which shows how it was stored
            // and not merely how its pixels look.
            EXPECT_EQ(Identify(Path(file), "%[channels]"), c.grey_out ? "gray" : "srgb") << file;
        }
    }
}

TEST_F(Formats, TheExifOrientationIsAppliedAndWrittenAsOne) {
    // The sides differ, so the quarter turns of orientations 5 to 8 show in the size as well: 24 x
    // 16 becomes 16 x 24.
    const Rgba stored = Pattern(24, 16);
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE("orientation " + std::to_string(o));
        WriteOptions keep;
        keep.keep_orientation = true;
        keep.quality = 100;
        std::string error;
        const std::string in = Path("camera.jpg"), out = Path("out.jpg");
        ASSERT_TRUE(WriteAsCameraStored(stored, o, in, Format::Jpeg, &error, keep)) << error;
        // ImageMagick confirms the tag in the input before anything is concluded from reading it.
        ASSERT_EQ(Identify(in, "%[EXIF:Orientation]"), std::to_string(o));
        // Upright as a viewer shows it.
        Picture upright;
        Metadata metadata;
        ASSERT_TRUE(ReadImage(in, &upright, &metadata, nullptr, {}, &error)) << error;
        // Both programs decode the same JPEG and turn it, so the pixels must be equal and no loss
        // has to be allowed for.
        EXPECT_EQ(Difference(FromPicture(upright), MagickDecode(in, "-auto-orient")), 0);
        int64_t w = 0, h = 0;
        // The size given without decoding is that of the upright picture, with the sides already
        // swapped for orientations 5 to 8.
        ASSERT_TRUE(PeekImageSize(in, &w, &h, nullptr, &error));
        EXPECT_EQ(w, upright.width());
        EXPECT_EQ(h, upright.height());
        // Written back: orientation 1 and the new size.
        ASSERT_TRUE(WriteImage(upright, &metadata, out, Format::Jpeg, {}, &error)) << error;
        // The size tags in EXIF must follow the turned pixels, or they would still name the stored
        // width and height.
        EXPECT_EQ(Identify(out, "%[EXIF:Orientation] %[EXIF:PixelXDimension] %[EXIF:PixelYDimension]"),
                  "1 " + std::to_string(upright.width()) + " " + std::to_string(upright.height()));
        // A thumbnail stored the old way goes with the old orientation.
        EXPECT_EQ(ExifTool(out, "-IFD1:ImageWidth"), o == 1 ? "3\n" : "");
        // Turned pixels never keep the old tag, whatever the options say.
        ASSERT_TRUE(WriteImage(upright, &metadata, out, Format::Jpeg, keep, &error)) << error;
        EXPECT_EQ(Identify(out, "%[EXIF:Orientation]"), "1");
        // Without autorotate: pixels and tag as stored.
        ReadOptions as_stored;
        // This second read fills `metadata` anew with the tag as stored, so the checks that need
        // the upright read's metadata have to come before it.
        as_stored.autorotate = false;
        Picture raw;
        ASSERT_TRUE(ReadImage(in, &raw, &metadata, nullptr, as_stored, &error)) << error;
        EXPECT_EQ(Difference(FromPicture(raw), MagickDecode(in)), 0);
        ASSERT_TRUE(WriteImage(raw, &metadata, out, Format::Jpeg, keep, &error)) << error;
        // With the pixels left unturned and keep_orientation set, the old tag is still right and
        // has to be written again.
        EXPECT_EQ(Identify(out, "%[EXIF:Orientation]"), std::to_string(o));
    }
    // TIFF says it in its own tag.
    WritePam(Path("stored.pam"), stored);
    // ImageMagick's names in the order of the tag's values, so orientation 6 is names[5],
    // "RightTop".
    const char *names[] = {"TopLeft", "TopRight", "BottomRight", "BottomLeft",
                           "LeftTop", "RightTop", "RightBottom", "LeftBottom"};
    for (int o = 1; o <= 8; ++o) {
        SCOPED_TRACE(std::string("TIFF ") + names[o - 1]);
        const std::string tif = Path("oriented.tif");
        ASSERT_TRUE(Convert(Path("stored.pam") + " -orient " + names[o - 1] + " " + tif));
        EXPECT_EQ(Difference(Decode(tif), MagickDecode(tif, "-auto-orient")), 0);
        // Kept as stored into a JPEG, the orientation goes into EXIF.
        ReadOptions as_stored;
        as_stored.autorotate = false;
        Picture raw;
        Metadata metadata;
        std::string error;
        ASSERT_TRUE(ReadImage(tif, &raw, &metadata, nullptr, as_stored, &error)) << error;
        WriteOptions keep;
        keep.keep_orientation = true;
        ASSERT_TRUE(WriteImage(raw, &metadata, Path("kept.jpg"), Format::Jpeg, keep, &error)) << error;
        // Orientation 1 needs no tag, so ExifTool is expected to print nothing for it; for the
        // others it prints the number.
        EXPECT_EQ(ExifTool(Path("kept.jpg"), "-Orientation"), o == 1 ? "" : std::to_string(o) + "\n");
    }
}

// A profile libpng accepts: a header and one tag of 1 KB (libpng calls a
// profile whose compressed stream ends within its first bytes too short).
std::vector<uint8_t> IccProfile() {
    // The length is given because the text holds zero bytes, at the first of which a plain C
    // string would end. The tag opens with its type and four reserved zeros.
    std::string tag = std::string("text\0\0\0\0", 8);
    for (int i = 0; i < 1000; ++i) tag += static_cast<char>(i * 7919 % 251);
    std::string s;
    // The first field is the size of the whole profile: a 128-byte header, 4 bytes for the tag
    // count, 12 for the one table entry and then the tag, so 144 + 1008 = 1152.
    PutBe32(s, static_cast<uint32_t>(144 + tag.size()));
    s += "none";
    PutBe32(s, 0x02100000);
    s += "mntrRGB XYZ ";
    // The fields so far end at byte 24. The "acsp" signature must stand at byte 36, and the zeros
    // fill the gap.
    s.resize(36, '\0');
    s += "acsp";
    // The illuminant begins at byte 68, as three big-endian fixed-point numbers.
    s.resize(68, '\0');
    PutBe32(s, 0x0000F6D6), PutBe32(s, 0x00010000), PutBe32(s, 0x0000D32D);  // D50
    s.resize(128, '\0');
    // The tag table follows the header: one entry, made of a signature, the offset 144 and the
    // length, which points just past the table itself.
    PutBe32(s, 1);
    s += "cprt";
    PutBe32(s, 144), PutBe32(s, static_cast<uint32_t>(tag.size()));
    s += tag;
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(Formats, IccProfilesAndExifAreKeptAndStripped) {
    Metadata source;
    source.icc = IccProfile();
    source.exif = CameraExif(1, 30, 20);
    const Picture picture = ToPicture(Pattern(30, 20));
    std::string error;
    for (const char *file : {"kept.png", "kept.jpg", "kept.webp", "kept.tif"}) {
        SCOPED_TRACE(file);
        const Format format = FormatFromName(file);
        ASSERT_TRUE(WriteImage(picture, &source, Path(file), format, {}, &error)) << error;
        // ImageMagick extracts the profile as well, so a mistake shared by our writer and our
        // reader would still show.
        ASSERT_TRUE(Convert(Path(file) + " " + Path("profile.icc")));
        EXPECT_EQ(ReadFile(Path("profile.icc")), std::string(source.icc.begin(), source.icc.end()));
        Metadata back;
        Decode(Path(file), &back);
        EXPECT_EQ(back.icc, source.icc);
        EXPECT_EQ(ExifTool(Path(file), "-ExifImageWidth"), "30\n");
        WriteOptions strip;
        strip.strip = true;
        // The same metadata goes to the same path again, so the file that is now read without a
        // profile replaces one that had it.
        ASSERT_TRUE(WriteImage(picture, &source, Path(file), format, strip, &error)) << error;
        Decode(Path(file), &back);
        EXPECT_TRUE(back.icc.empty());
        EXPECT_TRUE(back.exif.empty());
    }
}

// A flat CMYK JPEG as libjpeg writes it, with or without Adobe's marker.
std::vector<uint8_t> CmykJpeg(const uint8_t cmyk[4], J_COLOR_SPACE stored, bool adobe) {
    uint8_t rows[16 * 16 * 4];
    // One colour throughout leaves no detail for the compression to lose, so the samples come back
    // nearly exact.
    for (int i = 0; i < 16 * 16; ++i) std::memcpy(rows + i * 4, cmyk, 4);
    const std::string s = LibjpegFile(16, 16, 4, JCS_CMYK, rows, [&](jpeg_compress_struct &info) {
        jpeg_set_colorspace(&info, stored);
        // This has to follow jpeg_set_colorspace, which sets the marker flag itself for CMYK and
        // YCCK and would undo a false given earlier.
        info.write_Adobe_marker = adobe;
        jpeg_set_quality(&info, 100, TRUE);
    });
    return std::vector<uint8_t>(s.begin(), s.end());
}

TEST_F(Formats, CmykAndYcckJpegsComeOutRgb) {
    const uint8_t samples[4] = {40, 100, 200, 230};
    struct Case {
        const char *name;
        J_COLOR_SPACE stored;
        bool adobe;  // Adobe's files hold 255 - ink
    } cases[] = {{"cmyk-adobe", JCS_CMYK, true}, {"ycck-adobe", JCS_YCCK, true}, {"cmyk-plain", JCS_CMYK, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = CmykJpeg(samples, c.stored, c.adobe);
        Picture picture;
        std::string error;
        ASSERT_TRUE(DecodeImage(bytes.data(), bytes.size(), &picture, nullptr, nullptr, {}, &error)) << error;
        const Rgba got = FromPicture(picture);
        for (int i = 0; i < 3; ++i) {
            // In both cases this becomes the light that is left, not the amount of ink: Adobe's
            // samples already hold it, and plain ones are subtracted from 255. Red is then (40 *
            // 230 + 127) / 255 = 36 with the marker and (215 * 25 + 127) / 255 = 21 without.
            const unsigned ink = c.adobe ? samples[i] : 255 - samples[i];
            const unsigned k = c.adobe ? samples[3] : 255 - samples[3];
            EXPECT_NEAR(got.at(5, 5)[i], (ink * k + 127) / 255, 2) << "channel " << i;
        }
        EXPECT_EQ(got.at(5, 5)[3], 255);
    }
}

TEST_F(Formats, StreamsFifosAndFilesCarryTheSameBytesInEveryFormat) {
    const Rgba source = Pattern(21, 13, true);
    WriteOptions options;
    options.lossless = true;
    for (Format format : {Format::Png, Format::Jpeg, Format::Bmp, Format::Webp, Format::Tiff}) {
        SCOPED_TRACE(FormatName(format));
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(EncodeImage(ToPicture(source), nullptr, format, options, &bytes, &error)) << error;
        // The decode of the encoded bytes is the yardstick, not the source, because JPEG changes
        // the pixels and drops the alpha.
        Picture expected;
        ASSERT_TRUE(DecodeImage(bytes.data(), bytes.size(), &expected, nullptr, nullptr, {}, &error)) << error;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // A pipe holds only a limited amount, so writing a whole file before reading could block
        // for good; the writer gets its own thread. Pieces of at most 1000 bytes make the reader
        // put the file together from several parts.
        std::thread writer([&] {
            for (size_t at = 0; at < bytes.size();) {
                const ssize_t n = write(fds[1], bytes.data() + at, std::min<size_t>(bytes.size() - at, 1000));
                if (n <= 0) break;
                at += static_cast<size_t>(n);
            }
            // The reader sees the end of the stream only once the write end is closed.
            close(fds[1]);
        });
        Picture streamed;
        Format found = Format::Unknown;
        // The result is kept and checked only after the join: a failed ASSERT returns at once, and
        // destroying a thread that has not been joined ends the program.
        const bool ok = ReadImageFd(fds[0], &streamed, nullptr, &found, {}, &error);
        writer.join();
        close(fds[0]);
        ASSERT_TRUE(ok) << error;
        EXPECT_EQ(found, format);
        EXPECT_EQ(Difference(FromPicture(streamed), FromPicture(expected)), 0);
        // Written to a pipe (TIFF, which seeks, through memory): the same bytes.
        ASSERT_EQ(pipe(fds), 0);
        std::string piped;
        // Drains the pipe while the image is being written, for the same reason; read returns 0
        // once the write end is closed.
        std::thread reader([&] {
            char buffer[4096];
            for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) piped.append(buffer, n);
        });
        // EXPECT_TRUE and not ASSERT_TRUE, so that a failure still goes on to close the pipe and
        // join the reader.
        EXPECT_TRUE(WriteImageFd(expected, nullptr, fds[1], format, options, &error)) << error;
        close(fds[1]);
        reader.join();
        close(fds[0]);
        std::vector<uint8_t> again;
        // The same picture that went into the pipe is encoded in memory, so the two outputs can be
        // compared byte for byte, for the lossy format too.
        ASSERT_TRUE(EncodeImage(expected, nullptr, format, options, &again, &error));
        EXPECT_EQ(piped, Bytes(again));
        // And to a file (TIFF straight into it).
        ASSERT_TRUE(WriteImage(expected, nullptr, Path("written"), format, options, &error)) << error;
        EXPECT_EQ(ReadFile(Path("written")), Bytes(again));
    }
    // A FIFO by name: opened once, so the writer's one pass is enough.
    const std::string fifo = Path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::vector<uint8_t> png;
    std::string error;
    ASSERT_TRUE(EncodeImage(ToPicture(source), nullptr, Format::Png, {}, &png, &error));
    std::thread writer([&] {
        // Opening a FIFO for writing waits until someone opens it for reading, so this has to run
        // beside the Decode below.
        const int fd = open(fifo.c_str(), O_WRONLY);
        if (fd >= 0) {
            (void)!write(fd, png.data(), png.size());
            close(fd);
        }
    });
    // PNG keeps every pixel, so this decode can be held against the source itself.
    EXPECT_EQ(Difference(Decode(fifo), source), 0);
    writer.join();
}

}  // namespace
}  // namespace files
