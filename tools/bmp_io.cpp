// BMP: our own reader for uncompressed 24- and 32-bit files, bottom-up and
// top-down; writing goes through the library's SaveDIB.
#include "image_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/stat.h>

namespace {

// Little-endian, whatever the machine: the bytes 28 00 00 00 give 40. The top byte is made
// unsigned before its shift, since 0x80 and above would not fit a signed int.
uint32_t U32(const uint8_t *p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }
uint16_t U16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool ReadWholeFile(const std::string &path, std::vector<uint8_t> *data, std::string *error) {
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) data->insert(data->end(), chunk, chunk + n);
    const bool failed = std::ferror(f) != 0;
    // Saved before fclose, which may change errno.
    const int saved = errno;
    std::fclose(f);
    if (failed) *error = std::string("cannot read: ") + std::strerror(saved);
    return !failed;
}

// Used for the error message alone. `bit fields` turns up there only for 24-bit files, as ReadBmp
// handles that value itself at 32 bits.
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
        default:
            return "unknown";
    }
}

}  // namespace

// Checks the headers from the outside in, and sets `*out` only when all rows are converted, so a
// failure leaves the caller's picture as it was.
bool ReadBmp(const std::string &path, Picture *out, std::string *error) {
    std::vector<uint8_t> file;
    if (!ReadWholeFile(path, &file, error)) return false;
    // The 14-byte file header and the smallest accepted info header, 40 bytes. Past this check the
    // fixed fields below can be read without further tests.
    if (file.size() < 14 + 40) {
        *error = "truncated BMP (the headers end early)";
        return false;
    }
    const uint8_t *h = file.data() + 14;
    const uint32_t offset = U32(file.data() + 10);
    const uint32_t header_size = U32(h);
    if (header_size < 40) {
        *error = "unsupported BMP header of " + std::to_string(header_size) + " bytes (OS/2 bitmap)";
        return false;
    }
    if (file.size() < 14 + static_cast<size_t>(header_size) && header_size <= 124) {
        *error = "truncated BMP (the headers end early)";
        return false;
    }
    const int64_t width = static_cast<int32_t>(U32(h + 4));
    // The sign carries the row order: 0xFFFFFDA8 is -600, a picture of 600 rows stored from the
    // top down.
    const int64_t raw_height = static_cast<int32_t>(U32(h + 8));
    const uint16_t planes = U16(h + 12);
    const uint16_t bits = U16(h + 14);
    const uint32_t compression = U32(h + 16);
    if (bits != 24 && bits != 32) {
        *error = "unsupported BMP bit depth " + std::to_string(bits) + " (24 and 32 bits are read)";
        return false;
    }
    // Bit fields are only the plain byte layout, with or without alpha.
    bool alpha_mask = false;
    if (compression == 3 && bits == 32) {
        // The masks start at byte 54 either way, inside a longer header or right behind one of 40
        // bytes. The size test comes first in the condition below, so they are not read from a
        // file that ends before them.
        const uint8_t *masks = header_size >= 52 ? h + 40 : file.data() + 14 + 40;
        if (file.size() < static_cast<size_t>(masks - file.data()) + 12 || U32(masks) != 0x00FF0000u ||
            U32(masks + 4) != 0x0000FF00u || U32(masks + 8) != 0x000000FFu) {
            *error = "unsupported BMP bit fields (only 8-bit blue, green, red layouts are read)";
            return false;
        }
        alpha_mask = header_size >= 56 && U32(masks + 12) == 0xFF000000u;
    } else if (compression != 0) {
        *error = std::string("unsupported BMP compression (") + CompressionName(compression) + ")";
        return false;
    }
    // INT32_MIN is refused because its positive counterpart does not fit an int32_t, the type
    // Picture::New is given.
    if (planes != 1 || width <= 0 || raw_height == 0 || raw_height == INT32_MIN) {
        *error = "corrupt BMP header (size " + std::to_string(width) + " x " + std::to_string(raw_height) + ", " +
                 std::to_string(planes) + " planes)";
        return false;
    }
    const bool top_down = raw_height < 0;
    const int64_t height = top_down ? -raw_height : raw_height;
    if (!SizeFitsLibrary(width, height)) {
        *error = TooLargeMessage(width, height);
        return false;
    }
    // Rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes, so (15 + 3) / 4
    // * 4 gives 16. Rows of 32 bits need no padding.
    const uint64_t stride =
        bits == 32 ? static_cast<uint64_t>(width) * 4 : (static_cast<uint64_t>(width) * 3 + 3) / 4 * 4;
    const uint64_t needed = stride * static_cast<uint64_t>(height);
    // The offset is compared with the file's size before the subtraction, which is unsigned and
    // would wrap to a huge number. The padding of the last row counts as needed too.
    if (offset < 14 + header_size || offset > file.size() || file.size() - offset < needed) {
        const uint64_t have = offset <= file.size() ? file.size() - offset : 0;
        *error =
            "truncated BMP (" + std::to_string(have) + " bytes of pixel data, " + std::to_string(needed) + " expected)";
        return false;
    }
    Picture picture = Picture::New(static_cast<int32_t>(width), static_cast<int32_t>(height));
    if (!picture) {
        *error = "out of memory";
        return false;
    }
    for (int32_t i = 0; i < picture.height(); ++i) {
        // A bottom-up file stores the picture's bottom row first, as we do.
        uint8_t *dst = top_down ? picture.TopRow(i) : picture.StoredRow(i);
        const uint8_t *src = file.data() + offset + stride * static_cast<uint64_t>(i);
        if (bits == 32) {
            // Copies a row in one go, which relies on the picture's stride being width * 4, like
            // the file's.
            std::memcpy(dst, src, picture.stride());
            // The picture holds the fourth byte the other way round, 0 for opaque: a file's 255
            // becomes 0, and 24-bit rows get 0 outright. Without an alpha mask the byte is kept as
            // read.
            if (alpha_mask)
                for (size_t x = 3; x < picture.stride(); x += 4) dst[x] = static_cast<uint8_t>(255 - dst[x]);
        } else {
            for (int32_t x = 0; x < picture.width(); ++x) {
                dst[x * 4] = src[x * 3];
                dst[x * 4 + 1] = src[x * 3 + 1];
                dst[x * 4 + 2] = src[x * 3 + 2];
                dst[x * 4 + 3] = 0;
            }
        }
    }
    *out = static_cast<Picture &&>(picture);
    return true;
}

