// BMP: our own reader for what other programs write (OS/2 and Windows
// headers up to V5, 1-, 4-, 8-bit palettes, RLE4 and RLE8, 16- and 32-bit
// bit fields, 24 bits, either row order) and our own writer. Only what the
// headers say is read, after they have been checked.
#include "codecs.h"
#include "metadata.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace px::files { using namespace px::steps;

namespace {

constexpr uint32_t kMaxHeader = 1 << 16;  // larger headers are not BMP files

const char *CompressionName(uint32_t c) {
    switch (c) {
        case 1:
            return "RLE8";
        case 2:
            return "RLE4";
        case 3:
            return "bit fields";
        case 4:
            return "embedded JPEG";
        case 5:
            return "embedded PNG";
        case 6:
            return "alpha bit fields";
        case 103:
            return "OS/2 Huffman";
        case 104:
            return "OS/2 RLE24";
        default:
            return "unknown";
    }
}

// One colour channel held under a bit mask, scaled to 0..255.
struct Channel {
    uint32_t mask = 0;
    int shift = 0;
    uint64_t max = 0;
    bool Set(uint32_t m) {
        mask = m;
        if (!m) return true;
        shift = __builtin_ctz(m);
        const uint64_t bits = m >> shift;
        if (bits & (bits + 1)) return false;  // not contiguous
        max = bits;
        return true;
    }
    // In 64 bits: a field wider than 24 bits times 255 overflows 32.
    uint8_t Get(uint32_t v) const {
        if (!mask) return 0;
        return static_cast<uint8_t>((uint64_t{(v & mask) >> shift} * 255 + max / 2) / max);
    }
};

struct Bmp {
    int64_t width = 0, height = 0;
    bool top_down = false;
    uint32_t bits = 0, compression = 0, offset = 0, colours = 0;
    bool core = false;  // OS/2 1.x: 3-byte palette entries, 16-bit sizes
    Channel red, green, blue, alpha;
    uint8_t palette[256][4] = {};  // blue, green, red, 0
    uint32_t palette_size = 0;
};

bool ReadExactly(Input &in, void *buffer, size_t n, std::string *error, const char *what) {
    if (in.Read(buffer, n) == n) return true;
    *error = in.failed() ? in.ReadError() : std::string("truncated BMP (") + what + ")";
    return false;
}

bool ReadHeaders(Input &in, Bmp *b, Metadata *m, std::string *error) {
    uint8_t file[18];
    if (!ReadExactly(in, file, sizeof file, error, "the headers end early")) return false;
    b->offset = Le32(file + 10);
    const uint32_t size = Le32(file + 14);
    if (size != 12 && size != 16 && size < 40) {
        *error = "unsupported BMP header of " + std::to_string(size) + " bytes";
        return false;
    }
    if (size > kMaxHeader) {
        *error = "corrupt BMP header (it claims " + std::to_string(size) + " bytes)";
        return false;
    }
    std::vector<uint8_t> header(std::max<uint32_t>(size, 64), 0);
    std::memcpy(header.data(), file + 14, 4);
    if (!ReadExactly(in, header.data() + 4, size - 4, error, "the headers end early")) return false;
    const uint8_t *h = header.data();
    uint16_t planes;
    if (size == 12) {
        b->core = true;
        b->width = Le16(h + 4);
        b->height = Le16(h + 6);
        planes = Le16(h + 8);
        b->bits = Le16(h + 10);
    } else {
        b->width = static_cast<int32_t>(Le32(h + 4));
        const int64_t raw = static_cast<int32_t>(Le32(h + 8));
        b->top_down = raw < 0;
        b->height = raw < 0 ? -raw : raw;
        planes = Le16(h + 12);
        b->bits = Le16(h + 14);
        b->compression = size >= 20 ? Le32(h + 16) : 0;
        b->colours = size >= 36 ? Le32(h + 32) : 0;
        const auto x = static_cast<int32_t>(size >= 32 ? Le32(h + 24) : 0), y = static_cast<int32_t>(size >= 32 ? Le32(h + 28) : 0);
        if (x > 0 && y > 0) m->resolution = {Resolution::Unit::Metre, static_cast<double>(x), static_cast<double>(y)};
        // OS/2 2.x numbers its Huffman and RLE24 codes 3 and 4.
        if (size == 64 && b->compression >= 3) b->compression += 100;
    }
    if (planes != 1 || b->width <= 0 || b->height <= 0) {
        *error = "corrupt BMP header (size " + std::to_string(b->width) + " x " +
                 std::to_string(b->top_down ? -b->height : b->height) + ", " + std::to_string(planes) + " planes)";
        return false;
    }
    const uint32_t c = b->compression;
    const bool fields = c == 3 || c == 6;
    const bool depth_ok = b->bits == 1 || b->bits == 4 || b->bits == 8 || b->bits == 16 || b->bits == 24 ||
                          b->bits == 32;
    if (!depth_ok) {
        *error = "unsupported BMP bit depth " + std::to_string(b->bits);
        return false;
    }
    if (!(c == 0 || (c == 1 && b->bits == 8) || (c == 2 && b->bits == 4) ||
          (fields && (b->bits == 16 || b->bits == 32)))) {
        *error = std::string("unsupported BMP compression (") + CompressionName(c) + ") for " +
                 std::to_string(b->bits) + " bits";
        return false;
    }
    if ((c == 1 || c == 2) && b->top_down) {
        *error = "corrupt BMP (compressed rows cannot run top-down)";
        return false;
    }
    // Masks: in the header from 52 bytes on, else just behind it.
    uint32_t masks[4] = {0, 0, 0, 0};
    if (fields) {
        if (size >= 52) {
            for (int i = 0; i < 3; ++i) masks[i] = Le32(h + 40 + 4 * i);
            if (size >= 56) masks[3] = Le32(h + 52);
        } else {
            uint8_t extra[16];
            const size_t n = c == 6 ? 16 : 12;
            if (!ReadExactly(in, extra, n, error, "the bit masks are cut off")) return false;
            for (size_t i = 0; i < n / 4; ++i) masks[i] = Le32(extra + 4 * i);
        }
    } else if (b->bits == 16) {
        masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
    } else if (b->bits == 32) {
        // Programs that write BGRA put alpha in the fourth byte of plain
        // files too; FinishAlpha tells them from those that leave it 0.
        masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF, masks[3] = 0xFF000000;
    }
    if (b->bits == 16) masks[3] &= 0xFFFF;
    if (!b->red.Set(masks[0]) || !b->green.Set(masks[1]) || !b->blue.Set(masks[2]) || !b->alpha.Set(masks[3])) {
        *error = "unsupported BMP bit fields (a mask's bits are not contiguous)";
        return false;
    }
    if (b->bits <= 8) {
        const uint32_t most = 1u << b->bits;
        const uint32_t stated = b->colours == 0 || b->colours > most ? most : b->colours;
        const size_t entry = b->core ? 3 : 4;
        // The palette may be shorter than stated when the pixels start earlier.
        uint64_t room = stated * entry;
        const uint64_t here = in.position();
        if (b->offset >= here && b->offset - here < room) room = (b->offset - here) / entry * entry;
        b->palette_size = static_cast<uint32_t>(room / entry);
        uint8_t raw[256 * 4];
        if (!ReadExactly(in, raw, static_cast<size_t>(room), error, "the palette is cut off")) return false;
        m->grey = true;
        for (uint32_t i = 0; i < b->palette_size; ++i) {
            std::memcpy(b->palette[i], raw + i * entry, 3);
            b->palette[i][3] = 0;
            m->grey = m->grey && IsGreyPixel(b->palette[i]);
        }
        m->palette = true;
        m->bit_depth = static_cast<int>(b->bits);
    }
    // Pixels start at the stated offset; a zero offset means right here.
    const uint64_t here = in.position();
    if (b->offset == 0) b->offset = static_cast<uint32_t>(here);
    if (b->offset < here) {
        *error = "corrupt BMP (the pixel data would start inside the headers, at byte " + std::to_string(b->offset) +
                 ")";
        return false;
    }
    return true;
}

void PaletteRow(const Bmp &b, const uint8_t *src, uint8_t *dst, int32_t width) {
    const int per_byte = 8 / static_cast<int>(b.bits);
    const unsigned mask = (1u << b.bits) - 1;
    for (int32_t x = 0; x < width; ++x) {
        const int shift = 8 - static_cast<int>(b.bits) * (1 + x % per_byte);
        const unsigned index = (src[x / per_byte] >> shift) & mask;
        if (index < b.palette_size) std::memcpy(dst + x * 4, b.palette[index], 4);
        else std::memset(dst + x * 4, 0, 4);
    }
}

// Whether the file's pixels carry alpha (else they are opaque, and written
// so as they are read).
bool HasAlpha(const Bmp &b) { return (b.bits == 16 || b.bits == 32) && b.alpha.mask != 0; }

// Fills one picture row from one file row; alphas go to the fourth byte as
// the file has them (turned to transparency at the end), and pixels without
// alpha get 0, opaque.
void ConvertRow(const Bmp &b, const uint8_t *src, uint8_t *dst, int32_t width) {
    if (b.bits <= 8) return PaletteRow(b, src, dst, width);
    if (b.bits == 24) {
        for (int32_t x = 0; x < width; ++x, src += 3, dst += 4) {
            dst[0] = src[0], dst[1] = src[1], dst[2] = src[2], dst[3] = 0;
        }
        return;
    }
    if (b.bits == 32 && b.red.mask == 0x00FF0000u && b.green.mask == 0x0000FF00u && b.blue.mask == 0x000000FFu) {
        std::memcpy(dst, src, static_cast<size_t>(width) * 4);
        if (b.alpha.mask != 0xFF000000u)
            for (int32_t x = 0; x < width; ++x) dst[x * 4 + 3] = 0;
        return;
    }
    for (int32_t x = 0; x < width; ++x, dst += 4) {
        const uint32_t v = b.bits == 16 ? Le16(src + x * 2) : Le32(src + x * 4);
        dst[0] = b.blue.Get(v), dst[1] = b.green.Get(v), dst[2] = b.red.Get(v);
        dst[3] = b.alpha.mask ? b.alpha.Get(v) : 0;
    }
}

bool ReadRows(Input &in, const Bmp &b, Picture &p, std::string *error) {
    const uint64_t stride = (static_cast<uint64_t>(b.width) * b.bits + 31) / 32 * 4;
    std::vector<uint8_t> row(static_cast<size_t>(stride));
    for (int32_t i = 0; i < p.height(); ++i) {
        if (!ReadExactly(in, row.data(), row.size(), error, "the pixel data ends early")) return false;
        // A bottom-up file stores the picture's bottom row first, as we do.
        ConvertRow(b, row.data(), b.top_down ? p.TopRow(i) : p.StoredRow(i), p.width());
    }
    return true;
}

// RLE8 and RLE4: runs and literal spans of palette indices, bottom row first.
// Pixels that the data skips, or whose index is past the palette, are opaque
// black: the picture is cleared first (its block may hold another's pixels).
bool ReadRle(Input &in, const Bmp &b, Picture &p, std::string *error) {
    std::memset(p.bits(), 0, p.stride() * static_cast<size_t>(p.height()));
    uint8_t buffer[4096];
    size_t have = 0, used = 0;
    auto next = [&](uint8_t *out) {
        if (used == have) {
            have = in.Read(buffer, sizeof buffer);
            used = 0;
            if (have == 0) return false;
        }
        *out = buffer[used++];
        return true;
    };
    const bool four = b.compression == 2;
    auto put = [&](int64_t x, int64_t y, unsigned index) {
        if (x < 0 || x >= p.width() || y < 0 || y >= p.height()) return;
        uint8_t *d = p.StoredRow(static_cast<int32_t>(y)) + x * 4;
        if (index < b.palette_size) std::memcpy(d, b.palette[index], 4);
    };
    int64_t x = 0, y = 0;
    uint8_t count, value;
    while (y < p.height()) {
        if (!next(&count) || !next(&value)) {
            *error = in.failed() ? in.ReadError() : "truncated BMP (the RLE data ends early)";
            return false;
        }
        if (count > 0) {
            for (unsigned k = 0; k < count && x < p.width(); ++k, ++x)
                put(x, y, four ? (k % 2 ? value & 15 : value >> 4) : value);
            continue;
        }
        if (value == 0) {  // end of line
            x = 0, ++y;
        } else if (value == 1) {  // end of picture
            break;
        } else if (value == 2) {  // delta
            uint8_t dx, dy;
            if (!next(&dx) || !next(&dy)) {
                *error = "truncated BMP (the RLE data ends early)";
                return false;
            }
            x += dx, y += dy;
        } else {  // literal span, padded to 16 bits
            const unsigned n = value;
            const unsigned bytes = four ? (n + 1) / 2 : n;
            uint8_t v = 0;
            for (unsigned k = 0; k < bytes; ++k) {
                if (!next(&v)) {
                    *error = "truncated BMP (the RLE data ends early)";
                    return false;
                }
                if (four) {
                    put(x++, y, v >> 4);
                    if (2 * k + 1 < n) put(x++, y, v & 15);
                } else {
                    put(x++, y, v);
                }
            }
            if (bytes % 2 && !next(&v)) {
                *error = "truncated BMP (the RLE data ends early)";
                return false;
            }
        }
    }
    return true;
}

// The fourth bytes hold file alpha. Files whose alphas are all 0 or all 255
// show opaque everywhere (programs that write 32 bits mostly leave 0 there).
void FinishAlpha(Picture &p) {
    const uint8_t *s = p.bits();
    const size_t n = static_cast<size_t>(p.pixels());
    bool all_zero = true, all_full = true;
    for (size_t i = 0; i < n && (all_zero || all_full); ++i) {
        all_zero = all_zero && s[i * 4 + 3] == 0;
        all_full = all_full && s[i * 4 + 3] == 255;
    }
    if (all_zero || all_full)
        MakeOpaque(p);
    else
        InvertFourthBytes(p);
}

void Put16(std::vector<uint8_t> &s, uint32_t v) {
    s.push_back(static_cast<uint8_t>(v));
    s.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(std::vector<uint8_t> &s, uint32_t v) {
    Put16(s, v & 0xFFFF);
    Put16(s, v >> 16);
}

}  // namespace

bool DecodeBmp(Input &in, Decoded *d, bool header_only, std::string *error) {
    Bmp b;
    if (!ReadHeaders(in, &b, &d->metadata, error)) return false;
    d->width = b.width;
    d->height = b.height;
    if (!CheckSize(*d, b.width, b.height, error)) return false;
    if (header_only) return true;
    const bool rle = b.compression == 1 || b.compression == 2;
    const uint64_t stride = (static_cast<uint64_t>(b.width) * b.bits + 31) / 32 * 4;
    const uint64_t needed = rle ? 2 : stride * static_cast<uint64_t>(b.height);
    // A file too short for its pixels is refused before they are allocated.
    if (in.seekable() && (static_cast<uint64_t>(in.size()) < b.offset ||
                          static_cast<uint64_t>(in.size()) - b.offset < needed)) {
        const uint64_t have = static_cast<uint64_t>(in.size()) > b.offset ? in.size() - b.offset : 0;
        *error = "truncated BMP (" + std::to_string(have) + " bytes of pixel data, " + std::to_string(needed) +
                 (rle ? " at least" : "") + " expected)";
        return false;
    }
    if (!in.Skip(b.offset - in.position())) {
        *error = in.failed() ? in.ReadError() : "truncated BMP (the file ends before its pixel data)";
        return false;
    }
    if (!NewPicture(d, error)) return false;
    if (!(rle ? ReadRle(in, b, d->picture, error) : ReadRows(in, b, d->picture, error))) {
        d->picture.reset();
        return false;
    }
    if (!rle && HasAlpha(b))
        FinishAlpha(d->picture);
    else
        d->picture.set_flags({Greyness::Unknown, true});
    return true;
}

bool EncodeBmp(const EncodeJob &job, Sink &out, std::string *error) {
    // Opaque pictures: the library's own file layout (SaveDIB's: 40-byte
    // header, 32 bits, bottom-up, the fourth byte 0). Transparent ones: a V5
    // header with an alpha mask and alpha = 255 - fourth byte, so that other
    // programs show the transparency the right way round.
    const Picture &p = *job.picture;
    const uint32_t header = job.alpha ? 124 : 40;
    const uint64_t pixels = static_cast<uint64_t>(p.stride()) * p.height();
    std::vector<uint8_t> h;
    h.push_back('B');
    h.push_back('M');
    Put32(h, static_cast<uint32_t>(14 + header + pixels));
    Put32(h, 0);
    Put32(h, 14 + header);
    Put32(h, header);
    Put32(h, static_cast<uint32_t>(p.width()));
    Put32(h, static_cast<uint32_t>(p.height()));
    Put16(h, 1);
    Put16(h, 32);
    Put32(h, job.alpha ? 3 : 0);
    Put32(h, static_cast<uint32_t>(pixels));
    // The library's own files say 200 dpi when nothing else is known.
    uint32_t x = 7874, y = 7874;
    if (job.resolution) ResolutionIn(*job.resolution, Resolution::Unit::Metre, &x, &y);
    Put32(h, std::min<uint32_t>(x, 0x7FFFFFFF));
    Put32(h, std::min<uint32_t>(y, 0x7FFFFFFF));
    Put32(h, 0);
    Put32(h, 0);
    if (job.alpha) {
        for (uint32_t mask : {0x00FF0000u, 0x0000FF00u, 0x000000FFu, 0xFF000000u}) Put32(h, mask);
        Put32(h, 0x73524742);  // 'sRGB'
        h.resize(h.size() + 36 + 12, 0);  // end points and gamma, unused for sRGB
        Put32(h, 4);                       // LCS_GM_IMAGES
        Put32(h, 0);
        Put32(h, 0);
        Put32(h, 0);
    }
    if (!out.Write(h.data(), h.size())) {
        *error = out.Error();
        return false;
    }
    if (!job.alpha) {
        if (out.Write(p.bits(), static_cast<size_t>(pixels))) return true;
        *error = out.Error();
        return false;
    }
    std::vector<uint8_t> row(p.stride());
    for (int32_t y = 0; y < p.height(); ++y) {
        const uint8_t *s = p.StoredRow(y);
        for (size_t i = 0; i < row.size(); i += 4) {
            row[i] = s[i], row[i + 1] = s[i + 1], row[i + 2] = s[i + 2];
            row[i + 3] = static_cast<uint8_t>(255 - s[i + 3]);
        }
        if (!out.Write(row.data(), row.size())) {
            *error = out.Error();
            return false;
        }
    }
    return true;
}
}  // namespace px::files
