// WebP through libwebp: the still picture, or the first frame of an animated
// one on its canvas, or every frame coalesced by libwebpdemux's animation
// decoder (animation.h); ICC and EXIF through libwebpmux, animations
// through its animation encoder. WebP is decoded from
// memory, so the file is read whole, but never more than its RIFF header
// says, and that is capped.
#include "codecs.h"
#include "exif.h"
#include "metadata.h"

#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace px::files { using namespace px::steps;

namespace {

// Largest total ReadRiff accepts, 1 GiB inclusive.
constexpr uint64_t kMaxFile = uint64_t{1} << 30;

// Leaves the whole container in `data`, starting at byte 0: the header is only peeked at, so the
// loop below reads it again along with the rest. Only the size field is looked at here; whether
// the bytes really are WebP is left to the libwebp parsers that run afterwards.
bool ReadRiff(Input &in, std::vector<uint8_t> *data, std::string *error) {
    uint8_t head[12];
    if (in.Peek(head, sizeof head) != sizeof head) {
        *error = "truncated WebP (the header ends early)";
        return false;
    }
    // The RIFF size field leaves out the 8 bytes of the tag and the field itself, and an odd
    // payload is followed by a pad byte. A field of 25 gives 25 + 8 + 1 = 34. The sum is 64-bit
    // because a field near 4 GiB would wrap in 32 bits.
    const uint64_t total = uint64_t{Le32(head + 4)} + 8 + (Le32(head + 4) & 1);
    if (total > kMaxFile) {
        *error = "WebP refused: its header claims " + std::to_string(total) + " bytes";
        return false;
    }
    // The pad byte is taken off again, so a file that ends without it is accepted: with a field of
    // 25, 33 remaining bytes are enough. Bytes beyond `total` are no error and stay unread.
    if (in.seekable() && static_cast<uint64_t>(in.size()) - in.position() < total - (Le32(head + 4) & 1)) {
        *error = "truncated WebP (the file ends early)";
        return false;
    }
    // Grown as the bytes arrive: a stream's header alone cannot make us
    // allocate the size it claims.
    const size_t chunk = 1 << 20;
    while (data->size() < total) {
        const size_t at = data->size();
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk, total - at));
        data->resize(at + want);
        const size_t got = in.Read(data->data() + at, want);
        // Trimmed to what arrived, so that data->size() is the true count for the loop condition
        // and for the length check after it.
        data->resize(at + got);
        if (got < want) break;
    }
    // Tested before the length, or a read error would be reported as a truncated file.
    if (in.failed()) {
        *error = in.ReadError();
        return false;
    }
    // The same allowance for a missing pad byte. Input that is not seekable has its length checked
    // only here.
    if (data->size() + (Le32(head + 4) & 1) < total) {
        *error = "truncated WebP (the file ends early)";
        return false;
    }
    return true;
}

// Copies the first chunk of that name (libwebp counts from 1), since the iterator points into
// memory that `out` must outlive. Without such a chunk `out` stays as it was.
void TakeChunk(WebPDemuxer *demux, const char *fourcc, std::vector<uint8_t> *out) {
    WebPChunkIterator it;
    if (WebPDemuxGetChunk(demux, fourcc, 1, &it)) out->assign(it.chunk.bytes, it.chunk.bytes + it.chunk.size);
    WebPDemuxReleaseChunkIterator(&it);
}

// Frees the demuxer on every return path; deleting null does nothing. The demuxer refers to the
// file's bytes without copying them, so the buffer has to outlive it: DecodeWebp declares `data`
// first, which destroys it last.
struct Demux {
    WebPDemuxer *d = nullptr;
    ~Demux() { WebPDemuxDelete(d); }
};

// Owns the animation decoder and with it the canvas that WebPAnimDecoderGetNext hands out, so
// those pixels must be copied before this goes.
struct AnimDecoder {
    WebPAnimDecoder *d = nullptr;
    ~AnimDecoder() { WebPAnimDecoderDelete(d); }
};

