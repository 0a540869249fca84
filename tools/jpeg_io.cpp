// JPEG through libjpeg(-turbo), which converts to and from the library's
// blue-green-red-x byte order itself. libjpeg reports errors by longjmp; as
// for PNG, the steps that can jump keep their state in the caller's struct.
// Warnings about damaged data are errors here: a truncated file would
// otherwise decode "successfully" with a grey lower part.
#include "image_io.h"

#include <jpeglib.h>
#include <jerror.h>

#include <csetjmp>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// `manager` must stay the first member: libjpeg hands back a pointer to it, which the handlers
// cast to the whole struct.
struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    bool file_ended = false;
};

// Never returns, as libjpeg requires of error_exit. The text is formatted before the jump, while
// the error's details are at hand, and lands in the struct where ReadJpeg and WriteJpeg find it.
void OnError(j_common_ptr info) {
    auto *e = reinterpret_cast<JpegError *>(info->err);
    (*info->err->format_message)(info, e->message);
    std::longjmp(e->jump, 1);
}

void OnMessage(j_common_ptr info, int level) {
    // Warnings have level -1 and go on to OnError; levels of 0 and above are dropped.
    if (level >= 0) return;  // trace messages
    auto *e = reinterpret_cast<JpegError *>(info->err);
    // Noted separately so that ReadJpeg can say the file is truncated instead of corrupt.
    if (info->err->msg_code == JWRN_JPEG_EOF) e->file_ended = true;
    OnError(info);
}

// Lives in ReadJpeg's frame, not in Decode's, so what was stored before a longjmp can be read
// after it. The picture is held there too, so the jump passes over no destructor.
struct DecodeState {
    jpeg_decompress_struct info;
    JpegError error;
    std::FILE *file = nullptr;
    Picture *picture = nullptr;
    int64_t width = 0, height = 0;
    bool too_large = false;
    J_COLOR_SPACE unsupported = JCS_UNKNOWN;
};

bool Decode(DecodeState *s) {
    // Returns 0 when set and non-zero when OnError jumps back. It stands before the create call
    // because that can already raise an error.
    if (setjmp(s->error.jump)) return false;
    jpeg_create_decompress(&s->info);
    jpeg_stdio_src(&s->info, s->file);
    jpeg_read_header(&s->info, TRUE);
    // Known once the header is read, so these files are refused before any pixel memory is taken.
    // libjpeg has raised no error here; `unsupported` alone carries the reason.
    if (s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK) {
        s->unsupported = s->info.jpeg_color_space;
        return false;
    }
    s->width = s->info.image_width;
    s->height = s->info.image_height;
    // Must precede the casts to int32_t and the allocation below.
    if (!SizeFitsLibrary(s->width, s->height)) {
        s->too_large = true;
        return false;
    }
    // Set between the two calls: reading the header fills in a default that this replaces, and
    // starting the decoder fixes the choice.
    s->info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&s->info);
    *s->picture = Picture::New(static_cast<int32_t>(s->width), static_cast<int32_t>(s->height));
    // Raised through libjpeg so that running out of memory ends in the same path and message as
    // its own errors.
    if (!*s->picture) ERREXIT(&s->info, JERR_OUT_OF_MEMORY);
    // jpeg_read_scanlines advances output_scanline, which serves as both loop counter and row
    // number from the top.
    while (s->info.output_scanline < s->info.output_height) {
        JSAMPROW row = s->picture->TopRow(static_cast<int32_t>(s->info.output_scanline));
        jpeg_read_scanlines(&s->info, &row, 1);
    }
    jpeg_finish_decompress(&s->info);
    return true;
}

struct EncodeState {
    jpeg_compress_struct info;
    JpegError error;
    std::FILE *file = nullptr;
    const Picture *picture = nullptr;
    int quality = 90;
};

