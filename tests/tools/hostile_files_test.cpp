// Files made to hurt: sizes that do not fit, headers that lie about their
// length, chunks that claim gigabytes, JPEGs that rescan without end, tiny
// files that decode to gigabytes. Each is refused with a message before
// anything is allocated for it; the tests measure what a read took (address
// space, bytes read, scans), never how long.
#include "codecs.h"
#include "exif.h"
#include "image_files_support.h"

#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>

namespace files {
namespace {

class Hostile : public ImageFiles {};

// A figure from a /proc/self file: the number after `key`.
int64_t ProcFigure(const char *file, const char *key) {
    std::ifstream in(file);
    std::string word;
    while (in >> word)
        if (word == key) {
            int64_t v = 0;
            in >> v;
            return v;
        }
    return -1;
}

// What one read cost, measured in a child process of its own: how far its
// peak address space grew (every allocation counts, touched or not, so a
// picture allocated and then refused shows), and how many bytes it read
// from files. The child's watchdog only ends a hang.
struct Cost {
    bool finished = false;  // false: the child hung or crashed
    bool ok = false;
    std::string error;
    int64_t peak_growth = 0;  // bytes
    int64_t bytes_read = 0;
};

Cost Measure(const std::function<bool(std::string *)> &read) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        alarm(300);
        const int64_t peak = ProcFigure("/proc/self/status", "VmPeak:"), chars = ProcFigure("/proc/self/io", "rchar:");
        std::string error;
        const bool ok = read(&error);
        const int64_t read_chars = ProcFigure("/proc/self/io", "rchar:") - chars;
        const int64_t grown = (ProcFigure("/proc/self/status", "VmPeak:") - peak) * 1024;
        const std::string report =
            std::to_string(ok) + " " + std::to_string(grown) + " " + std::to_string(read_chars) + " " + error;
        (void)!write(fds[1], report.data(), report.size());
        _exit(0);
    }
    close(fds[1]);
    std::string report;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) report.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    Cost cost;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return cost;
    std::istringstream in(report);
    cost.finished = static_cast<bool>(in >> cost.ok >> cost.peak_growth >> cost.bytes_read);
    std::getline(in >> std::ws, cost.error);
    return cost;
}

// Far below the 2 GB of any picture below, far above what a decoder's own
// buffers take (sanitizers included).
constexpr int64_t kSmallGrowth = int64_t{256} << 20;


std::string Encoded(Format format, int32_t w, int32_t h) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(EncodeImage(ToPicture(Pattern(w, h)), nullptr, format, {}, &bytes, &error)) << error;
    return Bytes(bytes);
}

std::string BmpHeaders(uint32_t header_size, int32_t w, int32_t h, uint16_t bits, uint32_t compression,
                       uint32_t offset) {
    return BmpStart(0, offset, header_size, w, h, bits, compression);
}

// One row of `row_bytes` (filter byte included) of zeros, compressed, then
// the end: decoders that honour the header get as far as the second row.
std::string OneRowOf(size_t row_bytes) {
    const std::string row(row_bytes, '\0');
    std::string packed(compressBound(static_cast<uLong>(row.size())), '\0');
    uLongf n = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef *>(&packed[0]), &n, reinterpret_cast<const Bytef *>(row.data()),
             static_cast<uLong>(row.size()));
    packed.resize(n);
    return PngChunk("IDAT", packed) + PngChunk("IEND", "");
}

// The same for a w-pixel RGBA picture.
std::string OneRow(uint32_t w) { return OneRowOf(1 + 4 * static_cast<size_t>(w)); }

std::string PngWithHeader(uint32_t w, uint32_t h, const std::string &more, char depth = 8, char colour = 6) {
    std::string ihdr;
    PutBe32(ihdr, w);
    PutBe32(ihdr, h);
    ihdr += depth;
    ihdr += colour;
    ihdr += std::string(3, '\0');
    return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", ihdr) + more;
}

// A small baseline JPEG whose frame header says w x h.
std::string JpegClaiming(uint16_t w, uint16_t h) {
    std::string s = Encoded(Format::Jpeg, 8, 8);
    const size_t sof = s.find("\xff\xc0");
    EXPECT_NE(sof, std::string::npos);
    s[sof + 5] = static_cast<char>(h >> 8), s[sof + 6] = static_cast<char>(h);
    s[sof + 7] = static_cast<char>(w >> 8), s[sof + 8] = static_cast<char>(w);
    return s;
}

