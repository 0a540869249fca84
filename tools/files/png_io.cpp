// PNG through libpng. libpng reports errors by longjmp, so the decoding and
// encoding steps run in small functions that keep all their state in a
// struct owned by the caller: nothing with a destructor lives in a frame that
// a longjmp leaves.
#include "codecs.h"
#include "exif.h"
#include "metadata.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace px::files { using namespace px::steps;

namespace {

// Ancillary chunks (text, profiles, EXIF) may take at most this much: a
// small file cannot make us allocate gigabytes for a chunk it claims.
constexpr png_alloc_size_t kChunkCap = png_alloc_size_t{16} << 20;
constexpr png_uint_32 kChunkCount = 1000;

struct PngState {
    png_structp png = nullptr;
    png_infop info = nullptr;
    std::string message;
    bool file_ended = false;
    bool out_of_memory = false;
    Input *in = nullptr;
    Sink *out = nullptr;
    Decoded *decoded = nullptr;
    const EncodeJob *job = nullptr;
    std::string *error = nullptr;
    bool header_only = false;
    bool refused = false;  // our own check failed; *error says why
    bool xmp_seen = false;
    std::string xmp_text;  // the XMP to write, NUL-terminated as libpng takes text
    std::vector<uint8_t> row;
    // Reading whole whatever the options say: the second read of a picture
    // that an eXIf after its pixels turned.
    bool whole = false;
    bool read_again = false;  // the rows went to the first step, but the picture turns
    // Outside Decode's frame, which libpng's errors jump back into.
    std::unique_ptr<RowStream> stream;
};

void OnError(png_structp png, png_const_charp message) {
    auto *state = static_cast<PngState *>(png_get_error_ptr(png));
    state->message = message;
    if (std::strstr(message, "memory") || std::strstr(message, "Insufficient")) state->out_of_memory = true;
    std::longjmp(png_jmpbuf(png), 1);
}

void OnWarning(png_structp, png_const_charp) {}

void ReadBytes(png_structp png, png_bytep data, size_t length) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    if (state->in->Read(data, length) != length) {
        state->file_ended = !state->in->failed();
        png_error(png, state->in->failed() ? "read error" : "the file ends early");
    }
}

void WriteBytes(png_structp png, png_bytep data, size_t length) {
    auto *state = static_cast<PngState *>(png_get_io_ptr(png));
    if (!state->out->Write(data, length)) png_error(png, "write failed");
}

void Flush(png_structp) {}

constexpr char kXmpKeyword[] = "XML:com.adobe.xmp";  // with its NUL: 18 bytes

// An iTXt chunk is keyword, NUL, compression flag and method, language tag,
// NUL, translated keyword, NUL, text: XMP is the text of the one whose
// keyword says so, inflated (up to the cap) when the flag is set. True when
// the chunk was the XMP one, kept or not.
bool XmpFromItxt(Metadata *m, const uint8_t *data, size_t size) {
    if (size < sizeof kXmpKeyword + 2 || std::memcmp(data, kXmpKeyword, sizeof kXmpKeyword) != 0) return false;
    const uint8_t *p = data + sizeof kXmpKeyword, *end = data + size;
    const bool compressed = p[0] != 0;
    if (compressed && p[1] != 0) return true;  // only zlib is defined
    p += 2;
    for (int field = 0; field < 2; ++field) {
        p = static_cast<const uint8_t *>(std::memchr(p, 0, static_cast<size_t>(end - p)));
        if (!p) return true;
        ++p;
    }
    const size_t n = static_cast<size_t>(end - p);
    if (!compressed) {
        KeepCapped(m, "XMP", p, n, kMaxXmpBytes, &m->xmp);
        return true;
    }
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return true;
    std::vector<uint8_t> text;
    uint8_t buffer[16384];
    z.next_in = const_cast<Bytef *>(p);
    z.avail_in = static_cast<uInt>(std::min<size_t>(n, 0xFFFFFFFFu));
    int status = Z_OK;
    while (status == Z_OK && text.size() <= kMaxXmpBytes) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        status = inflate(&z, Z_NO_FLUSH);
        if (status == Z_OK || status == Z_STREAM_END) text.insert(text.end(), buffer, z.next_out);
    }
    inflateEnd(&z);
    if (text.size() > kMaxXmpBytes)
        m->dropped.push_back("the XMP of more than " + std::to_string(kMaxXmpBytes) + " bytes");
    else if (status == Z_STREAM_END)
        m->xmp = static_cast<std::vector<uint8_t> &&>(text);
    return true;
}