bool Encode(EncodeState *s) {
    if (setjmp(s->error.jump)) return false;
    jpeg_create_compress(&s->info);
    jpeg_stdio_dest(&s->info, s->file);
    s->info.image_width = static_cast<JDIMENSION>(s->picture->width());
    s->info.image_height = static_cast<JDIMENSION>(s->picture->height());
    // Four bytes a pixel, to match JCS_EXT_BGRX. Both must be set before jpeg_set_defaults, which
    // chooses the file's colour space from the input's.
    s->info.input_components = 4;
    s->info.in_color_space = JCS_EXT_BGRX;  // the fourth byte is not read: JPEG has no alpha
    jpeg_set_defaults(&s->info);
    // After the defaults, which would otherwise put back their own quality. TRUE keeps the
    // quantization tables within baseline JPEG limits.
    jpeg_set_quality(&s->info, s->quality, TRUE);
    jpeg_start_compress(&s->info, TRUE);
    while (s->info.next_scanline < s->info.image_height) {
        JSAMPROW row = s->picture->TopRow(static_cast<int32_t>(s->info.next_scanline));
        jpeg_write_scanlines(&s->info, &row, 1);
    }
    jpeg_finish_compress(&s->info);
    return true;
}

const char *SpaceName(J_COLOR_SPACE space) { return space == JCS_CMYK ? "CMYK" : "YCCK"; }

}  // namespace

bool ReadJpeg(const std::string &path, Picture *out, std::string *error) {
    // The braces zero the struct, so destroying `info` is harmless even if creating it failed.
    DecodeState s{};
    s.file = std::fopen(path.c_str(), "rb");
    if (!s.file) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    // Installed before Decode, since creating the decoder can already need it. The two handlers
    // are set afterwards because jpeg_std_error fills in the whole manager.
    s.info.err = jpeg_std_error(&s.error.manager);
    s.error.manager.error_exit = OnError;
    s.error.manager.emit_message = OnMessage;
    Picture picture;
    s.picture = &picture;
    const bool ok = Decode(&s);
    jpeg_destroy_decompress(&s.info);
    std::fclose(s.file);
    if (ok) {
        uint8_t *b = picture.bits();
        const size_t n = static_cast<size_t>(picture.pixels());
        // libjpeg does not define the filler byte's value, and 255 here would make the pixel
        // transparent.
        for (size_t i = 0; i < n; ++i) b[i * 4 + 3] = 0;  // opaque
        *out = static_cast<Picture &&>(picture);
        return true;
    }
    // The first two cases return without a libjpeg error, so they are tested before the message is
    // used.
    if (s.unsupported != JCS_UNKNOWN)
        *error =
            std::string("unsupported JPEG colour space ") + SpaceName(s.unsupported) + " (grey and colour are read)";
    else if (s.too_large)
        *error = TooLargeMessage(s.width, s.height);
    else if (s.error.file_ended)
        *error = "truncated JPEG (the file ends early)";
    else
        *error = std::string("corrupt JPEG (") + s.error.message + ")";
    return false;
}

bool WriteJpeg(const Picture &picture, const std::string &path, int quality, std::string *error) {
    EncodeState s{};
    s.file = std::fopen(path.c_str(), "wb");
    if (!s.file) {
        *error = std::string("cannot create: ") + std::strerror(errno);
        return false;
    }
    s.info.err = jpeg_std_error(&s.error.manager);
    s.error.manager.error_exit = OnError;
    s.picture = &picture;
    s.quality = quality;
    bool ok = Encode(&s);
    jpeg_destroy_compress(&s.info);
    const bool stream_failed = std::ferror(s.file) != 0;
    const int saved = errno;
    // Buffered data may reach the disk only at fclose, so a full disk can show up here. fclose
    // stands first in the condition so that the file is closed in either case.
    if (std::fclose(s.file) != 0 || stream_failed) {
        // A failed Encode keeps its own reason, given below. The errno saved before closing is
        // preferred over the later one.
        if (ok) *error = std::string("cannot write: ") + std::strerror(saved ? saved : errno);
        ok = false;
    }
    if (!ok && error->empty()) *error = std::string("JPEG encoding failed (") + s.error.message + ")";
    return ok;
}