// A valid progressive JPEG of 1 + 3 x 63 x (1 + refinements) scans: every
// AC coefficient of every component in a scan of its own, refined bit by
// bit.
std::string JpegWithScans(int refinements) {
    std::vector<jpeg_scan_info> scans;
    scans.push_back({3, {0, 1, 2, 0}, 0, 0, 0, 0});
    for (int c = 0; c < 3; ++c)
        for (int k = 1; k < 64; ++k) {
            scans.push_back({1, {c, 0, 0, 0}, k, k, 0, refinements});
            for (int al = refinements - 1; al >= 0; --al) scans.push_back({1, {c, 0, 0, 0}, k, k, al + 1, al});
        }
    uint8_t rows[8 * 8 * 3];
    for (int i = 0; i < 8 * 8 * 3; ++i) rows[i] = static_cast<uint8_t>(i * 10);
    return LibjpegFile(8, 8, 3, JCS_RGB, rows, [&](jpeg_compress_struct &info) {
        info.scan_info = scans.data();
        info.num_scans = static_cast<int>(scans.size());
    });
}

std::string Put24(uint32_t v) {
    return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF)};
}

std::string RiffChunk(const std::string &fourcc, const std::string &data) {
    std::string s = fourcc;
    Put32(s, static_cast<uint32_t>(data.size()));
    return s + data + (data.size() % 2 ? std::string(1, '\0') : "");
}

// A WebP of a VP8X header for a w x h canvas (`flags` 2: animated) and then
// `chunks`.
std::string WebpCanvas(uint32_t w, uint32_t h, char flags = 0, const std::string &chunks = "") {
    const std::string body = "WEBP" + RiffChunk("VP8X", flags + std::string(3, '\0') + Put24(w - 1) + Put24(h - 1)) +
                             chunks;
    std::string s = "RIFF";
    Put32(s, static_cast<uint32_t>(body.size()));
    return s + body;
}

// An animated WebP whose canvas is w x h and whose one frame is 1 x 1.
std::string AnimatedWebp(uint32_t w, uint32_t h) {
    std::vector<uint8_t> still;
    std::string error;
    WriteOptions lossless;
    lossless.lossless = true;
    EXPECT_TRUE(EncodeImage(ToPicture(Pattern(1, 1)), nullptr, Format::Webp, lossless, &still, &error)) << error;
    const std::string frame = Bytes(still).substr(12);  // its VP8L chunk
    const std::string anim = std::string(4, '\0') + std::string(2, '\0');
    const std::string anmf = Put24(0) + Put24(0) + Put24(0) + Put24(0) + Put24(100) + '\0' + frame;
    return WebpCanvas(w, h, 2, RiffChunk("ANIM", anim) + RiffChunk("ANMF", anmf));
}

struct TiffEntry {
    uint16_t tag, type;  // type 3 SHORT (held inline), 4 LONG
    uint32_t count, value;
};

// A little-endian TIFF: one directory at offset 8 (entries sorted by tag),
// then `rest`, which starts at TiffRest(entries).
size_t TiffRest(size_t entries) { return 8 + 2 + 12 * entries + 4; }
std::string Tiff(const std::vector<TiffEntry> &entries, const std::string &rest) {
    std::string s = "II*";
    s += '\0';
    Put32(s, 8);
    Put16(s, static_cast<uint32_t>(entries.size()));
    for (const TiffEntry &e : entries) {
        Put16(s, e.tag), Put16(s, e.type), Put32(s, e.count);
        if (e.type == 3) Put16(s, e.value), Put16(s, 0);
        else Put32(s, e.value);
    }
    Put32(s, 0);
    return s + rest;
}

// A TIFF directory alone: 8-bit RGB, one strip, no pixels.
std::string TiffClaiming(uint32_t w, uint32_t h) {
    std::string s = Tiff({{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 2},
                          {273, 4, 1, 200}, {277, 3, 1, 3}, {278, 4, 1, h}, {279, 4, 1, 0xFFFFFFF0u}},
                         "");
    s.resize(208, '\0');
    return s;
}