void TakeMetadata(PngState *s) {
    Metadata &m = s->decoded->metadata;
    png_charp name = nullptr;
    int compression = 0;
    png_bytep profile = nullptr;
    png_uint_32 length = 0;
    if (m.icc.empty() && png_get_iCCP(s->png, s->info, &name, &compression, &profile, &length) && profile)
        m.icc.assign(profile, profile + length);
    // eXIf comes through libpng's unknown-chunk path, which honours the
    // chunk allocation cap (its own eXIf handler allocates what the chunk
    // claims).
    png_unknown_chunkp chunks = nullptr;
    const int count = png_get_unknown_chunks(s->png, s->info, &chunks);
    for (int i = 0; !s->xmp_seen && i < count; ++i)
        if (std::memcmp(chunks[i].name, "iTXt", 4) == 0 && chunks[i].data)
            s->xmp_seen = XmpFromItxt(&m, chunks[i].data, chunks[i].size);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    if (m.resolution.unit == Resolution::Unit::None && png_get_pHYs(s->png, s->info, &x, &y, &unit) &&
        unit == PNG_RESOLUTION_METER && x && y) {
        m.resolution.unit = Resolution::Unit::Metre;
        m.resolution.x = x;
        m.resolution.y = y;
    }
    for (int i = 0; m.exif.empty() && i < count; ++i) {
        if (std::memcmp(chunks[i].name, "eXIf", 4) != 0 || !chunks[i].data) continue;
        m.exif.assign(chunks[i].data, chunks[i].data + chunks[i].size);
        if (NormaliseExif(&m.exif))
            m.orientation = ExifOrientation(m.exif);
        else
            m.exif.clear();
    }
}

// Only what the picture needs is read: every other chunk is skipped unread
// (text chunks would otherwise be allocated at whatever size they claim).
void SkipUnusedChunks(png_structp png) {
    static const png_byte kSkipped[] =
        "tEXt\0zTXt\0sPLT\0hIST\0pCAL\0sCAL\0tIME\0oFFs\0sBIT\0bKGD\0cHRM\0gAMA\0sRGB\0cICP\0";
    // eXIf and iTXt (XMP) as raw chunks under the chunk cap; pHYs is read
    // by libpng (nine bytes).
    static const png_byte kKept[] = "eXIf\0iTXt";
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, nullptr, 0);
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kSkipped, static_cast<int>(sizeof kSkipped / 5));
    png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_ALWAYS, kKept, 2);
}

// A first step on the rows fails only for want of memory.
bool StepFailed(PngState *s) {
    *s->error = "out of memory";
    s->refused = true;
    return false;
}

// Rows go to the first step only when each comes once (not interlaced) and
// opaque (neither alpha nor tRNS): the step plans for opaque pixels alone.
// An eXIf may follow the pixels and turn the picture, which is then read
// again whole: with autorotate on, an input that cannot be read again (a
// pipe) is read whole from the first, unless an eXIf came before the pixels
// (the first one counts).
std::unique_ptr<RowStream> StartStream(const PngState &s, bool alpha, int passes) {
    const Decoded &d = *s.decoded;
    const bool may_turn = d.options && d.options->autorotate && d.metadata.exif.empty();
    if (s.whole || alpha || passes != 1 || (may_turn && !s.in->seekable())) return nullptr;
    return StartRowScale(d, d.width, d.height);
}

