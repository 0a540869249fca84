// GIF through giflib: the first frame, on a canvas that holds it (outside
// the frame, and where the frame's transparent index is, the picture is
// transparent). Written as GIF89a through our own palette (quantize.h).
#include "codecs.h"
#include "quantize.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// The callback giflib reads through: UserData is the Input pointer that DecodeGif hands to
// DGifOpen. A count below what was asked for is how giflib learns of a failed or short read. Zero
// and negative requests are answered here, before the cast could turn them into a huge size_t.
int ReadGif(GifFileType *gif, GifByteType *buffer, int n) {
    auto *in = static_cast<Input *>(gif->UserData);
    return n <= 0 ? 0 : static_cast<int>(in->Read(buffer, static_cast<size_t>(n)));
}

// Owns the giflib handle, so each early return in DecodeGif closes it. The colour maps and the
// frame description belong to the handle and die with it.
struct Gif {
    GifFileType *g = nullptr;
    ~Gif() {
        int error = 0;
        if (g) DGifCloseFile(g, &error);
    }
};

// The Input's own failure comes first, because giflib would report it only as a failed read.
// GifErrorString gives null for codes it does not know, hence the fallback word.
std::string GifError(int code, Input &in) {
    if (in.failed()) return in.ReadError();
    switch (code) {
        case D_GIF_ERR_NOT_ENOUGH_MEM:
            return "out of memory";
        case D_GIF_ERR_READ_FAILED:
        case D_GIF_ERR_EOF_TOO_SOON:
            return "truncated GIF (the file ends early)";
        default: {
            const char *text = GifErrorString(code);
            return std::string("corrupt GIF (") + (text ? text : "unreadable") + ")";
        }
    }
}

}  // namespace

// Walks the records up to the first image descriptor, fills in size and metadata, and only then
// allocates and paints. After a failure `error` is set; a picture that was partly painted is
// dropped.
bool DecodeGif(Input &in, Decoded *d, bool header_only, std::string *error) {
    int code = 0;
    Gif gif;
    gif.g = DGifOpen(&in, ReadGif, &code);
    if (!gif.g) {
        *error = GifError(code, in);
        return false;
    }
    GifFileType *g = gif.g;
    int transparent = -1;
    GifRecordType record;
    // Left only by reaching an image descriptor or by returning an error. Extensions before the
    // frame are read on the way, since one of them may name the transparent index.
    for (;;) {
        if (DGifGetRecordType(g, &record) == GIF_ERROR) {
            *error = GifError(g->Error, in);
            return false;
        }
        if (record == TERMINATE_RECORD_TYPE) {
            *error = "corrupt GIF (no picture in it)";
            return false;
        }
        if (record == IMAGE_DESC_RECORD_TYPE) break;
        if (record != EXTENSION_RECORD_TYPE) continue;
        int kind = 0;
        GifByteType *ext = nullptr;
        if (DGifGetExtension(g, &kind, &ext) == GIF_ERROR) {
            *error = GifError(g->Error, in);
            return false;
        }
        // giflib puts the block's length in ext[0], so the flags are in ext[1] and the index in
        // ext[4]. The bytes 4, 1, 0, 0, 7 give index 7; with flags of 0 there is none and the
        // result is -1. A later control block replaces an earlier one.
        if (kind == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
        // The remaining sub-blocks must be read until giflib sets `ext` to null, or the next
        // record type would be taken from the middle of extension data.
        while (ext) {
            if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) {
                *error = GifError(g->Error, in);
                return false;
            }
        }
    }
    if (DGifGetImageDesc(g) == GIF_ERROR) {
        *error = GifError(g->Error, in);
        return false;
    }
    const GifImageDesc &frame = g->Image;
    // The frame's own colour table wins over the global one.
    const ColorMapObject *map = frame.ColorMap ? frame.ColorMap : g->SColorMap;
    if (!map || map->ColorCount <= 0 || !map->Colors) {
        *error = "corrupt GIF (no colour table)";
        return false;
    }
    // A frame reaching past the logical screen widens it, as viewers do.
    d->width = std::max<int64_t>(g->SWidth, int64_t{frame.Left} + frame.Width);
    // Screen height 50 with a frame 30 high at top 40 gives 70. The sum is made in 64 bits so it
    // cannot overflow, and the painting below relies on the canvas holding the whole frame.
    d->height = std::max<int64_t>(g->SHeight, int64_t{frame.Top} + frame.Height);
    Metadata &m = d->metadata;
    m.palette = true;
    m.bit_depth = map->BitsPerPixel;
    // Judged on the whole table, not on the entries in use: a single coloured entry that no pixel
    // refers to is enough to make this false.
    m.grey = true;
    for (int i = 0; i < map->ColorCount && m.grey; ++i)
        m.grey = map->Colors[i].Red == map->Colors[i].Green && map->Colors[i].Green == map->Colors[i].Blue;
    if (frame.Width <= 0 || frame.Height <= 0) {
        *error = "corrupt GIF (the first frame is empty)";
        return false;
    }
    // Stands before the header_only return, so asking for the header alone also reports a picture
    // that is too large.
    if (!CheckSize(*d, d->width, d->height, error)) return false;
    if (header_only) return true;
    if (!NewPicture(d, error)) return false;
    Picture &p = d->picture;
    // Only the fourth byte is set, for the whole canvas. Pixels that the frame does not cover, or
    // that the loop below skips, keep this value.
    for (int32_t y = 0; y < p.height(); ++y) {
        uint8_t *row = p.StoredRow(y);
        for (int32_t x = 0; x < p.width(); ++x) row[x * 4 + 3] = 255;  // transparent
    }
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    // First row and step of each interlace pass. A frame 10 rows high arrives as rows 0, 8, then
    // 4, then 2, 6, then 1, 3, 5, 7, 9. Without interlacing there is one pass from 0 in steps of
    // 1.
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
        for (int y = start; y < frame.Height; y += step) {
            if (DGifGetLine(g, line.data(), frame.Width) == GIF_ERROR) {
                *error = GifError(g->Error, in);
                // The picture is half painted at this point, so it is dropped rather than left for
                // the caller.
                d->picture.reset();
                return false;
            }
            uint8_t *row = p.TopRow(frame.Top + y) + static_cast<size_t>(frame.Left) * 4;
            for (int x = 0; x < frame.Width; ++x, row += 4) {
                const int index = line[x];
                // A skipped pixel stays transparent. The test against ColorCount also keeps an
                // index that the table lacks from reading past Colors; a `transparent` of -1
                // matches no index.
                if (index == transparent || index >= map->ColorCount) continue;
                row[0] = map->Colors[index].Blue;
                row[1] = map->Colors[index].Green;
                row[2] = map->Colors[index].Red;
                row[3] = 0;
            }
        }
    }
    return true;
}

