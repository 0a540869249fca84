// TIFF through libtiff. Strips of 8- or 16-bit grey or RGB, with or without
// alpha, and of palette indices are read line by line exactly; every other
// layout (CMYK, YCbCr, tiles, separate planes, bilevel) through libtiff's
// RGBA reader.
// The TIFF's own orientation tag plays the part of EXIF's; the rest of the
// EXIF a picture brings is written as an EXIF IFD.
// Any error libtiff reports while the pixels are read refuses the picture:
// its readers would otherwise go on, repeating the last tile or leaving
// garbage where the data is missing or corrupt.
#include "codecs.h"
#include "exif.h"
#include "metadata.h"

#include <tiffio.h>

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <limits>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

namespace px::files { using namespace px::steps;

namespace {

// One allocation libtiff makes for a file (a strip, a tag's values) may be at
// most this large.
constexpr tmsize_t kMaxAllocation = tmsize_t{256} << 20;
constexpr uint64_t kMaxStreamBytes = uint64_t{2} << 30;

struct Reader {
    Input *in;
};

tmsize_t ReadProc(thandle_t h, void *buffer, tmsize_t n) {
    auto *r = static_cast<Reader *>(h);
    return static_cast<tmsize_t>(r->in->Read(buffer, static_cast<size_t>(n)));
}

tmsize_t NoWrite(thandle_t, void *, tmsize_t) { return 0; }

toff_t SeekProc(thandle_t h, toff_t offset, int whence) {
    auto *r = static_cast<Reader *>(h);
    const uint64_t size = static_cast<uint64_t>(r->in->size());
    const uint64_t base = whence == SEEK_CUR ? r->in->position() : whence == SEEK_END ? size : 0;
    const uint64_t to = base + offset;
    if (to > size || !r->in->Seek(to)) return static_cast<toff_t>(-1);
    return to;
}

int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t h) { return static_cast<toff_t>(static_cast<Reader *>(h)->in->size()); }
int NoMap(thandle_t, void **, toff_t *) { return 0; }
void NoUnmap(thandle_t, void *, toff_t) {}

struct Memory {
    std::vector<uint8_t> *data;
    uint64_t position = 0;
    bool failed = false;
};

tmsize_t MemRead(thandle_t h, void *buffer, tmsize_t n) {
    auto *m = static_cast<Memory *>(h);
    if (m->position >= m->data->size()) return 0;
    const size_t k = std::min<size_t>(static_cast<size_t>(n), m->data->size() - m->position);
    std::memcpy(buffer, m->data->data() + m->position, k);
    m->position += k;
    return static_cast<tmsize_t>(k);
}

tmsize_t MemWrite(thandle_t h, void *buffer, tmsize_t n) {
    auto *m = static_cast<Memory *>(h);
    try {
        if (m->data->size() < m->position + n) m->data->resize(m->position + n);
    } catch (const std::bad_alloc &) {
        m->failed = true;
        return 0;
    }
    std::memcpy(m->data->data() + m->position, buffer, static_cast<size_t>(n));
    m->position += n;
    return n;
}

toff_t MemSeek(thandle_t h, toff_t offset, int whence) {
    auto *m = static_cast<Memory *>(h);
    const uint64_t base = whence == SEEK_CUR ? m->position : whence == SEEK_END ? m->data->size() : 0;
    m->position = base + offset;
    return m->position;
}

toff_t MemSize(thandle_t h) { return static_cast<Memory *>(h)->data->size(); }

// A regular file being written: libtiff seeks back to fill in offsets.
struct File {
    int fd;
    int error_number = 0;
};

tmsize_t FileRead(thandle_t h, void *buffer, tmsize_t n) {
    const ssize_t r = read(static_cast<File *>(h)->fd, buffer, static_cast<size_t>(n));
    return r < 0 ? 0 : r;
}

tmsize_t FileWrite(thandle_t h, void *buffer, tmsize_t n) {
    auto *f = static_cast<File *>(h);
    auto *b = static_cast<const uint8_t *>(buffer);
    tmsize_t done = 0;
    while (done < n) {
        const ssize_t w = write(f->fd, b + done, static_cast<size_t>(n - done));
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
            f->error_number = w < 0 ? errno : ENOSPC;
            return -1;
        }
        done += w;
    }
    return done;
}

