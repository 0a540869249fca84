// Image files: PNG (libpng), JPEG (libjpeg), WebP (libwebp), TIFF (libtiff),
// GIF (giflib, with our own palette) and BMP (our own reader and writer).
//
// Transparency rule. The library's alpha blend weights the DESTINATION by the
// source's fourth byte (0 puts the source in, 255 keeps what is under it), so
// in memory the fourth byte is transparency: fourth byte = 255 - alpha when a
// file is read, alpha = 255 - fourth byte when it is written. A picture
// without alpha gets fourth bytes of 0 (opaque), which is also what the
// library's new and filled images hold. Files hold alpha as other programs
// read it: PNG, WebP, TIFF and BMP keep it (written only when some pixel is
// not opaque); GIF keeps one bit of it (quantize.h says where it falls);
// JPEG has none, and a transparent picture is laid on
// `WriteOptions::background` first. In 32-bit BMP files the fourth byte is
// alpha, except that a file whose fourth bytes are all 0 (or all 255) is
// opaque.
//
// Sixteen-bit samples (PNG, TIFF) become 8 bits rounded to nearest:
// v8 = (v16 * 255 + 32767) / 65535.
//
// Hostile files: every size a header gives is checked before anything is
// allocated for it (the pixel cap for the picture, caps on chunks, scans,
// decoding work, strips and decoder memory), only what the header says is read, and running out of
// memory is reported as "out of memory". No exception leaves these functions.
#pragma once

#include "picture.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace px::files { using namespace px::steps;

enum class Format { Unknown, Png, Jpeg, Bmp, Webp, Tiff, Gif };

const char *FormatName(Format format);
// The usual extension for a format, with its dot (".jpg", ".tif").
const char *FormatExtension(Format format);
// The format a file name's extension asks for (case-insensitive), or Unknown.
// Any of a format's names and extensions (formats.h) does, as for --format.
Format FormatFromName(const std::string &path);
// A format's name or extension without its dot ("jpg", "jpeg", "jpe"), in
// any case, to the format, or Unknown.
Format FormatFromWord(const std::string &word);
// What the first bytes of a file say (8 to 16 bytes are enough), or Unknown.
Format FormatFromBytes(const uint8_t *bytes, size_t size);
// False for Unknown: every format read is written too.
bool CanWrite(Format format);

// The largest width and height a format holds when writing (both 0 for one
// that cannot be written). The pixel cap (SizeFitsLibrary) applies
// as well.
struct SizeLimit {
    int64_t width = 0, height = 0;
};
SizeLimit MaxSize(Format format);

// "image too large, refused: W x H pixels is more than ..." for a header or a
// step's result that asks for more than the pixel cap `setting` allows (see
// EffectivePixelCap), naming the way to raise it unless it is already the
// library's own limit.
std::string TooLargeMessage(int64_t width, int64_t height, int64_t setting);

// Pixels per unit as a file gave them. A file that gives none, or only an
// aspect ratio without a unit, gives Unit::None (nothing is written then).
struct Resolution {
    enum class Unit { None, Inch, Centimetre, Metre };
    Unit unit = Unit::None;
    double x = 0, y = 0;
};

// What a file says about its picture besides the pixels.
struct Metadata {
    std::vector<uint8_t> icc;   // ICC profile, as stored
    std::vector<uint8_t> exif;  // EXIF as a TIFF structure ("II*\0..."/"MM\0*..."), no "Exif\0\0"
    std::vector<uint8_t> xmp;   // the XMP packet (XML), as stored
    std::vector<uint8_t> iptc;  // IPTC-IIM records (Photoshop's resource 0x0404, TIFF tag 33723)
    Resolution resolution;
    // What the reader dropped for its size (a blob over its cap), as words
    // for LeftOutNote: "the XMP of 20000000 bytes".
    std::vector<std::string> dropped;
    // The pixels are no longer those the EXIF thumbnail (IFD1) shows: the
    // steps changed them. Such a thumbnail is dropped when writing.
    bool changed = false;
    // The EXIF (or TIFF) orientation of the stored pixels, 1..8. After a read
    // with autorotate this is still what the file said; the pixels are upright.
    int orientation = 1;
    bool oriented = false;  // the read applied `orientation` to the pixels
    bool grey = false;      // every colour in the file was grey (grey formats, grey palettes)
    bool palette = false;   // the file held palette indices
    int bit_depth = 8;      // bits per sample in the file (1, 2, 4, 8, 16)
    // Shrink-on-load (ReadOptions::reduction): the decoder divided both
    // stored sides by this, rounding up; 1 for a full read. full_width x
    // full_height is the picture as a full read would have given it
    // (autorotate counted), whatever the reduction.
    int reduction = 1;
    int64_t full_width = 0, full_height = 0;
    // The read ran the first step on the rows as they were decoded
    // (ReadOptions::row_scale): the picture is that step's result.
    bool first_step_run = false;
};

// A first step run on a picture's rows as its decoder gives them
// (row_scale.h), on a thread of its own, with the rows' source: the step's
// result, or empty when it declined (before asking for a row) or failed.
using RowScaleRun = std::function<Picture(PixvaneRowSource source, void *context)>;