// Writing: a screen, then frames, then the end, so that a picture of many
// frames is more calls of Frame. A still is one frame covering the screen,
// its palette the global colour table.
namespace {

// giflib compares the result with the count it asked for, so a failed write is reported as 0 and
// never as a partial count.
int WriteGif(GifFileType *gif, const GifByteType *bytes, int n) {
    auto *out = static_cast<Sink *>(gif->UserData);
    return n > 0 && out->Write(bytes, static_cast<size_t>(n)) ? n : 0;
}

// A giflib colour table of the palette padded to a power of two (2 at
// least), or null when memory runs out.
ColorMapObject *ColourTable(const std::vector<PaletteColour> &palette) {
    // 5 colours give a table of 8, and 0 or 1 give 2. GifMakeMapObject refuses sizes that are not
    // a power of two.
    int size = 2;
    while (size < static_cast<int>(palette.size())) size *= 2;
    // Entries past the palette's end stay black.
    std::vector<GifColorType> colours(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < palette.size(); ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};
    // giflib copies the colours, so the vector may go. The caller owns the result and frees it
    // with GifFreeMapObject.
    return GifMakeMapObject(size, colours.data());
}

// One picture to place on the screen. `pixels` is borrowed and must outlive the Frame call; its
// indices are read as `height` rows of `width`, top row first.
struct GifFrame {
    const Quantized *pixels = nullptr;
    int left = 0, top = 0, width = 0, height = 0;
    bool own_palette = false;  // a local colour table rather than the global one
};

// Call Begin once, then Frame for each picture, then End, and stop at the first false. Error then
// explains it from the Sink or from code_, where the failing step left its code.
class GifWriter {
public:
    explicit GifWriter(Sink &out) : out_(out) {}
    // Reached with an open handle only when End was not called, as after a failure in Begin or
    // Frame.
    ~GifWriter() {
        if (gif_) EGifCloseFile(gif_, &code_);
    }
    // A copy would close the same handle a second time.
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    bool Begin(int width, int height, const std::vector<PaletteColour> &palette) {
        gif_ = EGifOpen(&out_, WriteGif, &code_);
        if (!gif_) return false;
        // Must come before the screen descriptor, which writes the file's version header. The
        // transparency extension in Frame belongs to GIF89a.
        EGifSetGifVersion(gif_, true);
        ColorMapObject *table = ColourTable(palette);
        if (!table) return Failed(E_GIF_ERR_NOT_ENOUGH_MEM);
        const int put = EGifPutScreenDesc(gif_, width, height, 8, 0, table);
        // giflib has made its own copy, so the table is freed on success and failure alike, before
        // the result is looked at.
        GifFreeMapObject(table);
        return put == GIF_OK || Failed(gif_->Error);
    }