// The whole animation, each frame as shown. The frame count is in the
// file, so the budget is checked before the first frame is decoded.
bool DecodeWebpFrames(const WebPData &data, Decoded *d, std::string *error) {
    // The initialiser fails when the libwebp headers and the linked library do not match in
    // version.
    WebPAnimDecoderOptions options;
    if (!WebPAnimDecoderOptionsInit(&options)) {
        *error = "WebP decoder unavailable";
        return false;
    }
    options.color_mode = MODE_BGRA;
    options.use_threads = DecodeThreads(*d) > 1 ? 1 : 0;
    AnimDecoder dec;
    dec.d = WebPAnimDecoderNew(&data, &options);
    WebPAnimInfo info;
    if (!dec.d || !WebPAnimDecoderGetInfo(dec.d, &info)) {
        *error = "corrupt WebP (its animation does not parse)";
        return false;
    }
    // The charge is what one frame costs against the budget. Dividing instead of multiplying keeps
    // a huge frame count from overflowing: with a budget of 100 and a charge of 30, three frames
    // pass and four are refused.
    const int64_t budget = AnimationPixelBudget(d->max_pixels);
    const int64_t charge = FrameCharge(d->width, d->height, d->max_pixels);
    if (info.frame_count == 0 || int64_t{info.frame_count} > budget / charge) {
        *error = info.frame_count == 0 ? std::string("corrupt WebP (no picture in it)")
                                       : AnimationTooLargeMessage(info.frame_count, d->width, d->height, d->max_pixels);
        return false;
    }
    Animation &a = *d->frames;
    a.loop_count = static_cast<int>(info.loop_count);
    int previous = 0;
    while (WebPAnimDecoderHasMoreFrames(dec.d)) {
        uint8_t *pixels = nullptr;
        int timestamp = 0;
        if (!WebPAnimDecoderGetNext(dec.d, &pixels, &timestamp)) {
            *error = "corrupt WebP (a frame does not decode)";
            // Drops the frames gathered so far, so a failure never leaves half an animation with
            // the caller.
            a = Animation{};
            return false;
        }
        // The previous round moved its picture into the list, so each frame needs a new one.
        if (!NewPicture(d, error)) {
            a = Animation{};
            return false;
        }
        Picture &p = d->picture;
        // The decoder's canvas is packed top row first at four bytes a pixel. Stepping through it
        // by p.stride() relies on the picture's rows having exactly that length.
        for (int32_t y = 0; y < p.height(); ++y)
            std::memcpy(p.TopRow(y), pixels + static_cast<size_t>(y) * p.stride(), p.stride());
        // libwebp delivers alpha, while our pictures store 255 - alpha: an opaque 255 becomes 0.
        InvertFourthBytes(p);
        a.frames.push_back(static_cast<Picture &&>(p));
        // libwebp's timestamp is the moment a frame ends, so a duration is the difference from the
        // one before: timestamps 100 and 250 give 100 and 150 ms. A negative difference is stored
        // as 0.
        a.durations_ms.push_back(std::max(0, timestamp - previous));
        previous = timestamp;
    }
    return true;
}

// Wording for a failed WebPDecode; statuses without a case of their own count as corrupt data.
const char *StatusText(VP8StatusCode s) {
    switch (s) {
        case VP8_STATUS_OUT_OF_MEMORY:
            return "out of memory";
        case VP8_STATUS_NOT_ENOUGH_DATA:
            return "truncated WebP (the file ends early)";
        case VP8_STATUS_UNSUPPORTED_FEATURE:
            return "unsupported WebP feature";
        default:
            return "corrupt WebP";
    }
}

}  // namespace

