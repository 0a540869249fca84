// GIF through giflib: the first frame, on a canvas that holds it (outside
// the frame, and where the frame's transparent index is, the picture is
// transparent), or every frame coalesced (animation.h). Written as GIF89a
// through our own palette (quantize.h).
#include "codecs.h"
#include "quantize.h"

#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace px::files { using namespace px::steps;

namespace {

int ReadGif(GifFileType *gif, GifByteType *buffer, int n) {
    auto *in = static_cast<Input *>(gif->UserData);
    return n <= 0 ? 0 : static_cast<int>(in->Read(buffer, static_cast<size_t>(n)));
}

struct Gif {
    GifFileType *g = nullptr;
    ~Gif() {
        int error = 0;
        if (g) DGifCloseFile(g, &error);
    }
};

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

// The canvas from the first frame's descriptor (just read): a frame reaching
// past the logical screen widens it, as viewers do. Sets the metadata from
// the frame's colour table.
bool FirstFrameScreen(GifFileType *g, Decoded *d, const ColorMapObject **map, std::string *error) {
    const GifImageDesc &frame = g->Image;
    *map = frame.ColorMap ? frame.ColorMap : g->SColorMap;
    if (!*map || (*map)->ColorCount <= 0 || !(*map)->Colors) {
        *error = "corrupt GIF (no colour table)";
        return false;
    }
    d->width = std::max<int64_t>(g->SWidth, int64_t{frame.Left} + frame.Width);
    d->height = std::max<int64_t>(g->SHeight, int64_t{frame.Top} + frame.Height);
    Metadata &m = d->metadata;
    m.palette = true;
    m.bit_depth = (*map)->BitsPerPixel;
    m.grey = true;
    for (int i = 0; i < (*map)->ColorCount && m.grey; ++i)
        m.grey = (*map)->Colors[i].Red == (*map)->Colors[i].Green && (*map)->Colors[i].Green == (*map)->Colors[i].Blue;
    if (frame.Width <= 0 || frame.Height <= 0) {
        *error = "corrupt GIF (the first frame is empty)";
        return false;
    }
    return CheckSize(*d, d->width, d->height, error);
}

void ClearToTransparent(Picture &p, int64_t left, int64_t top, int64_t width, int64_t height) {
    const int64_t right = std::min<int64_t>(p.width(), left + width), bottom = std::min<int64_t>(p.height(), top + height);
    for (int64_t y = top; y < bottom; ++y)
        for (int64_t x = left; x < right; ++x)
            std::memcpy(p.TopRow(static_cast<int32_t>(y)) + x * 4, "\0\0\0\xff", 4);
}

// Reads the pixels of the frame whose descriptor was just read onto `p`
// (the part within it): its transparent index leaves what is there, and so
// does an index past the colour table (`gaps` is then set, when given). On a
// read error `error` is left empty for the caller's GifError.
bool DrawFrame(GifFileType *g, const ColorMapObject *map, int transparent, Picture &p, std::string *error,
               bool *gaps = nullptr) {
    const GifImageDesc &frame = g->Image;
    if (frame.Width <= 0 || frame.Height <= 0) {
        *error = "corrupt GIF (a frame is empty)";
        return false;
    }
    std::vector<GifPixelType> line(static_cast<size_t>(frame.Width));
    const int visible = static_cast<int>(std::clamp<int64_t>(int64_t{p.width()} - frame.Left, 0, frame.Width));
    static const int kStart[4] = {0, 4, 2, 1}, kStep[4] = {8, 8, 4, 2};
    const int passes = frame.Interlace ? 4 : 1;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = frame.Interlace ? kStart[pass] : 0, step = frame.Interlace ? kStep[pass] : 1;
        for (int y = start; y < frame.Height; y += step) {
            if (DGifGetLine(g, line.data(), frame.Width) == GIF_ERROR) return false;
            if (int64_t{frame.Top} + y >= p.height()) continue;
            uint8_t *row = p.TopRow(frame.Top + y) + static_cast<size_t>(frame.Left) * 4;
            for (int x = 0; x < visible; ++x, row += 4) {
                const int index = line[x];
                if (index == transparent || index >= map->ColorCount) {
                    if (gaps) *gaps = true;
                    continue;
                }
                row[0] = map->Colors[index].Blue;
                row[1] = map->Colors[index].Green;
                row[2] = map->Colors[index].Red;
                row[3] = 0;
            }
        }
    }
    return true;
}