toff_t FileSeek(thandle_t h, toff_t offset, int whence) {
    const off_t at = lseek(static_cast<File *>(h)->fd, static_cast<off_t>(offset), whence);
    return at < 0 ? static_cast<toff_t>(-1) : static_cast<toff_t>(at);
}

toff_t FileSize(thandle_t h) {
    struct stat s;
    return fstat(static_cast<File *>(h)->fd, &s) == 0 ? static_cast<toff_t>(s.st_size) : 0;
}

struct Messages {
    std::string error;
    // A tag whose values lie past the end of the file: libtiff drops it
    // with a warning and reads on, and without its colour map a palette
    // picture would come out as an invented grey one.
    std::string cut_off;
};

int OnError(TIFF *, void *user, const char *module, const char *format, va_list args) {
    auto *m = static_cast<Messages *>(user);
    if (m->error.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, args);
        m->error = text;
        (void)module;
    }
    return 1;
}

int OnWarning(TIFF *, void *user, const char *, const char *format, va_list args) {
    auto *m = static_cast<Messages *>(user);
    char text[512];
    std::vsnprintf(text, sizeof text, format, args);
    if (m->cut_off.empty() && std::strncmp(text, "IO error during reading of", 26) == 0) m->cut_off = text;
    return 1;
}

struct Tiff {
    TIFF *t = nullptr;
    TIFFOpenOptions *options = nullptr;
    ~Tiff() {
        if (t) TIFFClose(t);
        if (options) TIFFOpenOptionsFree(options);
    }
};

TIFFOpenOptions *Options(Messages *messages) {
    TIFFOpenOptions *o = TIFFOpenOptionsAlloc();
    if (!o) return nullptr;
    TIFFOpenOptionsSetMaxSingleMemAlloc(o, kMaxAllocation);
    TIFFOpenOptionsSetErrorHandlerExtR(o, OnError, messages);
    TIFFOpenOptionsSetWarningHandlerExtR(o, OnWarning, messages);
    return o;
}

std::string Corrupt(const Messages &m) {
    if (m.error.find("emory") != std::string::npos && m.error.find("limit") == std::string::npos)
        return "out of memory";
    return "corrupt TIFF (" + (m.error.empty() ? std::string("unreadable") : m.error) + ")";
}

// The file's alpha, straight: premultiplied samples are divided back.
uint8_t Straight(unsigned c, unsigned a) {
    if (a == 0) return 0;
    const unsigned v = (c * 255 + a / 2) / a;
    return static_cast<uint8_t>(v > 255 ? 255 : v);
}

// Each reader ORs the fourth bytes it writes into `seen` (0: opaque).
bool ReadLines(TIFF *t, Picture &p, uint16_t bps, uint16_t spp, bool colour, bool alpha, bool premultiplied,
               uint8_t *seen, Messages *messages, std::string *error) {
    const tmsize_t line = TIFFScanlineSize(t);
    const uint64_t expected = static_cast<uint64_t>(p.width()) * spp * (bps / 8);
    if (line <= 0 || static_cast<uint64_t>(line) < expected) {
        *error = Corrupt(*messages);
        return false;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(line));
    for (int32_t y = 0; y < p.height(); ++y) {
        if (TIFFReadScanline(t, buffer.data(), static_cast<uint32_t>(y), 0) < 0 || !messages->error.empty()) {
            *error = Corrupt(*messages);
            return false;
        }
        uint8_t *d = p.TopRow(y);
        for (int32_t x = 0; x < p.width(); ++x, d += 4) {
            unsigned s[4];
            for (uint16_t c = 0; c < spp && c < 4; ++c) {
                const size_t at = (static_cast<size_t>(x) * spp + c) * (bps / 8);
                if (bps == 16) {
                    uint16_t v;
                    std::memcpy(&v, buffer.data() + at, 2);  // libtiff gives host order
                    s[c] = (v * 255u + 32767u) / 65535u;
                } else {
                    s[c] = buffer[at];
                }
            }
            const unsigned a = alpha ? s[colour ? 3 : 1] : 255;
            const unsigned r = s[0], g = colour ? s[1] : s[0], b = colour ? s[2] : s[0];
            d[0] = premultiplied ? Straight(b, a) : static_cast<uint8_t>(b);
            d[1] = premultiplied ? Straight(g, a) : static_cast<uint8_t>(g);
            d[2] = premultiplied ? Straight(r, a) : static_cast<uint8_t>(r);
            *seen |= d[3] = static_cast<uint8_t>(255 - a);
        }
    }
    return true;
}