bool WriteBmp(const Picture &picture, const std::string &path, std::string *error) {
    // SaveDIB writes stored row 0 as the file's top row and leaves the block's
    // rows reversed. Our row 0 is the bottom, so it gets a copy whose rows are
    // already reversed: the file shows the picture the right way up and the
    // caller's picture is never touched.
    Picture upside_down = Picture::New(picture.width(), picture.height());
    if (!upside_down) {
        *error = "out of memory";
        return false;
    }
    for (int32_t y = 0; y < picture.height(); ++y)
        std::memcpy(upside_down.StoredRow(y), picture.TopRow(y), picture.stride());
    // Cleared first, so that an errno left by an earlier call is not given as the reason. If it is
    // still 0 after a failure, the message names none.
    errno = 0;
    if (!SaveDIB(upside_down.get(), path.c_str())) {
        *error = std::string("cannot write") + (errno ? std::string(": ") + std::strerror(errno) : std::string());
        return false;
    }
    // SaveDIB reports only the closing of the file, not a short write (a full
    // disk): the length tells.
    struct stat written;
    // 54 bytes of headers, then the rows: a stride of 20 bytes and 2 rows make 94. The cast comes
    // before the product, so that a large picture is multiplied in off_t.
    const off_t expected = 54 + static_cast<off_t>(picture.stride()) * picture.height();
    if (stat(path.c_str(), &written) != 0 || written.st_size != expected) {
        *error = "cannot write: the file came out short (disk full?)";
        return false;
    }
    return true;
}
