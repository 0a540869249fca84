/*
 * Builds pictures and file bytes for image tests and brings decoded pictures to one form, Rgba,
 * for comparison. Test pictures start in Pattern and reach a file through libjpeg, WritePam or the
 * library's own WriteImage; they come back through Decode or, as the reference, MagickDecode, and
 * Difference measures the gap. The Put functions append integers to a growing string, from which
 * the BMP, EXIF and PNG helpers are built. Decoders that fail record a test failure and return an
 * empty Rgba, so the calling test runs on.
 */
#include "image_files_support.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace files {

Rgba Pattern(int32_t width, int32_t height, bool transparent) {
    Rgba p = cli::Pattern(width, height);  // its size; the colours are replaced
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *q = p.at(x, y);
            // The divisor is at least 1, so a picture one pixel wide gives 0 and no division by
            // zero. Width 5 gives 0, 63, 127, 191, 255.
            q[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            q[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            // Fits a byte while x - y is between -257 and 255; past that the cast wraps round.
            q[2] = static_cast<uint8_t>(128 + (x - y) / 2);
            // The ramp follows pixel order through the whole picture: 4 x 4 pixels give 0, 17, 34
            // up to 255. Reaching every level takes at least 256 pixels.
            q[3] = transparent ? static_cast<uint8_t>((x + y * width) * 255 / std::max(1, width * height - 1)) : 255;
        }
    return p;
}

// Returns 34 bytes, 14 of file header and 20 of info header. The sizes are written as given,
// unchecked against each other, and the caller appends the rest.
std::string BmpStart(uint32_t file_size, uint32_t offset, uint32_t header_size, int32_t width, int32_t height,
                     uint16_t bits, uint32_t compression) {
    std::string s = "BM";
    Put32(s, file_size);
    Put32(s, 0);
    Put32(s, offset);
    Put32(s, header_size);
    Put32(s, static_cast<uint32_t>(width));
    // A negative height keeps its two's complement bits, which BMP reads as rows stored top down.
    Put32(s, static_cast<uint32_t>(height));
    Put16(s, 1);
    Put16(s, bits);
    Put32(s, compression);
    return s;
}

Rgba FromPicture(const Picture &picture) {
    Rgba r;
    r.width = picture.width();
    r.height = picture.height();
    r.px.resize(static_cast<size_t>(r.width) * r.height * 4);
    for (int32_t y = 0; y < r.height; ++y) {
        const uint8_t *s = picture.TopRow(y);
        for (int32_t x = 0; x < r.width; ++x, s += 4) {
            uint8_t *q = r.at(x, y);
            // Picture holds blue, green, red and inverted alpha, so opaque is 0 there: 10, 20, 30,
            // 0 becomes 30, 20, 10, 255. ToPicture applies the same swap, and a round trip changes
            // nothing.
            q[0] = s[2], q[1] = s[1], q[2] = s[0], q[3] = static_cast<uint8_t>(255 - s[3]);
        }
    }
    return r;
}

Picture ToPicture(const Rgba &rgba) {
    Picture p = Picture::New(rgba.width, rgba.height);
    for (int32_t y = 0; y < rgba.height; ++y) {
        uint8_t *d = p.TopRow(y);
        for (int32_t x = 0; x < rgba.width; ++x, d += 4) {
            const uint8_t *q = rgba.at(x, y);
            d[0] = q[2], d[1] = q[1], d[2] = q[0], d[3] = static_cast<uint8_t>(255 - q[3]);
        }
    }
    return p;
}

int Difference(const Rgba &a, const Rgba &b) {
    // Above the largest real difference, 255, so no sensible tolerance lets it pass.
    if (a.width != b.width || a.height != b.height || a.px.size() != b.px.size()) return 1000;
    int worst = 0;
    for (size_t i = 0; i < a.px.size(); i += 4) {
        const bool seen = a.px[i + 3] != 0 && b.px[i + 3] != 0;
        // Where either alpha is 0 the loop starts at channel 3: {10, 20, 30, 0} against {200, 0,
        // 0, 5} gives 5.
        for (size_t c = seen ? 0 : 3; c < 4; ++c) worst = std::max(worst, std::abs(a.px[i + c] - b.px[i + c]));
    }
    return worst;
}

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes) {
    cli::WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::string LibjpegFile(int width, int height, int components, J_COLOR_SPACE space, const uint8_t *rows,
                        const std::function<void(jpeg_compress_struct &)> &setup) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    // The standard handler ends the process on a fatal libjpeg error, so no error return is needed
    // below.
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer libjpeg allocates its own and may replace it as the file grows. The
    // pointer and size are final only after jpeg_finish_compress, and the buffer outlives the
    // destroy call, hence the free below.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = space;
    // Derives its defaults from in_color_space, so that must be set first; `setup` must follow, or
    // its changes would be overwritten.
    jpeg_set_defaults(&info);
    setup(info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows + info.next_scanline * static_cast<size_t>(width) * components);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::string out(reinterpret_cast<char *>(buffer), size);
    free(buffer);
    return out;
}