// Size and metadata are filled in on every successful path, and `header_only` stops there. With
// d->frames set, an animated file goes to DecodeWebpFrames; otherwise one picture is decoded
// straight into d->picture. Width and height describe the canvas, which can be larger than the
// first frame, until a reduction replaces them.
bool DecodeWebp(Input &in, Decoded *d, bool header_only, std::string *error) {
    std::vector<uint8_t> data;
    if (!ReadRiff(in, &data, error)) return false;
    // The header's size first: libwebp would call an oversized canvas merely
    // corrupt. A picture that may be read reduced meets the cap once its
    // reduction is known (parsing the chunks allocates no pixels).
    const int64_t cap = d->max_pixels;
    // Zero lifts the cap while the headers are parsed; the caller's value is put back once the
    // metadata has been taken.
    if (d->options && d->options->reduction) d->max_pixels = 0;
    // A VP8X header keeps the canvas size less one in two 24-bit little-endian fields at bytes 24
    // to 29, hence the minimum of 30 bytes. The bytes 7F 02 00 give 1 + 127 + 512 = 640.
    if (data.size() >= 30 && std::memcmp(data.data() + 12, "VP8X", 4) == 0) {
        const int64_t canvas_w = 1 + int64_t{data[24]} + (int64_t{data[25]} << 8) + (int64_t{data[26]} << 16);
        const int64_t canvas_h = 1 + int64_t{data[27]} + (int64_t{data[28]} << 8) + (int64_t{data[29]} << 16);
        if (!CheckSize(*d, canvas_w, canvas_h, error)) return false;
    }
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(data.data(), data.size(), &features) != VP8_STATUS_OK) {
        *error = "corrupt WebP (its header does not parse)";
        return false;
    }
    if (!CheckSize(*d, features.width, features.height, error)) return false;
    WebPData whole = {data.data(), data.size()};
    Demux demux;
    demux.d = WebPDemux(&whole);
    if (!demux.d) {
        *error = "corrupt WebP (its chunks do not parse)";
        return false;
    }
    d->width = WebPDemuxGetI(demux.d, WEBP_FF_CANVAS_WIDTH);
    d->height = WebPDemuxGetI(demux.d, WEBP_FF_CANVAS_HEIGHT);
    Metadata &m = d->metadata;
    TakeChunk(demux.d, "ICCP", &m.icc);
    TakeChunk(demux.d, "EXIF", &m.exif);
    TakeChunk(demux.d, "XMP ", &m.xmp);
    // The oversized packet is moved to a local first, because KeepCapped gets m.xmp as its
    // destination and must not read from the same vector.
    if (m.xmp.size() > kMaxXmpBytes) {
        const std::vector<uint8_t> xmp = static_cast<std::vector<uint8_t> &&>(m.xmp);
        KeepCapped(&m, "XMP", xmp.data(), xmp.size(), kMaxXmpBytes, &m.xmp);
    }
    // Orientation is read only after NormaliseExif has accepted the block, and a block it turns
    // down is not kept at all.
    if (NormaliseExif(&m.exif))
        m.orientation = ExifOrientation(m.exif);
    else
        m.exif.clear();
    // From here the caller's cap counts again, and each way out that succeeds passes a CheckSize
    // against it.
    d->max_pixels = cap;
    if (header_only) return CheckSize(*d, d->width, d->height, error);
    const bool animated = WebPDemuxGetI(demux.d, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG;
    // A still picture falls through even when frames were asked for: it ends up in d->picture and
    // d->frames is not touched.
    if (d->frames && animated) return CheckSize(*d, d->width, d->height, error) && DecodeWebpFrames(whole, d, error);
    WebPIterator frame;
    if (!WebPDemuxGetFrame(demux.d, 1, &frame)) {
        *error = "corrupt WebP (no picture in it)";
        return false;
    }
    // Copied out before the iterator is released. `bytes` stays valid afterwards because it points
    // into `data`.
    int fx = frame.x_offset, fy = frame.y_offset, fw = frame.width, fh = frame.height;
    const uint8_t *bytes = frame.fragment.bytes;
    const size_t size = frame.fragment.size;
    WebPDemuxReleaseIterator(&frame);
    // The output pointer computed below is only inside the picture if the frame is inside the
    // canvas.
    if (fw <= 0 || fh <= 0 || fx < 0 || fy < 0 || fx + fw > d->width || fy + fh > d->height) {
        *error = "corrupt WebP (the frame lies outside the canvas)";
        return false;
    }
    // libwebp scales a frame, not a canvas: only a frame that covers the
    // whole canvas is read reduced.
    const bool whole_canvas = fx == 0 && fy == 0 && fw == d->width && fh == d->height;
    // An animated file is read at full size here even when its first frame covers the canvas. A
    // factor of 1 means no reduction.
    const int factor = whole_canvas && !animated ? AllowedReduction(*d, d->width, d->height) : 1;
    if (factor > 1) {
        // The frame size is taken again from d->width and d->height, which must hold the reduced
        // size after this call. CheckSize below then judges the reduced picture, not the one in
        // the file.
        NoteReduction(d, factor);
        fw = static_cast<int>(d->width);
        fh = static_cast<int>(d->height);
    }
    if (!CheckSize(*d, d->width, d->height, error)) return false;
    if (!NewPicture(d, error)) return false;
    Picture &p = d->picture;
    // Around a frame smaller than the canvas: zero bytes, transparent in
    // file terms (the block may hold another picture's pixels).
    if (!whole_canvas) std::memset(p.bits(), 0, p.stride() * static_cast<size_t>(p.height()));
    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) {
        *error = "WebP decoder unavailable";
        return false;
    }
    // Top row first into stored rows that run bottom-up: flip.
    config.options.flip = 1;
    // libwebp's own second thread (a lossy picture's filtering beside its
    // decoding), when the read may share its work.
    config.options.use_threads = DecodeThreads(*d) > 1 ? 1 : 0;
    config.output.colorspace = MODE_BGRA;
    if (factor > 1) {
        config.options.use_scaling = 1;
        config.options.scaled_width = fw;
        config.options.scaled_height = fh;
    }
    // libwebp writes straight into our picture, and WebPFreeDecBuffer leaves external memory
    // alone.
    config.output.is_external_memory = 1;
    config.output.width = fw;
    config.output.height = fh;
    // Stored rows run bottom-up, so the frame's last row has the lowest address and is where the
    // buffer starts. With fy = 2 and fh = 3 it begins at row 4 and goes on through rows 3 and 2 as
    // addresses rise; flipping puts the frame's top line into row 2.
    config.output.u.RGBA.rgba = p.TopRow(fy + fh - 1) + static_cast<size_t>(fx) * 4;
    config.output.u.RGBA.stride = static_cast<int>(p.stride());
    // The last row in memory counts only the frame's own pixels; a full stride there could reach
    // past the block when fx is above 0. With a stride of 400, fw = 50 and fh = 10 this is 3600 +
    // 200 = 3800 bytes.
    config.output.u.RGBA.size = p.stride() * static_cast<size_t>(fh - 1) + static_cast<size_t>(fw) * 4;
    const VP8StatusCode status = WebPDecode(bytes, size, &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK) {
        // A failed decode may already have written some rows, so the picture is dropped.
        d->picture.reset();
        *error = StatusText(status);
        return false;
    }
    InvertFourthBytes(p);
    return true;
}