// Palette strips: the 16-bit colour map rounded as other samples are (some
// old writers put 8-bit values in it; then they are taken as they are).
bool ReadPaletteLines(TIFF *t, Picture &p, uint16_t bps, Messages *messages, std::string *error) {
    uint16_t *map[3] = {nullptr, nullptr, nullptr};
    if (TIFFGetField(t, TIFFTAG_COLORMAP, &map[0], &map[1], &map[2]) != 1) {
        *error = "corrupt TIFF (a palette picture without a colour map)";
        return false;
    }
    const uint32_t entries = 1u << bps;
    bool eight_bit = true;
    for (int c = 0; c < 3; ++c)
        for (uint32_t i = 0; i < entries; ++i) eight_bit = eight_bit && map[c][i] < 256;
    std::vector<uint8_t> colours(static_cast<size_t>(entries) * 4);
    for (uint32_t i = 0; i < entries; ++i)
        for (int c = 0; c < 3; ++c) {
            const unsigned v = map[2 - c][i];  // blue, green, red
            colours[i * 4 + c] = static_cast<uint8_t>(eight_bit ? v : (v * 255 + 32767) / 65535);
        }
    const tmsize_t line = TIFFScanlineSize(t);
    if (line <= 0 || static_cast<uint64_t>(line) * 8 < static_cast<uint64_t>(p.width()) * bps) {
        *error = Corrupt(*messages);
        return false;
    }
    std::vector<uint8_t> buffer(static_cast<size_t>(line));
    const int per_byte = 8 / bps;
    for (int32_t y = 0; y < p.height(); ++y) {
        if (TIFFReadScanline(t, buffer.data(), static_cast<uint32_t>(y), 0) < 0 || !messages->error.empty()) {
            *error = Corrupt(*messages);
            return false;
        }
        uint8_t *d = p.TopRow(y);
        for (int32_t x = 0; x < p.width(); ++x, d += 4) {
            const int shift = 8 - bps * (1 + x % per_byte);
            std::memcpy(d, &colours[((buffer[x / per_byte] >> shift) & (entries - 1)) * 4], 4);
        }
    }
    return true;
}

bool ReadRgba(TIFF *t, Picture &p, uint8_t *seen, Messages *messages, std::string *error) {
    char message[1024] = {};
    TIFFRGBAImage image;
    // Stopping at the first error: without it a missing tile is filled
    // with the one before and a zlib error is passed over.
    if (!TIFFRGBAImageOK(t, message) || !TIFFRGBAImageBegin(&image, t, 1, message)) {
        *error = std::string("unsupported TIFF layout (") + message + ")";
        return false;
    }
    // The orientation tag is ours to apply: take the rows as stored, bottom
    // row first as the picture holds them.
    image.req_orientation = ORIENTATION_BOTLEFT;
    image.orientation = ORIENTATION_TOPLEFT;
    // libtiff premultiplies unassociated alpha too.
    const bool premultiplied = image.alpha == EXTRASAMPLE_ASSOCALPHA || image.alpha == EXTRASAMPLE_UNASSALPHA;
    const int ok = TIFFRGBAImageGet(&image, reinterpret_cast<uint32_t *>(p.bits()), static_cast<uint32_t>(p.width()),
                                    static_cast<uint32_t>(p.height()));
    TIFFRGBAImageEnd(&image);
    if (!ok || !messages->error.empty()) {
        *error = Corrupt(*messages);
        return false;
    }
    // Red, green, blue, alpha (premultiplied when there is alpha) to ours.
    uint8_t *b = p.bits();
    const size_t n = static_cast<size_t>(p.pixels());
    for (size_t i = 0; i < n; ++i, b += 4) {
        const uint8_t r = b[0], g = b[1], bl = b[2], a = b[3];
        b[0] = premultiplied ? Straight(bl, a) : bl;
        b[1] = premultiplied ? Straight(g, a) : g;
        b[2] = premultiplied ? Straight(r, a) : r;
        *seen |= b[3] = static_cast<uint8_t>(255 - a);
    }
    return true;
}

