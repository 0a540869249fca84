// Image files: PNG and JPEG through libpng and libjpeg, BMP by our own
// reader and the library's SaveDIB.
//
// Transparency rule. The library's alpha blend weights the DESTINATION by the
// source's fourth byte (0 puts the source in, 255 keeps what is under it), so
// the fourth byte is transparency: fourth byte = 255 - alpha when a file is
// read, alpha = 255 - fourth byte when it is written. A picture without alpha
// gets fourth bytes of 0 (opaque), which is also what the library's new and
// filled images hold. PNG keeps the alpha (RGBA is written only when some
// pixel is not opaque); JPEG has none and drops it; BMP files are 32-bit with
// the fourth byte as it stands, so they round-trip exactly.
#pragma once

#include "picture.h"

#include <string>

enum class Format { Unknown, Png, Jpeg, Bmp };

const char *FormatName(Format format);
// The usual extension for a format, with its dot.
const char *FormatExtension(Format format);
// The format a file name's extension asks for (case-insensitive), or Unknown.
Format FormatFromName(const std::string &path);
// "png", "jpg"/"jpeg", "bmp" to a format, or Unknown.
Format FormatFromWord(const std::string &word);

struct WriteOptions {
    int jpeg_quality = 90;  // 1..100
};

// Reads a picture, whatever its extension, from its first bytes. On failure
// `error` says what is wrong with the file (without its name).
bool ReadImage(const std::string &path, Picture *out, Format *format, std::string *error);

// Writes `picture` to `path` in `format`, replacing what is there. The
// picture is not changed.
bool WriteImage(const Picture &picture, const std::string &path, Format format, const WriteOptions &options,
                std::string *error);

// Per-format readers and writers (png_io.cpp, jpeg_io.cpp, bmp_io.cpp).
bool ReadPng(const std::string &path, Picture *out, std::string *error);
bool ReadJpeg(const std::string &path, Picture *out, std::string *error);
bool ReadBmp(const std::string &path, Picture *out, std::string *error);
bool WritePng(const Picture &picture, const std::string &path, std::string *error);
bool WriteJpeg(const Picture &picture, const std::string &path, int quality, std::string *error);
bool WriteBmp(const Picture &picture, const std::string &path, std::string *error);

// "too large" text shared by the readers.
std::string TooLargeMessage(int64_t width, int64_t height);