// A 1-bit w x h TIFF of `rows`-row strips that all share one PackBits strip
// of zeros: a few KB of file for any size.
std::string TiffSharedStrips(uint32_t w, uint32_t h, uint32_t rows) {
    const uint32_t strips = (h + rows - 1) / rows, row_bytes = (w + 7) / 8;
    std::string row;
    for (uint32_t left = row_bytes; left > 0;) {
        const uint32_t n = std::min<uint32_t>(left, 128);
        row += static_cast<char>(257 - n), row += '\0';  // n zeros
        left -= n;
    }
    std::string strip;
    for (uint32_t r = 0; r < rows; ++r) strip += row;
    const size_t offsets = TiffRest(9), counts = offsets + 4 * strips, data = counts + 4 * strips;
    std::string rest;
    for (uint32_t i = 0; i < strips; ++i) Put32(rest, static_cast<uint32_t>(data));
    for (uint32_t i = 0; i < strips; ++i) Put32(rest, static_cast<uint32_t>(strip.size()));
    return Tiff({{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 1}, {259, 3, 1, 32773}, {262, 3, 1, 1},
                 {273, 4, strips, static_cast<uint32_t>(offsets)}, {277, 3, 1, 1}, {278, 4, 1, rows},
                 {279, 4, strips, static_cast<uint32_t>(counts)}},
                rest + strip);
}

// A GIF of a w x h screen whose first frame, fw x fh at (left, top), is one
// pixel's worth of data.
std::string GifWithFrame(uint16_t w, uint16_t h, uint16_t left, uint16_t top, uint16_t fw, uint16_t fh) {
    std::string s = "GIF89a";
    Put16(s, w), Put16(s, h);
    s += '\x80', s += '\0', s += '\0';  // a global table of 2 colours
    s += std::string("\0\0\0\xff\xff\xff", 6);
    s += ',';
    Put16(s, left), Put16(s, top), Put16(s, fw), Put16(s, fh);
    s += '\0';
    s += '\x02';
    s += std::string("\x02\x4c\x01\0", 4);
    return s + ";";
}

std::string GifScreen(uint16_t w, uint16_t h, bool with_image) {
    if (with_image) return GifWithFrame(w, h, 0, 0, w, h);
    std::string s = GifWithFrame(w, h, 0, 0, 1, 1);
    return s.substr(0, 6 + 7 + 6) + ";";  // the screen and its colours alone
}

// An 8-bit RLE BMP of w x h whose data ends the bitmap at once.
std::string RleBmp(int32_t w, int32_t h) {
    std::string s = BmpStart(60, 58, 40, w, h, 8, 1);
    Put32(s, 2), Put32(s, 2835), Put32(s, 2835), Put32(s, 1), Put32(s, 0);
    s += std::string("\0\0\0\0", 4);  // one colour
    return s + std::string("\0\1", 2);
}