template <typename T>
void Append(std::vector<uint8_t> *out, T v) {
    const size_t at = out->size();
    out->resize(at + sizeof v);
    std::memcpy(out->data() + at, &v, sizeof v);
}

// An integer value of type T, when it is one T can hold.
template <typename T>
bool AppendInteger(std::vector<uint8_t> *out, double v) {
    if (!(v >= static_cast<double>(std::numeric_limits<T>::min()) &&
          v <= static_cast<double>(std::numeric_limits<T>::max())))
        return false;
    Append(out, static_cast<T>(v));
    return true;
}

// `v` as libtiff takes a value of `type` whose size in memory is `size`
// (rationals go as float or double); false when it does not fit.
bool AppendAs(std::vector<uint8_t> *out, TIFFDataType type, int size, double v) {
    switch (type) {
        case TIFF_BYTE: case TIFF_UNDEFINED: return AppendInteger<uint8_t>(out, v);
        case TIFF_SBYTE: return AppendInteger<int8_t>(out, v);
        case TIFF_SHORT: return AppendInteger<uint16_t>(out, v);
        case TIFF_SSHORT: return AppendInteger<int16_t>(out, v);
        case TIFF_LONG: case TIFF_IFD: return AppendInteger<uint32_t>(out, v);
        case TIFF_SLONG: return AppendInteger<int32_t>(out, v);
        case TIFF_RATIONAL: case TIFF_SRATIONAL: case TIFF_FLOAT: case TIFF_DOUBLE:
            if (!std::isfinite(v) || (type == TIFF_RATIONAL && v < 0)) return false;
            if (size == 4) Append(out, static_cast<float>(v));
            else Append(out, v);
            return true;
        default:
            return false;
    }
}

// One EXIF field through libtiff's description of it; fields libtiff does
// not know, or whose values do not fit its type and count, are left out.
void SetExifField(TIFF *t, const ExifField &e) {
    const TIFFField *f = TIFFFindField(t, e.tag, TIFF_ANY);
    if (!f) return;
    const TIFFDataType type = TIFFFieldDataType(f);
    if (type == TIFF_ASCII) {
        if (!e.text.empty()) TIFFSetField(t, e.tag, e.text.c_str());
        return;
    }
    std::vector<uint8_t> values;
    for (double v : e.values)
        if (!AppendAs(&values, type, TIFFFieldSetGetSize(f), v)) return;
    const auto count = static_cast<uint32_t>(e.values.size());
    const int fixed = TIFFFieldWriteCount(f);
    if (TIFFFieldPassCount(f)) {
        if (count && (TIFFFieldSetGetCountSize(f) == 4 || count <= 65535)) TIFFSetField(t, e.tag, count, values.data());
    } else if (fixed > 1) {
        if (count == static_cast<uint32_t>(fixed)) TIFFSetField(t, e.tag, values.data());
    } else if (count == 1) {
        // One value, passed as C passes it to a function of variable arguments.
        const double v = e.values[0];
        if (type == TIFF_RATIONAL || type == TIFF_SRATIONAL || type == TIFF_FLOAT || type == TIFF_DOUBLE)
            TIFFSetField(t, e.tag, v);
        else if (type == TIFF_LONG || type == TIFF_IFD)
            TIFFSetField(t, e.tag, static_cast<uint32_t>(v));
        else
            TIFFSetField(t, e.tag, static_cast<int>(v));
    }
}