// What one frame's graphics control extension says.
struct FrameControl {
    int transparent = -1;
    int disposal = DISPOSAL_UNSPECIFIED;
    int delay_cs = 0;
};

// Every frame coalesced: the canvas as shown after each, with the previous
// frame's disposal applied first (to the background: transparent, as
// browsers do). Each frame is charged against the animation's budget before
// anything is allocated for it; the count is not in the header, so as they
// come.
bool DecodeGifFrames(GifFileType *g, Input &in, Decoded *d, std::string *error) {
    Animation &a = *d->frames;
    a.loop_count = 1;  // without NETSCAPE2.0, played once
    const int64_t budget = AnimationPixelBudget(d->max_pixels);
    int64_t spent = 0;
    FrameControl control, shown;  // the next frame's, the last drawn frame's
    int64_t left = 0, top = 0, width = 0, height = 0;  // the last drawn frame's rectangle
    std::vector<uint32_t> saved;  // under it, for DISPOSE_PREVIOUS
    const ColorMapObject *first_map = nullptr;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(g, &record) == GIF_ERROR) {
            // A missing trailer after whole frames ends the animation there.
            if (!a.frames.empty() && !in.failed() && g->Error == D_GIF_ERR_READ_FAILED) break;
            *error = GifError(g->Error, in);
            return false;
        }
        if (record == TERMINATE_RECORD_TYPE) break;
        if (record == EXTENSION_RECORD_TYPE) {
            int kind = 0;
            GifByteType *ext = nullptr;
            if (DGifGetExtension(g, &kind, &ext) == GIF_ERROR) {
                *error = GifError(g->Error, in);
                return false;
            }
            if (kind == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                control.transparent = (ext[1] & 1) ? ext[4] : -1;
                control.disposal = (ext[1] >> 2) & 7;
                control.delay_cs = Le16(ext + 2);
            }
            const bool netscape = kind == APPLICATION_EXT_FUNC_CODE && ext && ext[0] == 11 &&
                                  (std::memcmp(ext + 1, "NETSCAPE2.0", 11) == 0 ||
                                   std::memcmp(ext + 1, "ANIMEXTS1.0", 11) == 0);
            while (ext) {
                if (DGifGetExtensionNext(g, &ext) == GIF_ERROR) {
                    *error = GifError(g->Error, in);
                    return false;
                }
                if (netscape && ext && ext[0] >= 3 && ext[1] == 1) a.loop_count = Le16(ext + 2);
            }
            continue;
        }
        if (record != IMAGE_DESC_RECORD_TYPE) continue;
        if (DGifGetImageDesc(g) == GIF_ERROR) {
            *error = GifError(g->Error, in);
            return false;
        }
        const GifImageDesc &frame = g->Image;
        const ColorMapObject *map = nullptr;
        if (a.frames.empty()) {
            if (!FirstFrameScreen(g, d, &first_map, error)) return false;
            map = first_map;
        } else {
            map = frame.ColorMap ? frame.ColorMap : g->SColorMap;
            if (!map || map->ColorCount <= 0 || !map->Colors) {
                *error = "corrupt GIF (no colour table)";
                return false;
            }
        }
        // A frame's own pixels are decoded whatever part of them shows.
        if (!CheckSize(*d, frame.Width, frame.Height, error)) return false;
        const int64_t charge = std::max(FrameCharge(d->width, d->height, d->max_pixels), PixelCount(frame.Width, frame.Height));
        if (charge > budget - spent) {
            *error = AnimationTooLargeMessage(static_cast<int64_t>(a.frames.size()) + 1, d->width, d->height,
                                              d->max_pixels);
            return false;
        }
        spent += charge;
        Picture &canvas = d->picture;
        if (a.frames.empty()) {
            if (!NewPicture(d, error)) return false;
            ClearToTransparent(canvas, 0, 0, canvas.width(), canvas.height());
        } else if (shown.disposal == DISPOSE_BACKGROUND) {
            ClearToTransparent(canvas, left, top, width, height);
        } else if (shown.disposal == DISPOSE_PREVIOUS) {
            size_t at = 0;
            for (int64_t y = top; y < top + height; ++y)
                for (int64_t x = left; x < left + width; ++x, ++at)
                    std::memcpy(canvas.TopRow(static_cast<int32_t>(y)) + x * 4, &saved[at], 4);
        }
        left = std::min<int64_t>(frame.Left, canvas.width());
        top = std::min<int64_t>(frame.Top, canvas.height());
        width = std::min<int64_t>(frame.Width, canvas.width() - left);
        height = std::min<int64_t>(frame.Height, canvas.height() - top);
        shown = control;
        saved.clear();
        if (shown.disposal == DISPOSE_PREVIOUS) {
            saved.reserve(static_cast<size_t>(width * height));
            for (int64_t y = top; y < top + height; ++y)
                for (int64_t x = left; x < left + width; ++x) {
                    uint32_t v;
                    std::memcpy(&v, canvas.TopRow(static_cast<int32_t>(y)) + x * 4, 4);
                    saved.push_back(v);
                }
        }
        if (!DrawFrame(g, map, control.transparent, canvas, error)) {
            if (error->empty()) *error = GifError(g->Error, in);
            return false;
        }
        Picture copy = canvas.Copy();
        if (!copy) {
            *error = "out of memory";
            return false;
        }
        a.frames.push_back(static_cast<Picture &&>(copy));
        a.durations_ms.push_back(control.delay_cs * 10);
        control = FrameControl{};
    }
    d->picture.reset();
    if (a.frames.empty()) {
        *error = "corrupt GIF (no picture in it)";
        return false;
    }
    return true;
}

}  // namespace