void WritePam(const std::string &path, const Rgba &rgba) {
    std::string s = "P7\nWIDTH " + std::to_string(rgba.width) + "\nHEIGHT " + std::to_string(rgba.height) +
                    "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
    s.append(rgba.px.begin(), rgba.px.end());
    WriteFile(path, s);
}

// The shell parses `args` as it stands, so callers quote their own paths.
bool Convert(const std::string &args) { return std::system(("convert " + args + " 2>/dev/null").c_str()) == 0; }

Rgba MagickDecode(const std::string &path, const std::string &options) {
    const std::string out = path + ".reference.pam";
    Rgba r;
    // A depth of 8 makes each sample one byte, which the size check and the copy below rely on.
    if (!Convert("'" + path + "[0]' " + options + " -colorspace sRGB -depth 8 'PAM:" + out + "'")) {
        ADD_FAILURE() << "ImageMagick cannot read " << path;
        return r;
    }
    const std::string bytes = ReadFile(out);
    std::remove(out.c_str());
    int depth = 0;
    const size_t end = bytes.find("ENDHDR\n");
    const size_t w = bytes.find("WIDTH "), h = bytes.find("HEIGHT "), d = bytes.find("DEPTH ");
    // A tag found after ENDHDR would be pixel data. A missing tag gives npos, which is also
    // greater than `end`.
    if (end == std::string::npos || w > end || h > end || d > end) {
        ADD_FAILURE() << "ImageMagick wrote no PAM for " << path;
        return r;
    }
    r.width = std::atoi(bytes.c_str() + w + 6);
    r.height = std::atoi(bytes.c_str() + h + 7);
    depth = std::atoi(bytes.c_str() + d + 6);
    const size_t n = static_cast<size_t>(r.width) * r.height;
    // The 7 is the length of "ENDHDR\n"; what follows must be exactly the samples, such as 120
    // bytes for 10 x 4 at depth 3.
    if (depth < 1 || depth > 4 || bytes.size() - (end + 7) != n * depth) {
        ADD_FAILURE() << "unexpected PAM from ImageMagick for " << path;
        return Rgba{};
    }
    r.px.resize(n * 4);
    const auto *s = reinterpret_cast<const uint8_t *>(bytes.data() + end + 7);
    for (size_t i = 0; i < n; ++i, s += depth) {
        // Depths 1 and 2 are grey, copied to all three colours, and 2 and 4 carry alpha last.
        const bool colour = depth >= 3;
        r.px[i * 4] = s[0];
        r.px[i * 4 + 1] = colour ? s[1] : s[0];
        r.px[i * 4 + 2] = colour ? s[2] : s[0];
        r.px[i * 4 + 3] = depth == 2 ? s[1] : depth == 4 ? s[3] : 255;
    }
    return r;
}

namespace {

// The exit status is dropped: a command that fails or cannot start shows only as missing text.
std::string Output(const std::string &command) {
    std::FILE *p = popen(command.c_str(), "r");
    std::string text;
    char buffer[256];
    size_t n;
    while (p && (n = std::fread(buffer, 1, sizeof buffer, p)) > 0) text.append(buffer, n);
    if (p) pclose(p);
    return text;
}

}  // namespace

std::string Identify(const std::string &path, const std::string &format) {
    return Output("identify -format '" + format + "' '" + path + "[0]' 2>/dev/null");
}

std::string ExifTool(const std::string &path, const std::string &tags) {
    // `tags` stays unquoted so that the shell splits it into separate options.
    return Output("exiftool -s -s -s -n " + tags + " '" + path + "' 2>/dev/null");
}