namespace {

// Everything libwebp allocates for one picture. The constructor initialises each part, so the
// destructor is right after a failure at any step. Bytes taken from `writer` or `assembled` are
// valid only while this lives.
struct Encoded {
    WebPPicture picture;
    WebPMemoryWriter writer;
    WebPMux *mux = nullptr;
    WebPData assembled = {nullptr, 0};
    Encoded() {
        WebPPictureInit(&picture);
        WebPMemoryWriterInit(&writer);
    }
    ~Encoded() {
        WebPPictureFree(&picture);
        WebPMemoryWriterClear(&writer);
        WebPMuxDelete(mux);
        WebPDataClear(&assembled);
    }
};

// For lossless output libwebp reads `quality` as compression effort, not as fidelity.
bool ConfigFor(const WriteOptions &options, WebPConfig *config) {
    if (!WebPConfigInit(config)) return false;
    config->quality = static_cast<float>(options.quality);
    config->lossless = options.lossless ? 1 : 0;
    config->exact = options.lossless ? 1 : 0;  // keep colours under transparent pixels
    return true;
}

// `picture` (initialised) in libwebp's ARGB, or false when memory runs out.
// Without `alpha` (the picture is known opaque) every alpha is 255, as the
// other writers take the flags without looking.
bool FillPicture(const Picture &p, WebPPicture *picture, bool alpha = true) {
    // Must be set before WebPPictureAlloc, which allocates either ARGB or YUV planes according to
    // this flag.
    picture->use_argb = 1;
    picture->width = p.width();
    picture->height = p.height();
    if (!WebPPictureAlloc(picture)) return false;
    // Our pixel word is B | G << 8 | R << 16 | (255 - alpha) << 24, libwebp's
    // ARGB is the same with alpha itself on top.
    const uint32_t flip = alpha ? 0xFF000000u : 0, fill = alpha ? 0 : 0xFF000000u;
    for (int32_t y = 0; y < p.height(); ++y) {
        const auto *src = reinterpret_cast<const uint32_t *>(p.TopRow(y));
        // argb_stride counts pixels, not bytes.
        uint32_t *dst = picture->argb + static_cast<size_t>(y) * picture->argb_stride;
        for (int32_t x = 0; x < p.width(); ++x) dst[x] = (src[x] ^ flip) | fill;
    }
    return true;
}

// Owns the animation encoder and the assembled file, which must last until the sink has taken its
// bytes.
struct AnimEncoded {
    WebPAnimEncoder *encoder = nullptr;
    WebPData data = {nullptr, 0};
    ~AnimEncoded() {
        WebPAnimEncoderDelete(encoder);
        WebPDataClear(&data);
    }
};

}  // namespace