    bool Frame(const GifFrame &f) {
        const Quantized &q = *f.pixels;
        // The control block applies to the image that follows it, so it is written before the
        // image descriptor. A negative index means no transparency and no block.
        if (q.transparent >= 0) {
            GraphicsControlBlock control{DISPOSAL_UNSPECIFIED, false, 0, q.transparent};
            GifByteType extension[4];
            EGifGCBToExtension(&control, extension);
            if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_ERROR)
                return Failed(gif_->Error);
        }
        ColorMapObject *table = f.own_palette ? ColourTable(q.palette) : nullptr;
        if (f.own_palette && !table) return Failed(E_GIF_ERR_NOT_ENOUGH_MEM);
        const int put = EGifPutImageDesc(gif_, f.left, f.top, f.width, f.height, false, table);
        // Does nothing for null, which is the case when the frame uses the global table.
        GifFreeMapObject(table);
        if (put == GIF_ERROR) return Failed(gif_->Error);
        // giflib masks the line it is given in place: hand it a copy.
        std::vector<GifPixelType> line(static_cast<size_t>(f.width));
        for (int y = 0; y < f.height; ++y) {
            // Row y starts at y * width: with a width of 100, row 3 starts at index 300. Widening
            // y first keeps the product from overflowing an int.
            std::copy_n(q.indices.begin() + static_cast<ptrdiff_t>(y) * f.width, f.width, line.begin());
            if (EGifPutLine(gif_, line.data(), f.width) == GIF_ERROR) return Failed(gif_->Error);
        }
        return true;
    }

    bool End() {
        // gif_ is cleared before closing so that the destructor cannot close the handle again,
        // whatever the outcome. Closing also writes the GIF trailer, so a write error can still
        // show up here.
        GifFileType *gif = gif_;
        gif_ = nullptr;
        return EGifCloseFile(gif, &code_) == GIF_OK || Failed(code_);
    }

    std::string Error() const {
        // A failed Sink gives the real cause; giflib would know only that a write failed.
        if (out_.failed()) return out_.Error();
        if (code_ == E_GIF_ERR_NOT_ENOUGH_MEM) return "out of memory";
        const char *text = GifErrorString(code_);
        return std::string("GIF encoding failed (") + (text ? text : "unknown error") + ")";
    }

private:
    // Returns false so that a step can record its code and leave in one statement.
    bool Failed(int code) {
        code_ = code;
        return false;
    }

    Sink &out_;
    GifFileType *gif_ = nullptr;
    int code_ = 0;
};

}  // namespace

bool EncodeGif(const EncodeJob &job, Sink &out, std::string *error) {
    const Picture &p = *job.picture;
    // Starts at the top row and steps by minus the stride, because the rows are stored bottom-up
    // and Quantize is to see them from the top down.
    const PixelRows rows{p.TopRow(0), -static_cast<ptrdiff_t>(p.stride()), p.width(), p.height()};
    const Quantized q = Quantize(rows);
    GifWriter writer(out);
    GifFrame frame;
    frame.pixels = &q;
    frame.width = p.width();
    frame.height = p.height();
    // The chain stops at the first failing step, which leaves its reason for Error to report.
    // Begin gets the palette as the global table, so the frame needs none of its own.
    if (writer.Begin(p.width(), p.height(), q.palette) && writer.Frame(frame) && writer.End()) return true;
    *error = writer.Error();
    return false;
}