// The EXIF IFD, written before the picture's own IFD (which then points to
// it, and is written once as it would be without it).
bool WriteExifIfd(TIFF *t, const std::vector<ExifField> &fields, uint64_t *offset) {
    if (TIFFCreateEXIFDirectory(t) != 0) return false;
    for (const ExifField &f : fields) SetExifField(t, f);
    const bool ok = TIFFWriteCustomDirectory(t, offset) == 1;
    TIFFFreeDirectory(t);
    TIFFCreateDirectory(t);
    return ok;
}

// Tag 33723 is counted in LONGs by older libtiffs and in bytes (UNDEFINED)
// by newer ones, whatever type the file gave it.
size_t IptcUnitBytes(TIFF *t) {
    const TIFFField *f = TIFFFieldWithTag(t, TIFFTAG_RICHTIFFIPTC);
    return f && TIFFFieldDataType(f) == TIFF_LONG ? 4 : 1;
}

// XMP, IPTC, the resolution and the EXIF IFD (read from the file itself:
// libtiff would give its fields one by one, in its own types).
void TakeMetadata(TIFF *t, Input &in, Metadata *m) {
    uint32_t size = 0;
    void *data = nullptr;
    if (TIFFGetField(t, TIFFTAG_XMLPACKET, &size, &data) == 1 && data)
        KeepCapped(m, "XMP", static_cast<uint8_t *>(data), size, kMaxXmpBytes, &m->xmp);
    const size_t unit_bytes = IptcUnitBytes(t);
    if (TIFFGetField(t, TIFFTAG_RICHTIFFIPTC, &size, &data) == 1 && data && size <= kMaxIptcBytes / unit_bytes)
        KeepCapped(m, "IPTC", static_cast<uint8_t *>(data), size_t{size} * unit_bytes, kMaxIptcBytes, &m->iptc);
    TrimIptcPadding(&m->iptc);
    float x = 0, y = 0;
    uint16_t unit = RESUNIT_INCH;
    TIFFGetFieldDefaulted(t, TIFFTAG_RESOLUTIONUNIT, &unit);
    if ((unit == RESUNIT_INCH || unit == RESUNIT_CENTIMETER) && TIFFGetField(t, TIFFTAG_XRESOLUTION, &x) == 1 &&
        TIFFGetField(t, TIFFTAG_YRESOLUTION, &y) == 1 && x > 0 && y > 0 && std::isfinite(x) && std::isfinite(y)) {
        m->resolution.unit = unit == RESUNIT_INCH ? Resolution::Unit::Inch : Resolution::Unit::Centimetre;
        m->resolution.x = x;
        m->resolution.y = y;
    }
    uint64_t exif = 0;
    uint8_t order = 0;
    if (!TIFFIsBigTIFF(t) && TIFFGetField(t, TIFFTAG_EXIFIFD, &exif) == 1 && exif && in.ReadAt(0, &order, 1) == 1) {
        const auto read_at = [&in](uint64_t offset, void *buffer, size_t n) { return in.ReadAt(offset, buffer, n); };
        m->exif = ExifFromTiffFile(read_at, static_cast<uint64_t>(in.size()), order == 'I', exif);
    }
}

}  // namespace

