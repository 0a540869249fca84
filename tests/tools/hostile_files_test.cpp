// Files made to hurt: sizes that do not fit, headers that lie about their
// length, chunks that claim gigabytes, JPEGs that rescan without end. Each is
// refused with a message, quickly, before anything is allocated for it.
#include "exif.h"
#include "image_files_support.h"

#include <zlib.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace files {
namespace {

class Hostile : public ImageFiles {};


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

// One row of a w-pixel RGBA picture, compressed, then the end: decoders
// that honour the header get as far as the second row.
std::string OneRow(uint32_t w) {
    const std::string row(1 + 4 * static_cast<size_t>(w), '\0');
    std::string packed(compressBound(static_cast<uLong>(row.size())), '\0');
    uLongf n = static_cast<uLongf>(packed.size());
    compress(reinterpret_cast<Bytef *>(&packed[0]), &n, reinterpret_cast<const Bytef *>(row.data()),
             static_cast<uLong>(row.size()));
    packed.resize(n);
    return PngChunk("IDAT", packed) + PngChunk("IEND", "");
}

std::string PngWithHeader(uint32_t w, uint32_t h, const std::string &more) {
    std::string ihdr;
    PutBe32(ihdr, w);
    PutBe32(ihdr, h);
    ihdr += std::string("\x08\x06\0\0\0", 5);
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

std::string WebpCanvas(uint32_t w, uint32_t h) {
    std::string vp8x;
    vp8x += '\0';
    vp8x += std::string(3, '\0');
    for (uint32_t v : {w - 1, h - 1})
        for (int i = 0; i < 3; ++i) vp8x += static_cast<char>((v >> (8 * i)) & 0xFF);
    std::string body = "WEBPVP8X";
    Put32(body, static_cast<uint32_t>(vp8x.size()));
    body += vp8x;
    std::string s = "RIFF";
    Put32(s, static_cast<uint32_t>(body.size()));
    return s + body;
}

// A TIFF directory alone: 8-bit RGB, one strip, no pixels.
std::string TiffClaiming(uint32_t w, uint32_t h) {
    struct Entry {
        uint16_t tag, type;
        uint32_t count, value;
    } entries[] = {{256, 4, 1, w}, {257, 4, 1, h}, {258, 3, 1, 8}, {259, 3, 1, 1}, {262, 3, 1, 2},
                   {273, 4, 1, 200}, {277, 3, 1, 3}, {278, 4, 1, h}, {279, 4, 1, 0xFFFFFFF0u}};
    std::string s = "II*";
    s += '\0';
    Put32(s, 8);
    Put16(s, sizeof entries / sizeof entries[0]);
    for (const Entry &e : entries) {
        Put16(s, e.tag), Put16(s, e.type), Put32(s, e.count);
        if (e.type == 3) Put16(s, e.value), Put16(s, 0);
        else Put32(s, e.value);
    }
    Put32(s, 0);
    s.resize(208, '\0');
    return s;
}

std::string GifScreen(uint16_t w, uint16_t h, bool with_image) {
    std::string s = "GIF89a";
    Put16(s, w), Put16(s, h);
    s += '\x80', s += '\0', s += '\0';  // a global table of 2 colours
    s += std::string("\0\0\0\xff\xff\xff", 6);
    if (with_image) {
        s += ',';
        Put16(s, 0), Put16(s, 0), Put16(s, w), Put16(s, h);
        s += '\0';
        s += '\x02';
        s += std::string("\x02\x4c\x01\0", 4);
    }
    return s + ";";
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
        for (bool from_file : {false, true}) {
            Picture picture;
            std::string error;
            const auto start = std::chrono::steady_clock::now();
            bool ok;
            if (from_file) {
                WriteFile(Path(c.name), c.bytes);
                ok = ReadImage(Path(c.name), &picture, nullptr, nullptr, {}, &error);
            } else {
                ok = DecodeImage(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(), &picture, nullptr,
                                 nullptr, {}, &error);
            }
            EXPECT_FALSE(ok);
            EXPECT_FALSE(picture);
            for (const auto &part : c.message) EXPECT_NE(error.find(part), std::string::npos) << error;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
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
    WriteFile(Path("sparse.bmp"), Encoded(Format::Bmp, 1, 1));
    ASSERT_EQ(truncate(Path("sparse.bmp").c_str(), off_t{2} << 30), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(ReadImage(Path("sparse.bmp"), &picture, nullptr, nullptr, {}, &error)) << error;
    EXPECT_EQ(picture.width(), 1);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    // The most pixels the library holds, in a tall PNG without its data: no
    // table of row pointers, only the picture, and then the data runs out.
    const std::string tall = PngWithHeader(1, kMaxPixels, OneRow(1));
    EXPECT_FALSE(DecodeImage(reinterpret_cast<const uint8_t *>(tall.data()), tall.size(), &picture, nullptr, nullptr,
                             {}, &error));
    EXPECT_NE(error.find("corrupt PNG"), std::string::npos) << error;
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
    // each format fail as "out of memory", not as a corrupt file or a crash.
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
            const bool ok = ReadImage(Path("big"), &picture, nullptr, nullptr, {}, &error);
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