TEST_F(Hostile, LyingHeadersAreRefusedWithAMessage) {
    const std::string bmp = Encoded(Format::Bmp, 4, 4), gif_ok = GifScreen(1, 1, true);
    struct Case {
        const char *name;
        std::string bytes;
        std::vector<std::string> message;
    } cases[] = {
        // A bit-field header longer than V5's whose file ends within it.
        {"bmp-cut-in-masks", (BmpHeaders(200, 1, 1, 32, 3, 214) + std::string(12, '\xff')).substr(0, 66),
         {"truncated BMP", "headers end early"}},
        {"bmp-header-size-wraps", BmpHeaders(0xFFFFFFF0u, 1, 1, 24, 0, 54) + std::string(64, '\0'),
         {"corrupt BMP header"}},
        {"bmp-offset-in-headers", BmpHeaders(40, 1, 1, 24, 0, 20) + std::string(64, '\0'),
         {"corrupt BMP", "inside the headers"}},
        {"bmp-huge", BmpHeaders(40, 100000, 100000, 24, 0, 54) + std::string(26, '\0'),
         {"image too large, refused: 100000 x 100000 pixels is more than"}},
        {"bmp-short-pixels", bmp.substr(0, bmp.size() - 1), {"truncated BMP"}},
        {"bmp-rle-ends", BmpHeaders(40, 4, 4, 8, 1, 54 + 8) + std::string(24, '\0') + std::string(8, '\0') + "\x02",
         {"truncated BMP"}},
        {"png-huge", PngWithHeader(100000, 100000, OneRow(1)), {"image too large, refused: 100000 x 100000"}},
        // 44 bytes whose text chunk claims 2^31 - 1 bytes.
        {"png-text-2gb", PngWithHeader(1, 1, "\x7f\xff\xff\xfftEXtabc"), {"PNG"}},
        {"jpeg-huge", JpegClaiming(65000, 65000), {"image too large, refused: 65000 x 65000"}},
        {"jpeg-scans", JpegWithScans(2), {"JPEG refused: more than 500 scans"}},
        {"webp-huge", WebpCanvas(100000, 100000), {"image too large, refused: 100000 x 100000"}},
        {"webp-riff-huge", "RIFF\xf0\xff\xff\xffWEBPVP8 ", {"WebP refused"}},
        {"tiff-huge", TiffClaiming(100000, 100000), {"image too large, refused: 100000 x 100000"}},
        {"tiff-strip-past-end", TiffClaiming(8, 8), {"TIFF"}},
        {"gif-huge", GifScreen(65535, 65535, true), {"image too large, refused: 65535 x 65535"}},
        {"gif-no-picture", GifScreen(4, 4, false), {"corrupt GIF (no picture"}},
        {"gif-cut", gif_ok.substr(0, gif_ok.size() - 4), {"GIF"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(c.name), c.bytes);
        for (bool from_file : {false, true}) {
            const Cost cost = Measure([&](std::string *error) {
                Picture picture;
                const bool ok = from_file ? ReadImage(Path(c.name), &picture, nullptr, nullptr, {}, error)
                                          : DecodeImage(reinterpret_cast<const uint8_t *>(c.bytes.data()),
                                                        c.bytes.size(), &picture, nullptr, nullptr, {}, error);
                return ok || picture;
            });
            ASSERT_TRUE(cost.finished);
            EXPECT_FALSE(cost.ok);
            for (const auto &part : c.message) EXPECT_NE(cost.error.find(part), std::string::npos) << cost.error;
            EXPECT_LT(cost.peak_growth, kSmallGrowth);
            if (from_file) {
                EXPECT_LE(cost.bytes_read, int64_t{1} << 20);
            }
        }
    }
}

TEST_F(Hostile, LimitsLeaveOrdinaryFilesAlone) {
    // Scans just below the limit, a GIF of one pixel, a 1 x 1 BMP in a 2 GB
    // file whose rest is never read.
    const std::string scans = JpegWithScans(1), gif = GifScreen(1, 1, true);
    Picture picture;
    std::string error;
    EXPECT_TRUE(DecodeImage(reinterpret_cast<const uint8_t *>(scans.data()), scans.size(), &picture, nullptr, nullptr,
                            {}, &error))
        << error;
    EXPECT_TRUE(DecodeImage(reinterpret_cast<const uint8_t *>(gif.data()), gif.size(), &picture, nullptr, nullptr, {},
                            &error))
        << error;
    // Only the header's bytes are read of the 2 GB.
    WriteFile(Path("sparse.bmp"), Encoded(Format::Bmp, 1, 1));
    ASSERT_EQ(truncate(Path("sparse.bmp").c_str(), off_t{2} << 30), 0);
    const Cost sparse = Measure([&](std::string *e) {
        Picture p;
        return ReadImage(Path("sparse.bmp"), &p, nullptr, nullptr, {}, e) && p.width() == 1;
    });
    EXPECT_TRUE(sparse.finished && sparse.ok) << sparse.error;
    EXPECT_LE(sparse.bytes_read, int64_t{1} << 20);
    // The most pixels the library holds, in a tall PNG without its data,
    // with the cap lifted: no table of row pointers, only the picture (one
    // allocation of 2 GB), and then the data runs out.
    const std::string tall = PngWithHeader(1, kLibraryMaxPixels, OneRow(1));
    ReadOptions uncapped;
    uncapped.max_pixels = 0;
    const Cost cost = Measure([&](std::string *e) {
        Picture p;
        return DecodeImage(reinterpret_cast<const uint8_t *>(tall.data()), tall.size(), &p, nullptr, nullptr,
                           uncapped, e);
    });
    EXPECT_TRUE(cost.finished);
    EXPECT_FALSE(cost.ok);
    EXPECT_NE(cost.error.find("corrupt PNG"), std::string::npos) << cost.error;
    // The measure sees an allocation that is never touched.
    EXPECT_GE(cost.peak_growth, kLibraryMaxPixels * 4);
    EXPECT_LT(cost.peak_growth, kLibraryMaxPixels * 4 + kSmallGrowth);
    // A caller's lower limit refuses the same way; one pixel under it passes.
    const std::string ten = Encoded(Format::Png, 10, 10);
    ReadOptions limited;
    limited.max_pixels = 99;
    EXPECT_FALSE(DecodeImage(reinterpret_cast<const uint8_t *>(ten.data()), ten.size(), &picture, nullptr, nullptr,
                             limited, &error));
    EXPECT_NE(error.find("10 x 10 pixels is more than the 99 a picture may have"), std::string::npos) << error;
    limited.max_pixels = 100;
    EXPECT_TRUE(DecodeImage(reinterpret_cast<const uint8_t *>(ten.data()), ten.size(), &picture, nullptr, nullptr,
                            limited, &error));
}

// Files of a few bytes to a few KB that decode to 23170 x 23170 pixels
// (2.1 GB, inside the library's limit): each is refused by the default cap
// on its header, before anything is allocated, though its size reads as
// what it claims.
TEST_F(Hostile, DecompressionBombsAreRefusedByTheDefaultCap) {
    constexpr uint16_t kSide = 23170;
    const std::string one_bit_row = OneRowOf(1 + (kSide + 7) / 8);
    struct Case {
        const char *name;
        std::string bytes;
    } cases[] = {
        {"gif-canvas", GifWithFrame(kSide, kSide, 0, 0, 1, 1)},
        {"gif-frame-offset", GifWithFrame(1, 1, kSide - 1, kSide - 1, 1, 1)},
        {"bmp-rle8", RleBmp(kSide, kSide)},
        {"webp-animated-canvas", AnimatedWebp(kSide, kSide)},
        {"png-1-bit", PngWithHeader(kSide, kSide, one_bit_row, 1, 0)},
        {"tiff-shared-strips", TiffSharedStrips(kSide, kSide, 16)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(Path(c.name), c.bytes);
        int64_t w = 0, h = 0;
        std::string error;
        ASSERT_TRUE(PeekImageSize(Path(c.name), &w, &h, nullptr, &error)) << error;
        EXPECT_EQ(w, kSide);
        EXPECT_EQ(h, kSide);
        const Cost cost = Measure([&](std::string *e) {
            Picture p;
            return ReadImage(Path(c.name), &p, nullptr, nullptr, {}, e) || p;
        });
        ASSERT_TRUE(cost.finished);
        EXPECT_FALSE(cost.ok);
        EXPECT_NE(cost.error.find("image too large, refused: 23170 x 23170 pixels is more than the 178956970 a "
                                  "picture may have (--max-pixels"),
                  std::string::npos)
            << cost.error;
        EXPECT_LT(cost.peak_growth, kSmallGrowth);
    }
}

// A grey progressive JPEG of side x side and `scans` valid scans (2 to 694):
// the DC, then every AC coefficient in scans of its own, refined bit by bit.
std::string GreyJpegWithScans(int side, int scans) {
    std::vector<jpeg_scan_info> script;
    script.push_back({1, {0, 0, 0, 0}, 0, 0, 0, 0});
    const int base = (scans - 1) / 63, extra = (scans - 1) % 63;
    for (int k = 1; k < 64; ++k) {
        const int n = base + (k <= extra ? 1 : 0);
        if (n == 0) continue;
        script.push_back({1, {0, 0, 0, 0}, k, k, 0, n - 1});
        for (int al = n - 2; al >= 0; --al) script.push_back({1, {0, 0, 0, 0}, k, k, al + 1, al});
    }
    EXPECT_EQ(static_cast<int>(script.size()), scans);
    const std::vector<uint8_t> rows(static_cast<size_t>(side) * side, 128);
    return LibjpegFile(side, side, 1, JCS_GRAYSCALE, rows.data(), [&](jpeg_compress_struct &info) {
        info.scan_info = script.data();
        info.num_scans = static_cast<int>(script.size());
    });
}

// Under the scan cap, a picture's scans x pixels may reach 32 passes over
// the most pixels the cap allows, and no more.
TEST_F(Hostile, ProgressiveJpegWorkIsBoundedByScansTimesPixels) {
    const std::string jpeg = GreyJpegWithScans(1000, 497);
    const int64_t enough = (int64_t{497} * 1000000 + 31) / 32;  // 32 x cap >= 497 full scans
    struct Case {
        int64_t cap;
        const char *refusal;  // nullptr: decoded
    } cases[] = {
        {1000000, "JPEG refused: 33 scans of 1000 x 1000 pixels are more decoding work than 32 passes over the "
                  "1000000 pixels the cap allows"},
        {enough - 1, "JPEG refused: 497 scans of 1000 x 1000"},
        {enough, nullptr},
        {0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.cap);
        ReadOptions options;
        options.max_pixels = c.cap;
        Picture picture;
        std::string error;
        const bool ok = DecodeImage(reinterpret_cast<const uint8_t *>(jpeg.data()), jpeg.size(), &picture, nullptr,
                                    nullptr, options, &error);
        EXPECT_EQ(ok, c.refusal == nullptr) << error;
        if (c.refusal) {
            EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        } else {
            EXPECT_EQ(picture.width(), 1000);
        }
    }
}

// APP2 segments of a colour profile: "ICC_PROFILE", the segment's number
// and the count, then its part.
std::string IccSegment(int number, int count, const std::string &part) {
    const std::string data = std::string("ICC_PROFILE", 12) + static_cast<char>(number) + static_cast<char>(count) +
                             part;
    std::string s = "\xff\xe2";
    PutBe16(s, static_cast<uint32_t>(data.size() + 2));
    return s + data;
}

TEST_F(Hostile, AnInconsistentColourProfileIsDroppedNotThePicture) {
    const std::string jpeg = Encoded(Format::Jpeg, 8, 8), a = "the first part", b = "and the second";
    struct Case {
        const char *name;
        std::string segments;
        std::string profile;  // what is kept
    } cases[] = {
        {"whole", IccSegment(1, 2, a) + IccSegment(2, 2, b), a + b},
        {"out of order", IccSegment(2, 2, b) + IccSegment(1, 2, a), a + b},
        {"one segment", IccSegment(1, 1, a), a},
        {"duplicate", IccSegment(1, 2, a) + IccSegment(1, 2, a) + IccSegment(2, 2, b), ""},
        {"missing", IccSegment(1, 2, a), ""},
        {"empty segment", IccSegment(1, 2, a) + IccSegment(2, 2, ""), ""},
        {"counts differ", IccSegment(1, 2, a) + IccSegment(2, 3, b), ""},
        {"count 0", IccSegment(1, 0, a), ""},
        {"number 0", IccSegment(0, 2, a) + IccSegment(2, 2, b), ""},
        {"number past the count", IccSegment(1, 2, a) + IccSegment(3, 2, b), ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = jpeg.substr(0, 2) + c.segments + jpeg.substr(2);
        Picture picture;
        Metadata metadata;
        std::string error;
        ASSERT_TRUE(DecodeImage(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &picture, &metadata,
                                nullptr, {}, &error))
            << error;
        EXPECT_EQ(picture.width(), 8);
        EXPECT_EQ(Bytes(metadata.icc), c.profile);
    }
}

// A profile that fits 255 segments is written and read back whole; one byte
// more and it is left out, with a note, rather than written as a file that
// readers (this one included) refuse.
TEST_F(Hostile, JpegKeepsOnlyAProfileItsSegmentsHold) {
    const Picture picture = ToPicture(Pattern(8, 8));
    for (const size_t size : {kJpegMaxIccBytes, kJpegMaxIccBytes + 1}) {
        SCOPED_TRACE(size);
        Metadata kept;
        kept.icc.resize(size);
        for (size_t i = 0; i < size; ++i) kept.icc[i] = static_cast<uint8_t>(i * 7 + i / 65519);
        const bool fits = size <= kJpegMaxIccBytes;
        EXPECT_EQ(LeftOutNote(&kept, Format::Jpeg, {}).empty(), fits);
        EXPECT_TRUE(LeftOutNote(&kept, Format::Png, {}).empty());
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(EncodeImage(picture, &kept, Format::Jpeg, {}, &bytes, &error)) << error;
        Picture back;
        Metadata read;
        ASSERT_TRUE(DecodeImage(bytes.data(), bytes.size(), &back, &read, nullptr, {}, &error)) << error;
        EXPECT_EQ(read.icc.size(), fits ? size : 0);
        EXPECT_TRUE(read.icc == (fits ? kept.icc : std::vector<uint8_t>{}));
    }
}

// EXIF whose offsets and counts point anywhere: read and rewritten without
// a byte outside it, the orientation 1 unless a valid one is there.
TEST_F(Hostile, MalformedExifIsLeftAlone) {
    auto little = [](uint32_t ifd, uint16_t count, const std::string &entries) {
        std::string s = "II*";
        s += '\0';
        Put32(s, ifd);
        Put16(s, count);
        return s + entries;
    };
    auto entry = [](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
        std::string e;
        Put16(e, tag), Put16(e, type), Put32(e, count), Put32(e, value);
        return e;
    };
    std::string big = "MM";
    big += '\0';
    big += '*';
    PutBe32(big, 8), PutBe16(big, 1), PutBe16(big, 0x0112), PutBe16(big, 3), PutBe32(big, 1), PutBe16(big, 6),
        PutBe16(big, 0), PutBe32(big, 0);
    struct Case {
        const char *name;
        std::string bytes;
        int orientation;
    } cases[] = {
        {"ifd past the end", little(0xFFFFFFF0u, 0, ""), 1},
        {"count past the end", little(8, 0xFFFF, entry(0x0112, 3, 1, 6)), 1},
        {"entry cut", little(8, 1, entry(0x0112, 3, 1, 6).substr(0, 10)), 1},
        {"orientation 9", little(8, 1, entry(0x0112, 3, 1, 9)), 1},
        {"orientation as text", little(8, 1, entry(0x0112, 2, 4, 0x36)), 1},
        {"orientation of two values", little(8, 1, entry(0x0112, 3, 2, 6)), 1},
        {"exif ifd past the end", little(8, 2, entry(0x0112, 3, 1, 8) + entry(0x8769, 4, 1, 0x7FFFFFFF)), 8},
        {"exif ifd is ifd0", little(8, 2, entry(0x0112, 3, 1, 3) + entry(0x8769, 4, 1, 8)), 3},
        {"big-endian", big, 6},
        {"not TIFF", "Exif\0\0MM", 1},
        {"empty", "", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> exif(c.bytes.begin(), c.bytes.end());
        NormaliseExif(&exif);
        EXPECT_EQ(ExifOrientation(exif), c.orientation);
        const size_t size = exif.size();
        UpdateExif(&exif, 1, 70000, 3);
        EXPECT_EQ(exif.size(), size);
        EXPECT_EQ(ExifOrientation(exif), 1);
    }
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PIXVANE_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PIXVANE_SANITIZED 1
#endif
#endif

TEST_F(Hostile, RunningOutOfMemoryIsReportedAsSuch) {
#if defined(PIXVANE_SANITIZED)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit";
#elif defined(PIXVANE_UNDER_QEMU_USER)
    GTEST_SKIP() << "qemu-user ignores RLIMIT_AS (the limit would bind the emulator itself)";
#else
    // A child process with 1 GB of address space: pictures of 1.6 GB in
    // each format, the pixel cap lifted, fail as "out of memory", not as a
    // corrupt file or a crash.
    const std::string cases[] = {PngWithHeader(20000, 20000, OneRow(20000)), JpegClaiming(20000, 20000),
                                 BmpHeaders(40, 20000, 20000, 32, 0, 54) + std::string(26, '\0'),
                                 GifScreen(20000, 20000, true), TiffClaiming(20000, 20000)};
    for (const std::string &bytes : cases) {
        // Long enough for its pixels (sparse), so that only memory is short.
        WriteFile(Path("big"), bytes);
        ASSERT_EQ(truncate(Path("big").c_str(), off_t{54} + off_t{20000} * 20000 * 4), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            const rlimit limit = {rlim_t{1} << 30, rlim_t{1} << 30};
            setrlimit(RLIMIT_AS, &limit);
            Picture picture;
            std::string error;
            ReadOptions uncapped;
            uncapped.max_pixels = 0;
            const bool ok = ReadImage(Path("big"), &picture, nullptr, nullptr, uncapped, &error);
            _exit(!ok && error == "out of memory" ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << bytes.substr(0, 4);
    }
#endif
}

}  // namespace
}  // namespace files
