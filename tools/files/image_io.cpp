/*
 * Moves pictures between files, descriptors or memory and Picture, by way of the format table,
 * which gives each format's magic test, decoder, encoder and limits. Reads that give pixels wrap
 * their source in an Input and meet in ReadPictureFrom, which picks the format, decodes into a
 * Decoded, settles flags and resolution and turns the picture upright. Writes wrap their target in
 * a Sink and meet in EncodeCatching, which has an EncodeJob built and encoded, then flushes. The
 * last part serves the codecs: Sink's buffering, size checks, picture allocation, reduced
 * decoding, and the fourth byte of a pixel, where 0 is opaque.
 */
#include "image_io.h"

#include "codecs.h"
#include "exif.h"
#include "formats.h"
#include "metadata.h"

#include <cctype>
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace px::files { using namespace px::steps;

namespace {

std::string Lower(std::string s) {
    // The cast to unsigned char matters: tolower is undefined for a negative char, which bytes of
    // UTF-8 can be.
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// A format absent from the table and one that has no decoder end in the same message, which lists
// what can be read.
bool Decode(Format format, Input &in, Decoded *d, bool header_only, std::string *error) {
    const FormatInfo *info = FindFormat(format);
    if (info && info->decode) return info->decode(in, d, header_only, error);
    *error = "not a picture file that can be read (" + ListOfFormats(FormatField::Name, "", IsRead) + ")";
    return false;
}

// Names formats recognised but not read, for the message.
std::string Unreadable(const uint8_t *b, size_t n) {
    // The first four bytes are a box size that varies, so the mark is looked for at offset 4.
    if (n >= 12 && std::memcmp(b + 4, "ftyp", 4) == 0) return "unsupported format HEIF/AVIF";
    if (n >= 2 && (std::memcmp(b, "BA", 2) == 0 || std::memcmp(b, "CI", 2) == 0 || std::memcmp(b, "IC", 2) == 0 ||
                   std::memcmp(b, "PT", 2) == 0))
        return "unsupported format OS/2 bitmap array or icon";
    return "not a " + ListOfFormats(FormatField::Name, "or", IsRead) + " file";
}

// Row y (from the top) of the upright picture, pixel x, comes from stored
// top-based pixel (sx, sy).
void Source(int orientation, int64_t w, int64_t h, int64_t x, int64_t y, int64_t *sx, int64_t *sy) {
    // `w` and `h` are the stored sides, not the upright ones. For a stored 4 x 3 picture with
    // orientation 6, upright (0, 0) comes from stored (0, 2), the bottom left corner, and upright
    // (1, 0) from (0, 1), the pixel above it.
    switch (orientation) {
        case 2: *sx = w - 1 - x; *sy = y; break;
        case 3: *sx = w - 1 - x; *sy = h - 1 - y; break;
        case 4: *sx = x; *sy = h - 1 - y; break;
        case 5: *sx = y; *sy = x; break;
        case 6: *sx = y; *sy = h - 1 - x; break;
        case 7: *sx = w - 1 - y; *sy = h - 1 - x; break;
        case 8: *sx = w - 1 - y; *sy = x; break;
        default: *sx = x; *sy = y; break;
    }
}

// EXIF orientations 5 to 8 turn the picture a quarter: width and height swap.
bool SwapsSides(int orientation) { return orientation >= 5 && orientation <= 8; }

// Replaces the picture with an upright copy and marks it as oriented. Both pictures are in memory
// until the copy is done.
bool Orient(Decoded *d, std::string *error) {
    const int o = d->metadata.orientation;
    // Orientation 1 and values outside the EXIF range leave the pixels as stored and `oriented`
    // unset, which the writing side relies on.
    if (o < 2 || o > 8) return true;
    const Picture &src = d->picture;
    Picture out = SwapsSides(o) ? Picture::NewToOverwrite(src.height(), src.width())
                                : Picture::NewToOverwrite(src.width(), src.height());
    if (!out) {
        *error = "out of memory";
        return false;
    }
    // The step between neighbours along a result row, in source pixels
    // (rows counted from the top, which lie at decreasing addresses).
    int64_t x0, y0, x1, y1;
    Source(o, src.width(), src.height(), 0, 0, &x0, &y0);
    Source(o, src.width(), src.height(), 1, 0, &x1, &y1);
    // The mapping is linear, so one step serves the whole picture. With 4 x 3 and orientation 6
    // the neighbours are (0, 2) and (0, 1), so the step is 0 - (1 - 2) * 4 = 4: one row up is four
    // pixels further on in memory. This counts on rows without padding between them.
    const ptrdiff_t step = static_cast<ptrdiff_t>((x1 - x0) - (y1 - y0) * src.width());
    for (int32_t y = 0; y < out.height(); ++y) {
        int64_t sx, sy;
        // Source is asked just for the first pixel of each row; the step finds the others.
        Source(o, src.width(), src.height(), 0, y, &sx, &sy);
        const uint32_t *s = reinterpret_cast<const uint32_t *>(src.TopRow(static_cast<int32_t>(sy))) + sx;
        uint32_t *row = reinterpret_cast<uint32_t *>(out.TopRow(y));
        for (int32_t x = 0; x < out.width(); ++x, s += step) row[x] = *s;
    }
    // Turning moves pixels without changing them, so the flags still hold. They are taken before
    // the move below, after which `src` names the new picture.
    out.set_flags(src.flags());
    d->picture = static_cast<Picture &&>(out);
    d->metadata.oriented = true;
    return true;
}

}  // namespace

// The common path of the reading functions. With `frames` given the result goes there, a still as
// one frame of 0 ms, and `out` is not touched; otherwise `out` is set, and only on success.
// `metadata` and `format` may be null. Standard exceptions thrown while decoding become messages
// here.
bool ReadPictureFrom(Input &in, Picture *out, Animation *frames, Metadata *metadata, Format *format,
                     const ReadOptions &options, std::string *error) {
    uint8_t head[kMagicBytes];
    const size_t n = in.Peek(head, sizeof head);
    // Asked before the test for no bytes, so that a read error is not reported as an empty file.
    if (in.failed()) {
        *error = in.ReadError();
        return false;
    }
    if (n == 0) {
        *error = "empty file";
        return false;
    }
    const Format sniffed = FormatFromBytes(head, n);
    // A format named by the caller wins over the one the bytes show, even when the two differ.
    const Format chosen = options.format != Format::Unknown ? options.format : sniffed;
    // Set before decoding, so the caller learns the format even when the decoder then fails.
    if (format) *format = chosen;
    if (chosen == Format::Unknown) {
        *error = Unreadable(head, n);
        return false;
    }
    try {
        Decoded d;
        d.max_pixels = options.max_pixels;
        d.frames = frames;
        d.options = &options;
        // Emptied first, because whether it holds frames after decoding tells an animation from a
        // still.
        if (frames) *frames = Animation{};
        if (!Decode(chosen, in, &d, false, error)) return false;
        // Zero means the decoder did not shrink the picture while reading; one that did has
        // recorded the full size through NoteReduction.
        if (d.metadata.full_width == 0) {
            d.metadata.full_width = d.width;
            d.metadata.full_height = d.height;
        }
        // Grey formats and grey palettes give grey pixels; any other file
        // came in colour. Opacity is the decoder's to say.
        // A first step run on the rows flagged its result by its rules.
        if (!d.metadata.first_step_run)
            d.picture.set_flags({d.metadata.grey ? Greyness::Grey : Greyness::Colour, d.picture.flags().opaque});
        // Formats without a field of their own (WebP) keep it in EXIF.
        if (d.metadata.resolution.unit == Resolution::Unit::None)
            ExifResolution(d.metadata.exif, &d.metadata.resolution);
        // The decoder delivered the frames itself, so there is no single picture to turn or to
        // append.
        if (frames && !frames->frames.empty()) {
            if (metadata) *metadata = static_cast<Metadata &&>(d.metadata);
            return true;
        }
        if (options.autorotate && !Orient(&d, error)) return false;
        // The full size was recorded as stored and must follow the turn: 4000 x 3000 with
        // orientation 6 becomes 3000 x 4000.
        if (d.metadata.oriented && SwapsSides(d.metadata.orientation))
            std::swap(d.metadata.full_width, d.metadata.full_height);
        if (frames) {
            frames->frames.push_back(static_cast<Picture &&>(d.picture));
            frames->durations_ms.push_back(0);
        } else {
            *out = static_cast<Picture &&>(d.picture);
        }
        if (metadata) *metadata = static_cast<Metadata &&>(d.metadata);
        return true;
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
    } catch (const std::exception &e) {
        *error = std::string("cannot decode: ") + e.what();
    }
    return false;
}

// Empty means that the size fits, a side equal to the limit included. A format not in the table
// also gives an empty string, and Encode reports that case itself.
std::string FormatSizeProblem(Format format, int64_t width, int64_t height) {
    const FormatInfo *info = FindFormat(format);
    if (!info || (width <= info->write_limit.width && height <= info->write_limit.height)) return "";
    return std::string(info->name) + " holds at most " + std::to_string(info->write_limit.width) + " x " +
           std::to_string(info->write_limit.height) + " pixels (the picture is " + std::to_string(width) + " x " +
           std::to_string(height) + ")";
}

namespace {

// What --colorspace grey writes: the library's grey by luma, transparency
// kept; `picture` itself when it is grey already. Empty when memory runs out.
const Picture &GreyForWriting(const Picture &picture, Picture *converted) {
    // The result refers either to `picture` or to `*converted`, so both must outlive its use.
    if (picture.IsGrey()) return picture;
    *converted = Picture(ConvertToGray(picture.get()));
    if (*converted) {
        CarryTransparency(picture, *converted);
        // Read back after the transparency is carried over, and changed in the grey field alone,
        // so what is known of opacity is kept.
        PictureFlags flags = converted->flags();
        flags.grey = Greyness::Grey;
        converted->set_flags(flags);
    }
    return *converted;
}

bool Encode(const Picture &original, const Metadata *metadata, Format format, const WriteOptions &options, Sink &out,
            std::string *error) {
    // Declared at this level because `picture`, and through it the job, may refer to it until the
    // encoder returns.
    Picture converted;
    const Picture &picture =
        original && options.colorspace == Colorspace::Grey ? GreyForWriting(original, &converted) : original;
    // A picture that came in but is empty now failed in the grey conversion; one that was empty
    // from the start gets the next message.
    if (original && !picture) {
        *error = "out of memory";
        return false;
    }
    if (!picture) {
        *error = "no picture to write";
        return false;
    }
    const FormatInfo *info = FindFormat(format);
    if (!info || !info->encode) {
        *error = info ? std::string(info->name) + " is read, not written"
                      : "no output format (use " + ListOfFormats(FormatField::Extension, "or", IsWritten) +
                            ", or --format)";
        return false;
    }
    if (const std::string problem = FormatSizeProblem(format, picture.width(), picture.height()); !problem.empty()) {
        *error = problem;
        return false;
    }
    // The job holds pointers to the options, the metadata and the locals here, so these must stay
    // alive and in place until the encoder returns.
    EncodeJob job;
    job.picture = &picture;
    job.options = &options;
    job.alpha = picture.HasTransparency();
    // Three things must agree: the format has a grey channel, the caller did not ask for RGB, and
    // the picture is grey. Otherwise grey pixels are written as colour.
    job.grey = info->grey_channel && options.colorspace != Colorspace::Rgb && picture.IsGrey();
    // A copy, since the caller's metadata is const and the tags are edited below. It stands
    // outside the block because the job points to it.
    std::vector<uint8_t> exif;
    if (metadata) {
        if (!options.strip) {
            // Each encoder is given only what its format holds.
            const unsigned holds = info->metadata;
            if (holds & kHoldsIcc) job.icc = &metadata->icc;
            if (holds & kHoldsXmp) job.xmp = &metadata->xmp;
            if (holds & kHoldsIptc) job.iptc = &metadata->iptc;
            if (holds & kHoldsResolution) job.resolution = &metadata->resolution;
            // For a format without EXIF this stays unfilled, and what the steps below make of it
            // is not handed to the encoder.
            if (holds & kHoldsExif) exif = metadata->exif;
            // A thumbnail shows the pixels as they were stored.
            if (metadata->changed || (metadata->oriented && metadata->orientation != 1)) DropExifThumbnail(&exif);
            // Pixels turned upright say 1; pixels kept as stored keep their tag.
            const bool as_stored = options.keep_orientation && !metadata->oriented;
            // Without EXIF there is no tag to keep, so a block is made to carry it: pixels stored
            // with orientation 6 and no EXIF would otherwise lose their turn.
            if (as_stored && exif.empty() && metadata->orientation != 1) exif = OrientationExif(metadata->orientation);
            // The size given is that of the picture being written, which may differ from the one
            // read. An orientation of 0 leaves the tag alone.
            UpdateExif(&exif, as_stored ? 0 : 1, static_cast<uint32_t>(picture.width()),
                       static_cast<uint32_t>(picture.height()));
            if (info->resolution_in_exif) SetExifResolution(&exif, metadata->resolution);
            if (holds & kHoldsExif) job.exif = &exif;
        }
        // Outside the test for `strip` on purpose of effect: pixels kept as stored still need
        // their orientation to show upright, even when all other metadata is left out.
        if (options.keep_orientation && !metadata->oriented) job.orientation = metadata->orientation;
    }
    return info->encode(job, out, error);
}

bool EncodeCatching(const Picture &picture, const Metadata *metadata, Format format, const WriteOptions &options,
                    Sink &out, std::string *error) {
    try {
        if (!Encode(picture, metadata, format, options, out, error)) return false;
        // The sink may still hold up to 64 KiB, so a full disk can show up here first; without
        // this call the end of the file would be missing.
        if (!out.Flush()) {
            *error = out.Error();
            return false;
        }
        return true;
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
    } catch (const std::exception &e) {
        *error = std::string("cannot encode: ") + e.what();
    }
    return false;
}

}  // namespace

const char *FormatName(Format format) {
    const FormatInfo *f = FindFormat(format);
    return f ? f->name : "unknown";
}

// The first extension in the table, with its leading dot; FormatFromWord skips that same dot when
// it compares.
const char *FormatExtension(Format format) {
    const FormatInfo *f = FindFormat(format);
    return f ? f->extensions[0] : "";
}

Format FormatFromWord(const std::string &word) {
    // Just the word is lowered, so the names and extensions in the table must be in lower case to
    // match.
    const std::string w = Lower(word);
    if (w.empty()) return Format::Unknown;
    // A format's names and extensions are all its words, wherever they are given.
    for (const auto &f : Formats()) {
        // Unused places in the table's lists are null and are passed over.
        for (const char *name : f.names)
            if (name && w == name) return f.format;
        for (const char *extension : f.extensions)
            if (extension && w == extension + 1) return f.format;
    }
    return Format::Unknown;
}

Format FormatFromName(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "shots.png/one" has no extension. A name
    // that ends in a dot gives an empty word, which is also Unknown.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return Format::Unknown;
    return FormatFromWord(path.substr(dot + 1));
}

Format FormatFromBytes(const uint8_t *b, size_t n) {
    // The first match in table order wins, so a loose magic test must come after stricter ones.
    // Each test gets `n` and must mind short input itself.
    for (const auto &f : Formats())
        if (f.magic(b, n)) return f.format;
    return Format::Unknown;
}

bool CanWrite(Format format) {
    const FormatInfo *f = FindFormat(format);
    return f && f->encode;
}

SizeLimit MaxSize(Format format) {
    const FormatInfo *f = FindFormat(format);
    // A format that is read but not written gives the default SizeLimit, as an unknown one does.
    return f && f->encode ? f->write_limit : SizeLimit{};
}

std::string TooLargeMessage(int64_t width, int64_t height, int64_t setting) {
    return "image too large, refused: " + PixelCapMessage(width, height, setting);
}

bool ReadImage(const std::string &path, Picture *out, Metadata *metadata, Format *format, const ReadOptions &options,
               std::string *error) {
    Input in;
    if (!in.Open(path, error)) return false;
    return ReadPictureFrom(in, out, nullptr, metadata, format, options, error);
}

bool ReadImageFd(int fd, Picture *out, Metadata *metadata, Format *format, const ReadOptions &options,
                 std::string *error) {
    Input in;
    in.UseFd(fd);
    return ReadPictureFrom(in, out, nullptr, metadata, format, options, error);
}

bool ReadImage(const std::string &path, Picture *out, Format *format, std::string *error) {
    return ReadImage(path, out, nullptr, format, ReadOptions{}, error);
}

bool DecodeImage(const uint8_t *bytes, size_t size, Picture *out, Metadata *metadata, Format *format,
                 const ReadOptions &options, std::string *error) {
    Input in;
    in.UseMemory(bytes, size);
    return ReadPictureFrom(in, out, nullptr, metadata, format, options, error);
}

bool PeekImageSize(const std::string &path, int64_t *width, int64_t *height, Format *format, std::string *error) {
    Input in;
    if (!in.Open(path, error)) return false;
    // Bytes taken from a pipe would be gone when the picture itself is read later.
    if (!in.seekable()) {
        *error = "not a regular file";
        return false;
    }
    uint8_t head[kMagicBytes];
    const size_t n = in.Peek(head, sizeof head);
    const Format found = FormatFromBytes(head, n);
    if (format) *format = found;
    if (found == Format::Unknown) {
        *error = n == 0 ? "empty file" : Unreadable(head, n);
        return false;
    }
    try {
        // Sizes only, for planning: no cap but the library's.
        Decoded d;
        d.max_pixels = 0;
        if (!Decode(found, in, &d, true, error)) return false;
        // The size is given upright, whatever a later read sets for `autorotate`.
        const bool turns = SwapsSides(d.metadata.orientation);
        *width = turns ? d.height : d.width;
        *height = turns ? d.width : d.height;
        return true;
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
    } catch (const std::exception &e) {
        *error = std::string("cannot decode: ") + e.what();
    }
    return false;
}

std::string LeftOutNote(const Metadata *metadata, Format format, const WriteOptions &options) {
    if (!metadata || options.strip) return "";
    std::string note;
    // The first item opens with "note: " and later ones follow after "; ", so an empty result
    // means nothing to tell.
    auto add = [&note](const std::string &what) { note += (note.empty() ? "note: " : "; ") + what; };
    for (const std::string &what : metadata->dropped) add(what + " is left out (too large)");
    auto left_out = [&add, format](const char *what, size_t size, size_t most) {
        // Only JPEG has these limits here, and a block of exactly the limit still fits.
        if (format != Format::Jpeg || size <= most) return;
        add(std::string(what) + " of " + std::to_string(size) + " bytes is left out (a JPEG holds at most " +
            std::to_string(most) + ")");
    };
    // These sizes are of the metadata as it was read, before Encode edits its copy of the EXIF.
    left_out("the colour profile", metadata->icc.size(), kJpegMaxIccBytes);
    left_out("the EXIF", metadata->exif.size(), kJpegMaxExifBytes);
    left_out("the XMP", metadata->xmp.size(), kJpegMaxXmpBytes);
    left_out("the IPTC", metadata->iptc.size(), kJpegMaxIptcBytes);
    return note;
}

bool EncodeImage(const Picture &picture, const Metadata *metadata, Format format, const WriteOptions &options,
                 std::vector<uint8_t> *bytes, std::string *error) {
    // Old contents go first. The encoder then appends straight to this vector, so after a failure
    // it may hold part of a file.
    bytes->clear();
    Sink sink(bytes);
    return EncodeCatching(picture, metadata, format, options, sink, error);
}

// The descriptor is left open for the caller to close, as WriteImage does.
bool WriteImageFd(const Picture &picture, const Metadata *metadata, int fd, Format format,
                  const WriteOptions &options, std::string *error) {
    Sink sink(fd);
    return EncodeCatching(picture, metadata, format, options, sink, error);
}

bool WriteImage(const Picture &picture, const Metadata *metadata, const std::string &path, Format format,
                const WriteOptions &options, std::string *error) {
    // An existing file is emptied here, before encoding starts, and a later failure does not
    // remove it.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = std::string("cannot create: ") + std::strerror(errno);
        return false;
    }
    bool ok = WriteImageFd(picture, metadata, fd, format, options, error);
    // Closing can bring up a delayed write error. It is called whatever `ok` says, but an earlier
    // error keeps its message.
    if (close(fd) != 0 && ok) {
        *error = std::string("cannot write: ") + std::strerror(errno);
        ok = false;
    }
    return ok;
}

bool WriteImage(const Picture &picture, const std::string &path, Format format, const WriteOptions &options,
                std::string *error) {
    return WriteImage(picture, nullptr, path, format, options, error);
}

// Shared by the codecs.

bool Sink::WriteFd(const uint8_t *b, size_t n) {
    while (n > 0) {
        // One call may take fewer bytes than asked, so the loop goes on from where it stopped; an
        // interrupted call is simply repeated.
        const ssize_t w = write(fd_, b, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            failed_ = true;
            // A write that takes nothing without an error sets no errno, so a full disk is
            // reported.
            errno_ = w < 0 ? errno : ENOSPC;
            return false;
        }
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

bool Sink::Write(const void *bytes, size_t n) {
    constexpr size_t kBuffer = size_t{1} << 16;
    if (failed_) return false;
    const auto *b = static_cast<const uint8_t *>(bytes);
    // Flushing before the buffer would overflow keeps the bytes in order: with 65000 held, 1000
    // more would make 66000, over 65536, so the 65000 go out first. A block of 64 KiB or more
    // always finds the buffer empty by the next line and may be written directly.
    if (!memory_ && buffer_.size() + n > kBuffer && !Flush()) return false;
    if (!memory_ && n >= kBuffer) return WriteFd(b, n);
    // Encoders call this from C libraries' frames: no exception may leave.
    try {
        std::vector<uint8_t> &to = memory_ ? *memory_ : buffer_;
        to.insert(to.end(), b, b + n);
    } catch (const std::bad_alloc &) {
        // Failure sticks: later calls to Write and Flush return false at once, and Error reports
        // the first cause.
        failed_ = true;
        errno_ = ENOMEM;
        return false;
    }
    return true;
}

bool Sink::Flush() {
    if (failed_) return false;
    if (memory_ || buffer_.empty()) return true;
    const bool ok = WriteFd(buffer_.data(), buffer_.size());
    // Dropped after a failure too; since `failed_` is then set, nothing is tried again.
    buffer_.clear();
    return ok;
}

// Gives the descriptor to an encoder that must seek, or -1. Nothing may be waiting in the buffer,
// as such an encoder goes around it.
int Sink::SeekableFd() {
    struct stat s;
    if (memory_ || failed_ || !buffer_.empty() || fstat(fd_, &s) != 0 || !S_ISREG(s.st_mode)) return -1;
    // Offsets in the file must start at 0, which is not so for a descriptor handed over in the
    // middle of a file.
    return lseek(fd_, 0, SEEK_CUR) == 0 ? fd_ : -1;
}

std::string Sink::Error() const { return std::string("cannot write: ") + std::strerror(errno_ ? errno_ : EIO); }

bool CheckSize(const Decoded &d, int64_t width, int64_t height, std::string *error) {
    // The limits are tested in 64 bits, before NewPicture narrows the sides to 32. What follows
    // only chooses the message.
    if (SizeFitsLibrary(width, height, d.max_pixels)) return true;
    if (width <= 0 || height <= 0)
        *error = "corrupt header (size " + std::to_string(width) + " x " + std::to_string(height) + ")";
    else
        *error = TooLargeMessage(width, height, d.max_pixels);
    return false;
}

int DecodeThreads(const Decoded &d) {
    const int asked = d.options ? d.options->decode_threads : 0;
    // Zero or less leaves the number of threads to the library.
    return asked > 0 ? asked : static_cast<int>(PixvaneGetThreadCount());
}

int AllowedReduction(const Decoded &d, int64_t width, int64_t height) {
    if (!d.options || !d.options->reduction || width <= 0 || height <= 0) return 1;
    // The caller's function is asked about the sides as they will be seen, so the orientation must
    // be known before this call: 4000 x 3000 with orientation 6 is asked about as 3000 x 4000.
    const bool turns = d.options->autorotate && SwapsSides(d.metadata.orientation);
    const int asked = d.options->reduction(turns ? height : width, turns ? width : height);
    int factor = 1;
    // The last factor not above `asked` wins, so kReductions must be in rising order: asked for 3,
    // a list of 1, 2, 4 gives 2. With none that fits the factor stays 1.
    for (const int f : kReductions)
        if (f <= asked) factor = f;
    return factor;
}

RowScaleRun FirstStepOnRows(const Decoded &d, int64_t width, int64_t height) {
    if (!d.options || !d.options->row_scale || width <= 0 || height <= 0) return {};
    // Rows are scaled in the order they are stored, before any turn could be made, so a picture
    // that must be turned is read whole.
    if (d.options->autorotate && d.metadata.orientation != 1) return {};
    return d.options->row_scale(d.metadata, width, height);
}

// Null is no error: it tells the decoder to read the whole picture in the usual way.
std::unique_ptr<RowStream> StartRowScale(const Decoded &d, int64_t width, int64_t height) {
    RowScaleRun run = FirstStepOnRows(d, width, height);
    if (!run) return nullptr;
    try {
        auto stream = std::make_unique<RowStream>(std::move(run), static_cast<int32_t>(width),
                                                  static_cast<int32_t>(height));
        // A stream that was not taken up is dropped here, and the caller gets null.
        if (stream->Taken()) return stream;
    } catch (const std::system_error &) {
        // No thread to be had: the whole read works without one.
    }
    return nullptr;
}

void NoteReduction(Decoded *d, int factor) {
    d->metadata.reduction = factor;
    // The full size must be kept before the sides are overwritten. A second call would record the
    // reduced sides as the full ones.
    d->metadata.full_width = d->width;
    d->metadata.full_height = d->height;
    d->width = ReducedSide(d->width, factor);
    d->height = ReducedSide(d->height, factor);
}

bool NewPicture(Decoded *d, std::string *error) {
    if (!CheckSize(*d, d->width, d->height, error)) return false;
    // The pixels start out undefined, so a decoder must fill them all or clear them first, as the
    // GIF one does.
    d->picture = Picture::NewToOverwrite(static_cast<int32_t>(d->width), static_cast<int32_t>(d->height));
    if (d->picture) return true;
    *error = "out of memory";
    return false;
}

uint8_t InvertRowFourthBytes(uint8_t *row, int32_t width) {
    uint8_t seen = 0;
    // Turns alpha into the stored form, where 0 is opaque, and gathers the results: alphas 255,
    // 128, 255 become 0, 127, 0 and give 127. A result of 0 means the whole row is opaque.
    for (int32_t x = 0; x < width; ++x) seen |= row[x * 4 + 3] = static_cast<uint8_t>(255 - row[x * 4 + 3]);
    return seen;
}

void InvertFourthBytes(Picture &picture) {
    // Knowing opacity here, in the pass every pixel takes anyway, spares the
    // writer its own.
    uint8_t seen = 0;
    // The order of rows does not matter here, so they are taken as they lie in memory.
    for (int32_t y = 0; y < picture.height(); ++y) seen |= InvertRowFourthBytes(picture.StoredRow(y), picture.width());
    PictureFlags flags = picture.flags();
    flags.opaque = seen == 0;
    picture.set_flags(flags);
}

void ClearFourthBytes(uint8_t *pixels, size_t count) {
    // Whole pixels, masked: the compiler makes vector code of this, where a
    // store of every fourth byte stays a byte at a time.
    for (size_t i = 0; i < count; ++i) {
        uint32_t v;
        // Copying through memcpy avoids alignment and aliasing trouble. The mask clears the fourth
        // byte because that is the highest one on a little-endian machine.
        std::memcpy(&v, pixels + i * 4, 4);
        v &= 0x00FFFFFFu;
        std::memcpy(pixels + i * 4, &v, 4);
    }
}

void MakeOpaque(Picture &picture) {
    // Treats the picture as one run of pixels, which holds because the rows have no padding.
    ClearFourthBytes(picture.bits(), static_cast<size_t>(picture.pixels()));
    PictureFlags flags = picture.flags();
    flags.opaque = true;
    picture.set_flags(flags);
}
}  // namespace px::files