struct ReadOptions {
    // Turn the pixels upright by the EXIF orientation, as viewers show them.
    bool autorotate = true;
    // For a stream whose first bytes should not decide (standard input with
    // --format): the format to decode. Unknown: from the bytes.
    Format format = Format::Unknown;
    // The pixel cap, checked on the headers before anything is allocated and
    // on what a decoder will really allocate (a canvas widened by a frame's
    // offset): kDefaultMaxPixels unless the user says otherwise; 0 leaves
    // only the library's limit.
    int64_t max_pixels = kDefaultMaxPixels;
    // Shrink-on-load: given the picture's full width and height as it will
    // be shown (autorotate counted), the largest factor of kReductions by
    // which the decoder may divide both sides. Formats that cannot read
    // reduced read full size; Metadata::reduction says what was done. The
    // pixel cap applies to the reduced picture. Empty: always full size.
    std::function<int(int64_t width, int64_t height)> reduction;
    // Given what the decoder knows of the file (reduction, full size,
    // greyness) and the width x height it decodes, the first step as a
    // RowScaleRun, or an empty one: the picture is then read whole. Asked
    // by decoders of opaque pixels alone (JPEG), and only for pixels as
    // stored (no autorotate turn). Empty: always whole.
    std::function<RowScaleRun(const Metadata &so_far, int64_t width, int64_t height)> row_scale;
    // The threads one picture's decoding may share (a large baseline JPEG,
    // jpeg_bands.h): 0 as many as the library's thread count, 1 the
    // reader's alone (a batch already keeps every core busy with files).
    int decode_threads = 0;
};

// How a picture's colours are written: Auto as one grey channel when the
// picture is grey (PNG, JPEG, TIFF), Rgb always as three, Grey turned grey by
// luma first (transparency kept) and then written as Auto writes it.
enum class Colorspace { Auto, Rgb, Grey };

// The write defaults and the ranges --quality and --compression take.
constexpr int kDefaultQuality = 90, kMinQuality = 1, kMaxQuality = 100;
constexpr int kDefaultPngCompression = 6, kMinPngCompression = 0, kMaxPngCompression = 9;
constexpr uint32_t kDefaultBackground = 0xFFFFFF;

struct WriteOptions {
    int quality = kDefaultQuality;                 // JPEG and lossy WebP
    int png_compression = kDefaultPngCompression;  // zlib level for PNG (and TIFF deflate)
    bool progressive = false;     // JPEG
    bool lossless = false;        // WebP
    bool strip = false;           // write no metadata: ICC profile, EXIF, XMP, IPTC, resolution
    // JPEG chroma subsampling: 444, 422 or 420; 0 chooses by quality, 4:4:4
    // at kJpegFullChromaQuality or more and 4:2:0 below.
    int subsampling = 0;
    uint32_t background = kDefaultBackground;  // 0xRRGGBB under transparent pixels in JPEG
    Colorspace colorspace = Colorspace::Auto;
    // Pixels read without autorotate keep their EXIF (and TIFF) orientation
    // as it was. Otherwise, and always for pixels that were turned upright,
    // it is written as 1.
    bool keep_orientation = false;
};

// Reads a picture, whatever its name says, from its bytes. On failure `error`
// says what is wrong with the file (without its name). The input is opened
// once: a path, "-" for standard input, or an fd (read from its position, not
// closed). Regular files are read with positioned reads, only as far as the
// headers say; FIFOs, pipes and terminals once, front to back.
bool ReadImage(const std::string &path, Picture *out, Metadata *metadata, Format *format, const ReadOptions &options,
               std::string *error);
bool ReadImageFd(int fd, Picture *out, Metadata *metadata, Format *format, const ReadOptions &options,
                 std::string *error);
// The old form: autorotate, metadata dropped.
bool ReadImage(const std::string &path, Picture *out, Format *format, std::string *error);

// Width and height as they will be after reading (autorotate counted), from
// the headers alone: nothing is decoded and no pixel memory is taken. For
// regular files (not streams). Only the library's limit applies, not the cap.
bool PeekImageSize(const std::string &path, int64_t *width, int64_t *height, Format *format, std::string *error);

// Writes `picture` to `path` (created or truncated) or to `fd` (written from
// its position, not closed) in `format`. `metadata` (may be null) gives the
// ICC profile and EXIF to keep. Grey and alpha follow the picture's flags
// (see PictureFlags and Colorspace); the pixels are looked at only for what
// the flags do not know. The EXIF written has orientation 1 (unless
// keep_orientation) and its pixel dimensions set to the picture's. The
// picture is not changed.
bool WriteImage(const Picture &picture, const Metadata *metadata, const std::string &path, Format format,
                const WriteOptions &options, std::string *error);
bool WriteImageFd(const Picture &picture, const Metadata *metadata, int fd, Format format,
                  const WriteOptions &options, std::string *error);
// The old form, without metadata.
bool WriteImage(const Picture &picture, const std::string &path, Format format, const WriteOptions &options,
                std::string *error);

// The quality from which JPEGs keep full colour resolution by default.
constexpr int kJpegFullChromaQuality = 90;

// What writing `metadata` in `format` leaves out (a colour profile, EXIF,
// XMP or IPTC too large for a JPEG's segments, or a blob the reader dropped
// for its size), as a note for the user; "" when all of it is kept or
// --strip drops it anyway.
std::string LeftOutNote(const Metadata *metadata, Format format, const WriteOptions &options);

// Encodes to memory (the same bytes WriteImage writes).
bool EncodeImage(const Picture &picture, const Metadata *metadata, Format format, const WriteOptions &options,
                 std::vector<uint8_t> *bytes, std::string *error);
// Decodes from memory, as ReadImage does from a file.
bool DecodeImage(const uint8_t *bytes, size_t size, Picture *out, Metadata *metadata, Format *format,
                 const ReadOptions &options, std::string *error);
}  // namespace px::files