bool DecodeGif(Input &in, Decoded *d, bool header_only, std::string *error) {
    int code = 0;
    Gif gif;
    gif.g = DGifOpen(&in, ReadGif, &code);
    if (!gif.g) {
        *error = GifError(code, in);
        return false;
    }
    GifFileType *g = gif.g;
    if (d->frames && !header_only) return DecodeGifFrames(g, in, d, error);
    int transparent = -1;
    GifRecordType record;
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
        if (kind == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) transparent = (ext[1] & 1) ? ext[4] : -1;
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
    const ColorMapObject *map = nullptr;
    if (!FirstFrameScreen(g, d, &map, error)) return false;
    if (header_only) return true;
    if (!NewPicture(d, error)) return false;
    ClearToTransparent(d->picture, 0, 0, d->picture.width(), d->picture.height());
    bool gaps = false;
    if (DrawFrame(g, map, transparent, d->picture, error, &gaps)) {
        // A frame over the whole canvas that leaves no pixel as it was is
        // opaque: known here, the writer need not look.
        const GifImageDesc &frame = g->Image;
        const bool covers = frame.Left == 0 && frame.Top == 0 && frame.Width == d->picture.width() &&
                            frame.Height == d->picture.height();
        d->picture.set_flags({Greyness::Unknown, covers && !gaps});
        return true;
    }
    if (error->empty()) *error = GifError(g->Error, in);
    d->picture.reset();
    return false;
}

// Writing: a screen, then frames, then the end, so that a picture of many
// frames is more calls of Frame. A still is one frame covering the screen,
// its palette the global colour table.
namespace {

int WriteGif(GifFileType *gif, const GifByteType *bytes, int n) {
    auto *out = static_cast<Sink *>(gif->UserData);
    return n > 0 && out->Write(bytes, static_cast<size_t>(n)) ? n : 0;
}

// A giflib colour table of the palette padded to a power of two (2 at
// least), or null when memory runs out.
ColorMapObject *ColourTable(const std::vector<PaletteColour> &palette) {
    int size = 2;
    while (size < static_cast<int>(palette.size())) size *= 2;
    std::vector<GifColorType> colours(static_cast<size_t>(size), GifColorType{0, 0, 0});
    for (size_t i = 0; i < palette.size(); ++i) colours[i] = {palette[i].r, palette[i].g, palette[i].b};
    return GifMakeMapObject(size, colours.data());
}

struct GifFrame {
    const Quantized *pixels = nullptr;
    int left = 0, top = 0, width = 0, height = 0;
    bool own_palette = false;  // a local colour table rather than the global one
    int disposal = DISPOSAL_UNSPECIFIED;
    int delay_cs = 0;
};

class GifWriter {
public:
    explicit GifWriter(Sink &out) : out_(out) {}
    ~GifWriter() {
        if (gif_) EGifCloseFile(gif_, &code_);
    }
    GifWriter(const GifWriter &) = delete;
    GifWriter &operator=(const GifWriter &) = delete;