Rgba Decode(const std::string &path, Metadata *metadata, ReadOptions options) {
    Picture picture;
    std::string error;
    if (!ReadImage(path, &picture, metadata, nullptr, options, &error)) {
        ADD_FAILURE() << path << ": " << error;
        return Rgba{};
    }
    return FromPicture(picture);
}

std::vector<uint8_t> CameraExif(int orientation, uint32_t width, uint32_t height) {
    std::string s = "II*";
    // Appended apart because a literal converted to a string ends at its first NUL.
    s += '\0';
    Put32(s, 8);
    Put16(s, 2);  // IFD0: two entries
    // An entry is 12 bytes: tag, type, count and a four-byte value field. A 16-bit value takes the
    // first half, and the last Put16 pads the rest.
    Put16(s, 0x0112), Put16(s, 3), Put32(s, 1), Put16(s, static_cast<uint32_t>(orientation)), Put16(s, 0);
    // The EXIF IFD begins at 38: 8 of header, 2 of entry count, 24 of entries and 4 of link.
    Put16(s, 0x8769), Put16(s, 4), Put32(s, 1), Put32(s, 8 + 2 + 24 + 4);
    Put32(s, 0);  // no next IFD
    Put16(s, 2);  // EXIF IFD
    Put16(s, 0xA002), Put16(s, 3), Put32(s, 1), Put16(s, width), Put16(s, 0);
    Put16(s, 0xA003), Put16(s, 4), Put32(s, 1), Put32(s, height);
    Put32(s, 0);
    // IFD1: the thumbnail's, linked from IFD0.
    const auto ifd1 = static_cast<uint32_t>(s.size());
    // Overwrites the zero link at byte 34. IFD1 begins at 38 + 30 = 68, so the low byte is enough;
    // entries added above must keep that offset below 256 and move the 34.
    s[8 + 2 + 24] = static_cast<char>(ifd1);
    Put16(s, 1);
    Put16(s, 0x0100), Put16(s, 4), Put32(s, 1), Put32(s, width / 8);
    Put32(s, 0);
    return std::vector<uint8_t>(s.begin(), s.end());
}

bool WriteAsCameraStored(const Rgba &stored, int orientation, const std::string &path, Format format,
                         std::string *error, WriteOptions options) {
    Metadata camera;
    // The dimensions are those of the stored rows, not of the upright picture: 40 x 30 with
    // orientation 6 still records 40 x 30.
    camera.exif = CameraExif(orientation, static_cast<uint32_t>(stored.width), static_cast<uint32_t>(stored.height));
    camera.orientation = orientation;
    options.keep_orientation = true;
    return WriteImage(ToPicture(stored), &camera, path, format, options, error);
}

// Low byte first; bits above 16 are dropped, so 0x0112 becomes 12 01.
void Put16(std::string &s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void Put32(std::string &s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}
void PutBe16(std::string &s, uint32_t v) {
    s += static_cast<char>((v >> 8) & 0xFF);
    s += static_cast<char>(v & 0xFF);
}
void PutBe32(std::string &s, uint32_t v) {
    PutBe16(s, v >> 16);
    PutBe16(s, v & 0xFFFF);
}

std::string PngChunk(const std::string &type, const std::string &data) {
    std::string s;
    PutBe32(s, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    s += body;
    // The CRC covers type and data but not the length, while the length counts the data alone: an
    // empty chunk has length 0 and takes 12 bytes.
    PutBe32(s, static_cast<uint32_t>(
                   crc32(0, reinterpret_cast<const Bytef *>(body.data()), static_cast<uInt>(body.size()))));
    return s;
}

void ImageFiles::SetUp() {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pixvane-files-test.XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable copy ending in NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    ASSERT_NE(mkdtemp(name.data()), nullptr);
    dir_ = name.data();
}

void ImageFiles::TearDown() {
    // PIXVANE_KEEP_TEST_FILES=1 keeps the fixtures to look at.
    const char *keep = std::getenv("PIXVANE_KEEP_TEST_FILES");
    if (keep && *keep == '1') {
        std::printf("fixtures kept in %s\n", dir_.c_str());
        return;
    }
    std::error_code ignored;
    // With an error code the call reports failure without throwing, so leftover files do not fail
    // a test.
    std::filesystem::remove_all(dir_, ignored);
}

}  // namespace files