bool DecodeTiff(Input &in, Decoded *d, bool header_only, std::string *error) {
    // libtiff seeks about the file: a stream is read into memory first.
    std::vector<uint8_t> whole;
    Input memory;
    Input *source = &in;
    if (!in.seekable()) {
        if (!in.ReadRest(&whole, kMaxStreamBytes, error)) return false;
        memory.UseMemory(whole.data(), whole.size());
        source = &memory;
    }
    Reader reader{source};
    Messages messages;
    Tiff tiff;
    tiff.options = Options(&messages);
    if (!tiff.options) {
        *error = "out of memory";
        return false;
    }
    tiff.t = TIFFClientOpenExt("input", "rm", &reader, ReadProc, NoWrite, SeekProc, CloseProc, SizeProc, NoMap,
                               NoUnmap, tiff.options);
    if (!tiff.t) {
        *error = Corrupt(messages);
        return false;
    }
    if (!messages.cut_off.empty()) {
        *error = "truncated TIFF (" + messages.cut_off + ")";
        return false;
    }
    TIFF *t = tiff.t;
    uint32_t width = 0, height = 0;
    uint16_t bps = 1, spp = 1, photometric = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG, orientation = 1;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(t, TIFFTAG_BITSPERSAMPLE, &bps);
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetFieldDefaulted(t, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(t, TIFFTAG_ORIENTATION, &orientation);
    if (!TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISWHITE + 100;
    d->width = width;
    d->height = height;
    Metadata &m = d->metadata;
    m.bit_depth = bps;
    m.orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    m.grey = photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE;
    m.palette = photometric == PHOTOMETRIC_PALETTE;
    if (m.palette && bps <= 16) {
        uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
        m.grey = TIFFGetField(t, TIFFTAG_COLORMAP, &r, &g, &b) == 1;
        for (uint32_t i = 0; m.grey && i < (1u << bps); ++i) m.grey = r[i] == g[i] && g[i] == b[i];
    }
    uint32_t icc_size = 0;
    void *icc = nullptr;
    if (TIFFGetField(t, TIFFTAG_ICCPROFILE, &icc_size, &icc) == 1 && icc && icc_size)
        m.icc.assign(static_cast<uint8_t *>(icc), static_cast<uint8_t *>(icc) + icc_size);
    TakeMetadata(t, *source, &m);
    if (!CheckSize(*d, d->width, d->height, error)) return false;
    if (header_only) return true;
    uint16_t extra_count = 0;
    uint16_t *extra = nullptr;
    TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &extra_count, &extra);
    const bool colour = photometric == PHOTOMETRIC_RGB;
    const uint16_t base = colour ? 3 : 1;
    const bool alpha = extra_count >= 1 && spp == base + 1 &&
                       (extra[0] == EXTRASAMPLE_UNASSALPHA || extra[0] == EXTRASAMPLE_ASSOCALPHA);
    const bool direct = !TIFFIsTiled(t) && planar == PLANARCONFIG_CONTIG && (bps == 8 || bps == 16) &&
                        (colour || photometric == PHOTOMETRIC_MINISBLACK) &&
                        (spp == base || (alpha && spp == base + 1));
    const bool palette = !TIFFIsTiled(t) && photometric == PHOTOMETRIC_PALETTE && spp == 1 &&
                         (bps == 1 || bps == 2 || bps == 4 || bps == 8);
    if (!NewPicture(d, error)) return false;
    // What the directory's reading reported has been judged above; from
    // here on any error is the pixels'.
    messages.error.clear();
    // Palettes are written opaque; the others say what they wrote.
    uint8_t seen = 0;
    const bool ok = palette  ? ReadPaletteLines(t, d->picture, bps, &messages, error)
                    : direct ? ReadLines(t, d->picture, bps, spp, colour, alpha,
                                       alpha && extra[0] == EXTRASAMPLE_ASSOCALPHA, &seen, &messages, error)
                           : ReadRgba(t, d->picture, &seen, &messages, error);
    if (!ok) d->picture.reset();
    if (ok) d->picture.set_flags({Greyness::Unknown, seen == 0});
    return ok;
}

bool EncodeTiff(const EncodeJob &job, Sink &out, std::string *error) {
    const Picture &p = *job.picture;
    // Straight into a regular file; anything else (a pipe, memory) gets the
    // bytes when they are complete.
    std::vector<uint8_t> bytes;
    Memory memory{&bytes};
    File file{out.SeekableFd()};
    Messages messages;
    Tiff tiff;
    tiff.options = Options(&messages);
    if (tiff.options && file.fd >= 0)
        tiff.t = TIFFClientOpenExt("output", "w", &file, FileRead, FileWrite, FileSeek, CloseProc, FileSize, NoMap,
                                   NoUnmap, tiff.options);
    else if (tiff.options)
        tiff.t = TIFFClientOpenExt("output", "w", &memory, MemRead, MemWrite, MemSeek, CloseProc, MemSize, NoMap,
                                   NoUnmap, tiff.options);
    if (!tiff.t) {
        *error = "TIFF encoding failed (" + messages.error + ")";
        return false;
    }
    TIFF *t = tiff.t;
    uint64_t exif_ifd = 0;
    const std::vector<ExifField> exif = job.exif ? ExifIfdFields(*job.exif) : std::vector<ExifField>{};
    if (!exif.empty() && (!WriteExifIfd(t, exif, &exif_ifd) || !messages.error.empty())) {
        if (file.error_number) out.Failed(file.error_number);
        *error = file.error_number ? out.Error() : "TIFF encoding failed (" + messages.error + ")";
        return false;
    }
    const uint16_t spp = static_cast<uint16_t>((job.grey ? 1 : 3) + (job.alpha ? 1 : 0));
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(p.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(p.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, job.grey ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, job.options->png_compression < 1 ? 1 : job.options->png_compression);
    TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    if (job.alpha) {
        const uint16_t kind = EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
    if (job.orientation != 1) TIFFSetField(t, TIFFTAG_ORIENTATION, static_cast<uint16_t>(job.orientation));
    if (exif_ifd) TIFFSetField(t, TIFFTAG_EXIFIFD, exif_ifd);
    if (job.icc && !job.icc->empty() && job.icc->size() < 0xFFFFFFFFu)
        TIFFSetField(t, TIFFTAG_ICCPROFILE, static_cast<uint32_t>(job.icc->size()), job.icc->data());
    if (job.xmp && !job.xmp->empty() && job.xmp->size() <= kMaxXmpBytes)
        TIFFSetField(t, TIFFTAG_XMLPACKET, static_cast<uint32_t>(job.xmp->size()), job.xmp->data());
    std::vector<uint8_t> iptc;
    if (job.iptc && !job.iptc->empty() && job.iptc->size() <= kMaxIptcBytes) {
        // Whole LONGs, padded with zeros (which IPTC readers pass over).
        iptc = *job.iptc;
        iptc.resize((iptc.size() + 3) / 4 * 4);
        TIFFSetField(t, TIFFTAG_RICHTIFFIPTC, static_cast<uint32_t>(iptc.size() / IptcUnitBytes(t)), iptc.data());
    }
    double rx = 0, ry = 0;
    const Resolution *r = job.resolution;
    // TIFF holds fractions: a resolution per metre is written per cm, exactly.
    const Resolution::Unit unit = r && r->unit == Resolution::Unit::Inch ? Resolution::Unit::Inch : Resolution::Unit::Centimetre;
    if (r && ResolutionInExact(*r, unit, &rx, &ry)) {
        TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, unit == Resolution::Unit::Inch ? RESUNIT_INCH : RESUNIT_CENTIMETER);
        TIFFSetField(t, TIFFTAG_XRESOLUTION, rx);
        TIFFSetField(t, TIFFTAG_YRESOLUTION, ry);
    }
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> row(static_cast<size_t>(p.width()) * spp);
    for (int32_t y = 0; y < p.height(); ++y) {
        const uint8_t *s = p.TopRow(y);
        uint8_t *o = row.data();
        for (int32_t x = 0; x < p.width(); ++x, s += 4) {
            if (job.grey) {
                *o++ = s[0];
            } else {
                *o++ = s[2];
                *o++ = s[1];
                *o++ = s[0];
            }
            if (job.alpha) *o++ = static_cast<uint8_t>(255 - s[3]);
        }
        if (TIFFWriteScanline(t, row.data(), static_cast<uint32_t>(y), 0) < 0) break;
    }
    const bool flushed = messages.error.empty() && TIFFFlush(t) == 1;
    TIFFClose(t);
    tiff.t = nullptr;
    if (file.error_number) {
        out.Failed(file.error_number);
        *error = out.Error();
        return false;
    }
    if (!flushed || memory.failed) {
        *error = memory.failed ? "out of memory" : "TIFF encoding failed (" + messages.error + ")";
        return false;
    }
    if (file.fd >= 0 || out.Write(bytes.data(), bytes.size())) return true;
    *error = out.Error();
    return false;
}
}  // namespace px::files
