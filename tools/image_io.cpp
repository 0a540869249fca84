/*
 * Chooses the codec for an image file and hands the work to it. Reading goes by content: ReadImage
 * opens the file, looks at its first 16 bytes, closes it, and passes the path to the matching
 * reader, which opens it afresh. Writing goes by the Format the caller gives, which FormatFromName
 * or FormatFromWord can derive from a file name or a typed word. Nothing is kept between calls,
 * and failures come back as false with a text in `error`.
 */
#include "image_io.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

std::string Lower(std::string s) {
    // The cast matters: tolower is undefined for negative values, which bytes above 127 are where
    // char is signed.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// What the first bytes say, naming the formats we recognise but do not read.
Format Sniff(const unsigned char *b, size_t n, std::string *other) {
    // Length is tested first, so a short file never matches on bytes of the buffer that were not
    // filled.
    auto starts = [&](const char *magic, size_t len) { return n >= len && std::memcmp(b, magic, len) == 0; };
    if (starts("\x89PNG\r\n\x1a\n", 8)) return Format::Png;
    if (starts("\xff\xd8\xff", 3)) return Format::Jpeg;
    if (starts("BM", 2)) return Format::Bmp;
    if (starts("GIF8", 4))
        *other = "GIF";
    else if (starts("II*\0", 4) || starts("MM\0*", 4))
        *other = "TIFF";
    else if (n >= 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WEBP", 4) == 0)
        *other = "WebP";
    else if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0)
        *other = "HEIF/AVIF";
    else if (starts("BA", 2) || starts("CI", 2) || starts("IC", 2) || starts("PT", 2))
        *other = "OS/2 bitmap";
    // Also the result for a recognised but unread format; the caller tells the two apart by
    // whether `other` was set.
    return Format::Unknown;
}

}  // namespace

const char *FormatName(Format format) {
    switch (format) {
        case Format::Png:
            return "PNG";
        case Format::Jpeg:
            return "JPEG";
        case Format::Bmp:
            return "BMP";
        default:
            return "unknown";
    }
}

const char *FormatExtension(Format format) {
    switch (format) {
        case Format::Png:
            return ".png";
        case Format::Jpeg:
            return ".jpg";
        case Format::Bmp:
            return ".bmp";
        default:
            return "";
    }
}

Format FormatFromWord(const std::string &word) {
    // Lowered first, so "PNG" and "Jpg" match too.
    const std::string w = Lower(word);
    if (w == "png") return Format::Png;
    if (w == "jpg" || w == "jpeg" || w == "jpe") return Format::Jpeg;
    if (w == "bmp" || w == "dib") return Format::Bmp;
    return Format::Unknown;
}

Format FormatFromName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder: in "shots.old/photo" it is not an
    // extension, so the result is Unknown. "a/scan.PNG" passes "PNG" on, and a name ending in a
    // dot passes an empty word, which is Unknown as well.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::Unknown;
    return FormatFromWord(path.substr(dot + 1));
}

std::string TooLargeMessage(int64_t width, int64_t height) {
    return "image too large: " + std::to_string(width) + " x " + std::to_string(height) +
           " pixels (the library holds at most 536870900 pixels, 2 GB)";
}

bool ReadImage(const std::string &path, Picture *out, Format *format, std::string *error) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    unsigned char head[16];
    const size_t n = std::fread(head, 1, sizeof head, f);
    const bool read_failed = std::ferror(f) != 0;
    // Kept before fclose, which may change errno.
    const int read_errno = errno;
    std::fclose(f);
    if (read_failed) {
        *error = std::string("cannot read: ") + std::strerror(read_errno);
        return false;
    }
    // Comes after the read_failed test, because fread returns 0 for an error as well as for an
    // empty file.
    if (n == 0) {
        *error = "empty file";
        return false;
    }
    std::string other;
    const Format found = Sniff(head, n, &other);
    // `format` may be null. It is set before decoding, so the caller learns the format even when
    // the reader then fails.
    if (format) *format = found;
    switch (found) {
        case Format::Png:
            return ReadPng(path, out, error);
        case Format::Jpeg:
            return ReadJpeg(path, out, error);
        case Format::Bmp:
            return ReadBmp(path, out, error);
        default:
            break;
    }
    if (!other.empty())
        *error = "unsupported format " + other + " (PNG, JPEG and BMP are read)";
    else
        *error = "not a PNG, JPEG or BMP file";
    return false;
}

bool WriteImage(const Picture &picture, const std::string &path, Format format, const WriteOptions &options,
                std::string *error) {
    // The quality option reaches only the JPEG writer. Unknown matches no case and ends in the
    // error below, with no file touched.
    switch (format) {
        case Format::Png:
            return WritePng(picture, path, error);
        case Format::Jpeg:
            return WriteJpeg(picture, path, options.jpeg_quality, error);
        case Format::Bmp:
            return WriteBmp(picture, path, error);
        default:
            break;
    }
    *error = "no output format (use .png, .jpg or .bmp, or --format)";
    return false;
}