// Encodes into memory, wraps the result in a container if there is metadata to add, and writes to
// `out` only when the file is complete, so an encoding failure leaves the sink unwritten.
bool EncodeWebp(const EncodeJob &job, Sink &out, std::string *error) {
    const Picture &p = *job.picture;
    WebPConfig config;
    if (!ConfigFor(*job.options, &config)) {
        *error = "WebP encoder unavailable";
        return false;
    }
    Encoded e;
    if (!FillPicture(p, &e.picture, job.alpha)) {
        *error = "out of memory";
        return false;
    }
    // WebPEncode hands its output to this callback piece by piece, and custom_ptr tells the
    // callback which buffer to append to.
    e.picture.writer = WebPMemoryWrite;
    e.picture.custom_ptr = &e.writer;
    if (!WebPEncode(&config, &e.picture)) {
        *error = e.picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
                         e.picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY
                     ? "out of memory"
                     : "WebP encoding failed (error " + std::to_string(e.picture.error_code) + ")";
        return false;
    }
    const bool icc = job.icc && !job.icc->empty();
    const bool exif = job.exif && !job.exif->empty();
    // XMP over the limit is left out without an error.
    const bool xmp = job.xmp && !job.xmp->empty() && job.xmp->size() <= kMaxXmpBytes;
    const uint8_t *bytes = e.writer.mem;
    size_t size = e.writer.size;
    if (icc || exif || xmp) {
        e.mux = WebPMuxNew();
        const WebPData image = {e.writer.mem, e.writer.size};
        // The final 0 tells the mux not to copy: the encoded image and the job's ICC, EXIF and XMP
        // buffers must stay unchanged until WebPMuxAssemble has run.
        bool ok = e.mux && WebPMuxSetImage(e.mux, &image, 0) == WEBP_MUX_OK;
        if (ok && icc) {
            const WebPData chunk = {job.icc->data(), job.icc->size()};
            ok = WebPMuxSetChunk(e.mux, "ICCP", &chunk, 0) == WEBP_MUX_OK;
        }
        if (ok && exif) {
            const WebPData chunk = {job.exif->data(), job.exif->size()};
            ok = WebPMuxSetChunk(e.mux, "EXIF", &chunk, 0) == WEBP_MUX_OK;
        }
        if (ok && xmp) {
            const WebPData chunk = {job.xmp->data(), job.xmp->size()};
            ok = WebPMuxSetChunk(e.mux, "XMP ", &chunk, 0) == WEBP_MUX_OK;
        }
        ok = ok && WebPMuxAssemble(e.mux, &e.assembled) == WEBP_MUX_OK;
        if (!ok) {
            *error = "WebP encoding failed (adding the ICC profile, EXIF or XMP)";
            return false;
        }
        bytes = e.assembled.bytes;
        size = e.assembled.size;
    }
    if (out.Write(bytes, size)) return true;
    *error = out.Error();
    return false;
}

// Each frame at its start time, in milliseconds from the first; the
// encoder finds what changed between frames itself.
bool EncodeWebpFrames(const Animation &a, const WriteOptions &options, Sink &out, std::string *error) {
    WebPConfig config;
    WebPAnimEncoderOptions anim;
    if (!ConfigFor(options, &config) || !WebPAnimEncoderOptionsInit(&anim)) {
        *error = "WebP encoder unavailable";
        return false;
    }
    anim.anim_params.loop_count = a.loop_count;
    AnimEncoded e;
    // The first frame sets the canvas size, so the animation must hold at least one frame, and
    // durations_ms needs an entry for each.
    e.encoder = WebPAnimEncoderNew(a.frames[0].width(), a.frames[0].height(), &anim);
    if (!e.encoder) {
        *error = "out of memory";
        return false;
    }
    int64_t at = 0;
    // Runs one round more than there are frames. The encoder takes start times, so the closing
    // null frame is what gives the last one its length: durations of 100 and 150 add frames at 0
    // and 100 and end at 250.
    for (size_t i = 0; i <= a.frames.size(); ++i) {
        // libwebp takes the time as an int. The 64-bit sum is tested before each cast; 2147483647
        // ms is a little under 25 days.
        if (at > INT32_MAX) {
            *error = "WebP holds at most 24 days of animation";
            return false;
        }
        bool ok = true;
        if (i == a.frames.size()) {
            ok = WebPAnimEncoderAdd(e.encoder, nullptr, static_cast<int>(at), nullptr);
        } else {
            // Lives for one round, so only one converted frame is held here at a time.
            Encoded frame;
            ok = FillPicture(a.frames[i], &frame.picture) &&
                 WebPAnimEncoderAdd(e.encoder, &frame.picture, static_cast<int>(at), &config);
            at += a.durations_ms[i];
        }
        if (!ok) {
            // If FillPicture failed, the encoder has no error of its own to tell, and the fallback
            // text applies.
            const char *why = WebPAnimEncoderGetError(e.encoder);
            *error = std::string("WebP encoding failed (") + (why && *why ? why : "out of memory") + ")";
            return false;
        }
    }
    if (!WebPAnimEncoderAssemble(e.encoder, &e.data)) {
        *error = std::string("WebP encoding failed (") + WebPAnimEncoderGetError(e.encoder) + ")";
        return false;
    }
    if (out.Write(e.data.bytes, e.data.size)) return true;
    *error = out.Error();
    return false;
}
}  // namespace px::files