bool Decode(PngState *s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    Decoded *d = s->decoded;
    png_set_read_fn(s->png, s, ReadBytes);
    // Our own size check below is the one that counts.
    png_set_user_limits(s->png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_set_chunk_malloc_max(s->png, kChunkCap);
    png_set_chunk_cache_max(s->png, kChunkCount);
    png_set_benign_errors(s->png, 1);
    SkipUnusedChunks(s->png);
    png_read_info(s->png, s->info);
    d->width = png_get_image_width(s->png, s->info);
    d->height = png_get_image_height(s->png, s->info);
    const int colour = png_get_color_type(s->png, s->info);
    Metadata &m = d->metadata;
    m.bit_depth = png_get_bit_depth(s->png, s->info);
    m.grey = !(colour & PNG_COLOR_MASK_COLOR);
    m.palette = colour == PNG_COLOR_TYPE_PALETTE;
    if (m.palette) {
        png_colorp palette = nullptr;
        int entries = 0;
        m.grey = png_get_PLTE(s->png, s->info, &palette, &entries) != 0;
        for (int i = 0; m.grey && i < entries; ++i)
            m.grey = palette[i].red == palette[i].green && palette[i].green == palette[i].blue;
    }
    TakeMetadata(s);
    if (!CheckSize(*d, d->width, d->height, s->error)) {
        s->refused = true;
        return false;
    }
    if (s->header_only) return true;
    png_set_expand(s->png);  // palette and small greys to 8 bits, tRNS to alpha
    png_set_scale_16(s->png);  // rounds to nearest: (v * 255 + 32767) / 65535
    if (!(colour & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(s->png);
    png_set_bgr(s->png);
    // A file without alpha is opaque: its fourth bytes are written 0 (ours)
    // and nothing looks at them again.
    const bool alpha = (colour & PNG_COLOR_MASK_ALPHA) || png_get_valid(s->png, s->info, PNG_INFO_tRNS);
    if (!alpha) png_set_filler(s->png, 0, PNG_FILLER_AFTER);
    const int passes = png_set_interlace_handling(s->png);
    png_read_update_info(s->png, s->info);
    if (png_get_rowbytes(s->png, s->info) != static_cast<size_t>(d->width) * 4)
        png_error(s->png, "unexpected pixel layout after conversion");
    s->stream = StartStream(*s, alpha, passes);
    if (!s->stream && !NewPicture(d, s->error)) {
        s->refused = true;
        return false;
    }
    // Row by row into the picture (or the step's ring): no row table, and
    // interlaced passes are combined in place (each pixel is in one pass, so
    // all are written). Alpha becomes transparency as each row comes, unless
    // passes are to come over it.
    Picture &p = d->picture;
    const auto height = static_cast<int32_t>(d->height);
    uint8_t seen = 0;
    for (int pass = 0; pass < passes; ++pass)
        for (int32_t y = 0; y < height; ++y) {
            uint8_t *row = s->stream ? s->stream->Row(y) : p.TopRow(y);
            if (!row) return StepFailed(s);
            png_read_row(s->png, row, nullptr);
            if (s->stream)
                s->stream->Written(y);
            else if (alpha && passes == 1)
                seen |= InvertRowFourthBytes(row, p.width());
        }
    png_read_end(s->png, s->info);
    TakeMetadata(s);  // eXIf may follow the pixels
    if (s->stream) {
        d->picture = s->stream->Finish();
        // Turning and scaling do not commute to the byte: the step's result
        // is not the turned picture's.
        if (d->options->autorotate && d->metadata.orientation != 1) {
            s->read_again = true;
            return false;
        }
        if (!d->picture) return StepFailed(s);
        d->metadata.first_step_run = true;
        return true;
    }
    if (alpha && passes > 1)
        InvertFourthBytes(p);
    else
        p.set_flags({Greyness::Unknown, seen == 0});
    return true;
}

bool Encode(PngState *s) {
    if (setjmp(png_jmpbuf(s->png))) return false;
    const EncodeJob &job = *s->job;
    const Picture &p = *job.picture;
    png_set_write_fn(s->png, s, WriteBytes, Flush);
    png_set_benign_errors(s->png, 1);
    png_set_compression_level(s->png, job.options->png_compression);
    const int colour = job.grey ? (job.alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY)
                                : (job.alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
    png_set_IHDR(s->png, s->info, p.width(), p.height(), 8, colour, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (job.icc && !job.icc->empty())
        png_set_iCCP(s->png, s->info, "ICC profile", PNG_COMPRESSION_TYPE_BASE, job.icc->data(),
                     static_cast<png_uint_32>(job.icc->size()));
    if (job.exif && !job.exif->empty() && job.exif->size() < 0x7FFFFFFF)
        png_set_eXIf_1(s->png, s->info, static_cast<png_uint_32>(job.exif->size()),
                       const_cast<png_bytep>(job.exif->data()));
    uint32_t x = 0, y = 0;
    if (job.resolution && ResolutionIn(*job.resolution, Resolution::Unit::Metre, &x, &y))
        png_set_pHYs(s->png, s->info, x, y, PNG_RESOLUTION_METER);
    png_text xmp{};
    if (job.xmp && !job.xmp->empty() && job.xmp->size() <= kMaxXmpBytes) {
        xmp.compression = PNG_ITXT_COMPRESSION_NONE;
        xmp.key = const_cast<png_charp>(kXmpKeyword);
        xmp.text = const_cast<png_charp>(s->xmp_text.c_str());
        xmp.lang = const_cast<png_charp>("");
        xmp.lang_key = const_cast<png_charp>("");
        png_set_text(s->png, s->info, &xmp, 1);
    }
    png_write_info(s->png, s->info);
    const bool plain = !job.grey && !job.alpha;
    if (plain) {
        png_set_bgr(s->png);
        png_set_filler(s->png, 0, PNG_FILLER_AFTER);  // drops the fourth byte
    }
    for (int32_t y = 0; y < p.height(); ++y) {
        const uint8_t *row = p.TopRow(y);
        if (plain) {
            png_write_row(s->png, const_cast<png_bytep>(row));
            continue;
        }
        uint8_t *o = s->row.data();
        for (int32_t x = 0; x < p.width(); ++x, row += 4) {
            if (job.grey) {
                *o++ = row[0];
            } else {
                *o++ = row[2];
                *o++ = row[1];
                *o++ = row[0];
            }
            if (job.alpha) *o++ = static_cast<uint8_t>(255 - row[3]);
        }
        png_write_row(s->png, s->row.data());
    }
    png_write_end(s->png, s->info);
    return true;
}

// One read of the file from the input's position; `whole` keeps the rows
// from the first step. *read_again when the rows went to the step but the
// picture turns: nothing is kept then.
bool DecodePngOnce(Input &in, Decoded *d, bool header_only, bool whole, bool *read_again, std::string *error) {
    PngState s;
    s.in = &in;
    s.decoded = d;
    s.error = error;
    s.header_only = header_only;
    s.whole = whole;
    s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (s.png) s.info = png_create_info_struct(s.png);
    const bool made = s.info != nullptr;
    bool ok = false;
    try {
        // Copying a profile or EXIF out may find no memory; libpng's structs
        // must still be freed.
        ok = made && Decode(&s);
    } catch (const std::bad_alloc &) {
        s.out_of_memory = true;
    }
    s.stream.reset();  // a step still waiting for rows is told there are none
    png_destroy_read_struct(s.png ? &s.png : nullptr, s.info ? &s.info : nullptr, nullptr);
    *read_again = s.read_again;
    if (ok || s.refused || s.read_again) return ok;
    d->picture.reset();
    if (!made || s.out_of_memory)
        *error = "out of memory";
    else if (in.failed())
        *error = in.ReadError();
    else if (s.file_ended)
        *error = "truncated PNG (the file ends early)";
    else
        *error = "corrupt PNG (" + s.message + ")";
    return false;
}

}  // namespace

bool DecodePng(Input &in, Decoded *d, bool header_only, std::string *error) {
    const uint64_t start = in.position();
    bool read_again = false;
    const bool ok = DecodePngOnce(in, d, header_only, false, &read_again, error);
    if (!read_again) return ok;
    // From the start, without the step: only a seekable input gave its rows
    // to one while the picture could still turn (StartStream).
    d->picture.reset();
    d->metadata = Metadata{};
    if (!in.Seek(start)) {
        *error = in.failed() ? in.ReadError() : "cannot read the PNG again";
        return false;
    }
    return DecodePngOnce(in, d, header_only, true, &read_again, error);
}

bool EncodePng(const EncodeJob &job, Sink &out, std::string *error) {
    PngState s;
    s.out = &out;
    s.job = &job;
    s.row.resize(job.picture->stride());
    if (job.xmp) s.xmp_text.assign(job.xmp->begin(), job.xmp->end());
    s.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &s, OnError, OnWarning);
    if (s.png) s.info = png_create_info_struct(s.png);
    const bool made = s.info != nullptr;
    const bool ok = made && Encode(&s);
    png_destroy_write_struct(s.png ? &s.png : nullptr, s.info ? &s.info : nullptr);
    if (ok) return true;
    if (out.failed())
        *error = out.Error();
    else
        *error = "PNG encoding failed (" + (made && !s.out_of_memory ? s.message : std::string("out of memory")) + ")";
    return false;
}
}  // namespace px::files