    bool Begin(int width, int height, const std::vector<PaletteColour> &palette) {
        gif_ = EGifOpen(&out_, WriteGif, &code_);
        if (!gif_) return false;
        EGifSetGifVersion(gif_, true);
        ColorMapObject *table = ColourTable(palette);
        if (!table) return Failed(E_GIF_ERR_NOT_ENOUGH_MEM);
        const int put = EGifPutScreenDesc(gif_, width, height, 8, 0, table);
        GifFreeMapObject(table);
        return put == GIF_OK || Failed(gif_->Error);
    }

    bool Frame(const GifFrame &f) {
        const Quantized &q = *f.pixels;
        if (q.transparent >= 0 || f.disposal != DISPOSAL_UNSPECIFIED || f.delay_cs != 0) {
            GraphicsControlBlock control{f.disposal, false, f.delay_cs, q.transparent};
            GifByteType extension[4];
            EGifGCBToExtension(&control, extension);
            if (EGifPutExtension(gif_, GRAPHICS_EXT_FUNC_CODE, sizeof extension, extension) == GIF_ERROR)
                return Failed(gif_->Error);
        }
        ColorMapObject *table = f.own_palette ? ColourTable(q.palette) : nullptr;
        if (f.own_palette && !table) return Failed(E_GIF_ERR_NOT_ENOUGH_MEM);
        // giflib drops the previous frame's copy of its own table, without
        // freeing it, when this frame has none: free it here.
        if (!table && gif_->Image.ColorMap) {
            GifFreeMapObject(gif_->Image.ColorMap);
            gif_->Image.ColorMap = nullptr;
        }
        const int put = EGifPutImageDesc(gif_, f.left, f.top, f.width, f.height, false, table);
        GifFreeMapObject(table);
        if (put == GIF_ERROR) return Failed(gif_->Error);
        // giflib masks the line it is given in place: hand it a copy.
        std::vector<GifPixelType> line(static_cast<size_t>(f.width));
        for (int y = 0; y < f.height; ++y) {
            std::copy_n(q.indices.begin() + static_cast<ptrdiff_t>(y) * f.width, f.width, line.begin());
            if (EGifPutLine(gif_, line.data(), f.width) == GIF_ERROR) return Failed(gif_->Error);
        }
        return true;
    }

    // NETSCAPE2.0: the times the animation repeats, 0 forever.
    bool Loop(int count) {
        const GifByteType data[3] = {1, static_cast<GifByteType>(count & 0xFF), static_cast<GifByteType>(count >> 8)};
        if (EGifPutExtensionLeader(gif_, APPLICATION_EXT_FUNC_CODE) == GIF_ERROR ||
            EGifPutExtensionBlock(gif_, 11, "NETSCAPE2.0") == GIF_ERROR ||
            EGifPutExtensionBlock(gif_, sizeof data, data) == GIF_ERROR || EGifPutExtensionTrailer(gif_) == GIF_ERROR)
            return Failed(gif_->Error);
        return true;
    }

    bool End() {
        GifFileType *gif = gif_;
        gif_ = nullptr;
        return EGifCloseFile(gif, &code_) == GIF_OK || Failed(code_);
    }

