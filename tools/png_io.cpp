// PNG through libpng. libpng reports errors by longjmp, so the decoding and
// encoding steps run in small functions that keep all their state in a
// struct owned by the caller: nothing with a destructor lives in a frame that
// a longjmp leaves.
#include "image_io.h"

#include <png.h>

#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Everything one read or write needs. libpng gets its address both as error pointer and as I/O
// pointer, so the callbacks can leave the cause of a failure here for ReadPng or WritePng to turn
// into a message after the longjmp.
struct PngState {
    std::FILE *file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string message;
    bool file_ended = false;
    bool write_failed = false;
    int write_errno = 0;
    Picture *picture = nullptr;
    const Picture *source = nullptr;
    std::vector<png_bytep> rows;
    std::vector<uint8_t> row_buffer;
    int64_t width = 0, height = 0;
    bool too_large = false;
};

// libpng requires that an error handler never returns. The text is copied before the jump, which
// lands in the setjmp of Decode or Encode.
void OnError(png_structp png, png_const_charp message) {
    auto *state = static_cast<PngState *>(png_get_error_ptr(png));
    state->message = message;
    std::longjmp(png_jmpbuf(png), 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep data, size_t length) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    if (std::fread(data, 1, length, state->file) != length) {
        state->file_ended = true;
        png_error(png, "the file ends early");
    }
}

void WriteBytes(png_structp png, png_bytep data, size_t length) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    if (std::fwrite(data, 1, length, state->file) != length) {
        state->write_failed = true;
        // Kept at once, because the clean-up that follows, fclose included, may change errno
        // before the message is made.
        state->write_errno = errno;
        png_error(png, "write failed");
    }
}

// Does nothing, as stdio writes its buffer out at fclose. It is still passed to libpng, which
// would otherwise install its default flush and take the I/O pointer for a FILE.
void Flush(png_structp) {}