    std::string Error() const {
        if (out_.failed()) return out_.Error();
        if (code_ == E_GIF_ERR_NOT_ENOUGH_MEM) return "out of memory";
        const char *text = GifErrorString(code_);
        return std::string("GIF encoding failed (") + (text ? text : "unknown error") + ")";
    }

private:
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
    const PixelRows rows{p.TopRow(0), -static_cast<ptrdiff_t>(p.stride()), p.width(), p.height()};
    const Quantized q = Quantize(rows);
    GifWriter writer(out);
    GifFrame frame;
    frame.pixels = &q;
    frame.width = p.width();
    frame.height = p.height();
    if (writer.Begin(p.width(), p.height(), q.palette) && writer.Frame(frame) && writer.End()) return true;
    *error = writer.Error();
    return false;
}

// Animations: each frame is written as the change from the one before, the
// smallest rectangle holding every pixel that shows differently, with the
// unchanged pixels in it transparent, so the previous frame shows through.
// Where a frame shows transparency over what the one before showed opaque,
// the one before covers the whole screen and is disposed of to the
// background (transparent), and this frame is then drawn whole. Each frame
// gets its own palette of what it draws (the first frame's is the global
// table), so a frame whose drawn pixels hold at most 255 colours is exact.
namespace {

struct FrameRect {
    int32_t left = 0, top = 0, width = 0, height = 0;
};

bool ShowsSame(const uint8_t *a, const uint8_t *b) {
    const bool ta = IsTransparentPixel(a), tb = IsTransparentPixel(b);
    return ta == tb && (ta || (a[0] == b[0] && a[1] == b[1] && a[2] == b[2]));
}

// Whether `now` shows transparency somewhere `before` shows a colour.
bool Uncovers(const Picture &before, const Picture &now) {
    for (int32_t y = 0; y < now.height(); ++y) {
        const uint8_t *b = before.TopRow(y), *n = now.TopRow(y);
        for (int32_t x = 0; x < now.width(); ++x)
            if (IsTransparentPixel(n + x * 4) && !IsTransparentPixel(b + x * 4)) return true;
    }
    return false;
}

// The smallest rectangle of pixels that show differently (one pixel at the
// corner when none do: the frame is kept for its time).
FrameRect Changed(const Picture &before, const Picture &now) {
    int32_t x0 = now.width(), y0 = now.height(), x1 = -1, y1 = -1;
    for (int32_t y = 0; y < now.height(); ++y) {
        const uint8_t *b = before.TopRow(y), *n = now.TopRow(y);
        for (int32_t x = 0; x < now.width(); ++x) {
            if (ShowsSame(b + x * 4, n + x * 4)) continue;
            x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
        }
    }
    if (x1 < 0) return {0, 0, 1, 1};
    return {x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

}  // namespace

int GifDelayFromMs(int ms) { return std::clamp((std::max(ms, 0) + 5) / 10, 0, 65535); }

bool EncodeGifFrames(const Animation &a, Sink &out, std::string *error) {
    const size_t n = a.frames.size();
    const int32_t w = a.frames[0].width(), h = a.frames[0].height();
    // cleared[i]: frame i is drawn on a screen cleared by the one before.
    std::vector<bool> cleared(n + 1, false);
    for (size_t i = 1; i < n; ++i) cleared[i] = Uncovers(a.frames[i - 1], a.frames[i]);
    GifWriter writer(out);
    std::vector<uint8_t> area;
    std::vector<PaletteColour> global;
    for (size_t i = 0; i < n; ++i) {
        const Picture &now = a.frames[i];
        const bool whole = i == 0 || cleared[i] || cleared[i + 1];
        const FrameRect r = whole ? FrameRect{0, 0, w, h} : Changed(a.frames[i - 1], now);
        // The rectangle top row first, unchanged pixels made transparent
        // unless the screen under them was cleared.
        area.assign(static_cast<size_t>(r.width) * r.height * 4, 0);
        for (int32_t y = 0; y < r.height; ++y) {
            const uint8_t *src = now.TopRow(r.top + y) + static_cast<size_t>(r.left) * 4;
            const uint8_t *before = i > 0 ? a.frames[i - 1].TopRow(r.top + y) + static_cast<size_t>(r.left) * 4 : nullptr;
            uint8_t *dst = area.data() + static_cast<size_t>(y) * r.width * 4;
            for (int32_t x = 0; x < r.width; ++x, src += 4, before += before ? 4 : 0, dst += 4) {
                if (i > 0 && !cleared[i] && ShowsSame(before, src))
                    std::memcpy(dst, "\0\0\0\xff", 4);
                else
                    std::memcpy(dst, src, 4);
            }
        }
        const PixelRows rows{area.data(), static_cast<ptrdiff_t>(r.width) * 4, r.width, r.height};
        const Quantized q = Quantize(rows);
        GifFrame frame;
        frame.pixels = &q;
        frame.left = r.left, frame.top = r.top, frame.width = r.width, frame.height = r.height;
        frame.own_palette = i > 0 && q.palette != global;
        frame.disposal = cleared[i + 1] ? DISPOSE_BACKGROUND : DISPOSE_DO_NOT;
        frame.delay_cs = GifDelayFromMs(a.durations_ms[i]);
        if (i == 0) {
            global = q.palette;
            if (!writer.Begin(w, h, global) || (a.loop_count != 1 && !writer.Loop(std::clamp(a.loop_count, 0, 65535))))
                break;
        }
        if (!writer.Frame(frame)) break;
        if (i + 1 == n && writer.End()) return true;
    }
    *error = writer.Error();
    return false;
}
}  // namespace px::files