bool Decode(PngState *s) {
    // A libpng error in any later step comes back here with a nonzero value, and the caller then
    // reads the reason from the state.
    if (setjmp(png_jmpbuf(s->png))) return false;
    png_set_read_fn(s->png, s, ReadBytes);
    // Our own size check below is the one that counts.
    png_set_user_limits(s->png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(s->png, s->info);
    s->width = png_get_image_width(s->png, s->info);
    s->height = png_get_image_height(s->png, s->info);
    // Checked on the header alone, before any pixel memory is asked for.
    if (!SizeFitsLibrary(s->width, s->height)) {
        s->too_large = true;
        return false;
    }
    const int colour = png_get_color_type(s->png, s->info);
    png_set_expand(s->png);  // palette and small greys to 8 bits, tRNS to alpha
    png_set_scale_16(s->png);
    if (colour == PNG_COLOR_TYPE_GRAY || colour == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(s->png);
    png_set_bgr(s->png);
    // Pictures with neither an alpha channel nor tRNS get a fourth byte of 0xFF, fully opaque, so
    // that every source ends up as four bytes a pixel. ReadPng later turns that 255 into a
    // transparency of 0.
    if (!(colour & PNG_COLOR_MASK_ALPHA) && !png_get_valid(s->png, s->info, PNG_INFO_tRNS))
        png_set_add_alpha(s->png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(s->png);
    // Makes the info struct describe the rows after the conversions above; without it the row size
    // tested next would be that of the file.
    png_read_update_info(s->png, s->info);
    // libpng fills each row with this many bytes, so a width of 100 must give exactly 400 or the
    // rows would not match the picture's memory.
    if (png_get_rowbytes(s->png, s->info) != static_cast<size_t>(s->width) * 4)
        png_error(s->png, "unexpected pixel layout after conversion");
    *s->picture = Picture::New(static_cast<int32_t>(s->width), static_cast<int32_t>(s->height));
    if (!*s->picture) png_error(s->png, "out of memory");
    s->rows.resize(static_cast<size_t>(s->height));
    // Pointers in top-down order, as PNG delivers its rows, whichever way the picture stores them.
    for (int32_t y = 0; y < s->picture->height(); ++y) s->rows[y] = s->picture->TopRow(y);
    png_read_image(s->png, s->rows.data());
    // Reads on to the end chunk, so a file cut off after its pixels is refused too.
    png_read_end(s->png, nullptr);
    return true;
}

bool Encode(PngState *s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    const Picture &p = *s->source;
    // Alpha is written only when some pixel needs it; otherwise the file is plain RGB.
    const bool alpha = p.HasTransparency();
    png_set_write_fn(s->png, s, WriteBytes, Flush);
    png_set_IHDR(s->png, s->info, p.width(), p.height(), 8, alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(s->png, s->info);
    png_set_bgr(s->png);
    if (!alpha) png_set_filler(s->png, 0, PNG_FILLER_AFTER);  // drops the fourth byte
    s->row_buffer.resize(p.stride());
    for (int32_t y = 0; y < p.height(); ++y) {
        const uint8_t *row = p.TopRow(y);
        if (alpha) {
            std::memcpy(s->row_buffer.data(), row, p.stride());
            // The picture holds transparency, PNG holds opacity: a stored 0 becomes 255. This is
            // done in a copy of the row because the source picture must stay unchanged.
            for (size_t x = 3; x < p.stride(); x += 4) s->row_buffer[x] = static_cast<uint8_t>(255 - row[x]);
            png_write_row(s->png, s->row_buffer.data());
        } else {
            // libpng converts in a row buffer of its own and does not write through this pointer,
            // so casting the const away leaves the picture as it was.
            png_write_row(s->png, const_cast<png_bytep>(row));
        }
    }
    png_write_end(s->png, nullptr);
    return true;
}

}  // namespace

bool ReadPng(const std::string &path, Picture *out, std::string *error) {
    PngState s;
    s.file = std::fopen(path.c_str(), "rb");
    if (!s.file) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (s.png) s.info = png_create_info_struct(s.png);
    Picture picture;
    s.picture = &picture;
    // Tells a failed set-up, reported as out of memory, from a failed decode.
    const bool made = s.info != nullptr;
    const bool ok = made && Decode(&s);
    png_destroy_read_struct(s.png ? &s.png : nullptr, s.info ? &s.info : nullptr, nullptr);
    std::fclose(s.file);
    if (ok) {
        // Alpha to the library's transparency.
        uint8_t *b = picture.bits();
        const size_t n = static_cast<size_t>(picture.pixels());
        // An opaque pixel's alpha of 255 becomes 0. This runs only after a full decode, and `out`
        // is left untouched on failure.
        for (size_t i = 0; i < n; ++i) b[i * 4 + 3] = static_cast<uint8_t>(255 - b[i * 4 + 3]);
        *out = static_cast<Picture &&>(picture);
        return true;
    }
    // The order matters: an oversized picture leaves no libpng message, and an early end also sets
    // one, but gets its own wording.
    if (s.too_large)
        *error = TooLargeMessage(s.width, s.height);
    else if (s.file_ended)
        *error = "truncated PNG (the file ends early)";
    else if (!made)
        *error = "out of memory";
    else
        *error = "corrupt PNG (" + s.message + ")";
    return false;
}

bool WritePng(const Picture &picture, const std::string &path, std::string *error) {
    PngState s;
    s.file = std::fopen(path.c_str(), "wb");
    if (!s.file) {
        *error = std::string("cannot create: ") + std::strerror(errno);
        return false;
    }
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (s.png) s.info = png_create_info_struct(s.png);
    s.source = &picture;
    const bool made = s.info != nullptr;
    bool ok = made && Encode(&s);
    png_destroy_write_struct(s.png ? &s.png : nullptr, s.info ? &s.info : nullptr);
    // fclose writes out what stdio still buffers, so a full disk may show only here. An error
    // found earlier keeps its own errno. A failed write leaves the partial file at `path` for the
    // caller to remove.
    if (std::fclose(s.file) != 0 && ok) {
        s.write_failed = true;
        s.write_errno = errno;
        ok = false;
    }
    if (ok) return true;
    if (s.write_failed)
        *error = std::string("cannot write: ") + std::strerror(s.write_errno);
    else
        *error = "PNG encoding failed (" + (made ? s.message : std::string("out of memory")) + ")";
    return false;
}
