// JPEG through libjpeg(-turbo), which converts to and from the library's
// blue-green-red-x byte order itself. libjpeg reports errors by longjmp; as
// for PNG, the steps that can jump keep their state in the caller's struct.
// Warnings about damaged data are errors here: a truncated file would
// otherwise decode "successfully" with a grey lower part.
#include "codecs.h"
#include "exif.h"
#include "jpeg_libjpeg.h"
#include "metadata.h"

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace px::files { using namespace px::steps;

namespace libjpeg {

void OnError(j_common_ptr info) {
    auto *e = reinterpret_cast<Error *>(info->err);
    (*info->err->format_message)(info, e->message);
    if (e->why == Why::None && info->err->msg_code == JERR_OUT_OF_MEMORY) e->why = Why::Memory;
    if (e->why == Why::None && info->err->msg_code == JERR_NO_BACKING_STORE) e->why = Why::Working;
    std::longjmp(e->jump, 1);
}

namespace {

void OnMessage(j_common_ptr info, int level) {
    if (level >= 0) return;  // trace messages
    auto *e = reinterpret_cast<Error *>(info->err);
    if (info->err->msg_code == JWRN_JPEG_EOF) e->why = Why::FileEnded;
    OnError(info);
}

// CMYK as Adobe writes it holds 255 - ink; plain CMYK holds the ink.
void CmykRowToBgr(uint8_t *row, int32_t width, bool inverted) {
    for (int32_t x = 0; x < width; ++x, row += 4) {
        unsigned c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
        row[0] = static_cast<uint8_t>((y * k + 127) / 255);
        row[1] = static_cast<uint8_t>((m * k + 127) / 255);
        row[2] = static_cast<uint8_t>((c * k + 127) / 255);
        row[3] = 0;
    }
}

}  // namespace

void UseErrors(jpeg_error_mgr *manager) {
    manager->error_exit = OnError;
    manager->emit_message = OnMessage;
}

[[noreturn]] void Fail(j_common_ptr info, Why why) {
    auto *e = reinterpret_cast<Error *>(info->err);
    e->why = why;
    std::longjmp(e->jump, 1);
}

void AskForPixels(j_decompress_ptr info, int factor, bool cmyk) {
    if (factor > 1) {
        info->scale_num = 1;
        info->scale_denom = static_cast<unsigned>(factor);
    }
    info->out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
}

bool UpsamplesBetweenRows(j_decompress_ptr info) {
    if (!info->do_fancy_upsampling) return false;
    for (int c = 0; c < info->num_components; ++c) {
        const jpeg_component_info &comp = info->comp_info[c];
#if JPEG_LIB_VERSION >= 70
        const int rows = comp.v_samp_factor * comp.DCT_v_scaled_size / info->min_DCT_v_scaled_size;
#else
        const int rows = comp.v_samp_factor * comp.DCT_scaled_size / info->min_DCT_scaled_size;
#endif
        if (rows != info->max_v_samp_factor) return true;
    }
    return false;
}

void FinishRow(uint8_t *row, int32_t width, bool cmyk, bool adobe) {
    if (cmyk)
        CmykRowToBgr(row, width, adobe);
    else
        ClearFourthBytes(row, static_cast<size_t>(width));
}

}  // namespace libjpeg

namespace {
using namespace libjpeg;

// A progressive file may repeat scans without end, each one a pass over the
// whole picture: as libjpeg-turbo's own tools do, more scans than any
// encoder writes is an error. Under that, a large picture of many scans
// still costs scans x pixels, so the work is bounded too: at most this many
// passes over the largest picture the pixel cap allows. Encoders write 6
// (grey) to 10 (colour) scans, scan-optimising ones a few more, so no
// photograph comes near; a hostile 9000 x 9000 of 497 scans is refused at
// its 71st under the default cap, after about 2 s of work.
constexpr int kMaxScans = 500;
constexpr int64_t kMaxScanPasses = 32;
constexpr size_t kBufferSize = 1 << 16;
// A picture larger than this that a first step takes row by row goes to it
// as the bands come rather than being held whole: a few bands at a time
// are held instead, at the cost of more bands, and the step's work on one
// thread rather than the pool's.
constexpr int64_t kMostWholeBandedBytes = int64_t{48} << 20;

struct Progress {
    jpeg_progress_mgr manager;
    int scan = 0;         // the last scan counted
    int64_t work = 0;     // pixels x scans begun
    int64_t budget = 0;   // the most work allowed
};

// Called as each scan's data is consumed: every new scan is counted whole
// when it starts, before its work is done.
void OnProgress(j_common_ptr info) {
    auto *p = reinterpret_cast<Progress *>(info->progress);
    const auto *d = reinterpret_cast<j_decompress_ptr>(info);
    if (d->input_scan_number > kMaxScans) Fail(info, Why::Scans);
    if (d->input_scan_number > p->scan) {
        p->work += (d->input_scan_number - p->scan) * int64_t{d->image_width} * d->image_height;
        p->scan = d->input_scan_number;
        if (p->work > p->budget) Fail(info, Why::Work);
    }
}

struct Source {
    jpeg_source_mgr manager;
    Input *in;
    JOCTET buffer[kBufferSize];
};

void InitSource(j_decompress_ptr) {}

boolean FillInput(j_decompress_ptr info) {
    auto *s = reinterpret_cast<Source *>(info->src);
    size_t n = s->in->Read(s->buffer, kBufferSize);
    if (n == 0) {
        // An end marker keeps libjpeg going; the warning makes it an error.
        WARNMS(info, JWRN_JPEG_EOF);
        s->buffer[0] = 0xFF;
        s->buffer[1] = JPEG_EOI;
        n = 2;
    }
    s->manager.next_input_byte = s->buffer;
    s->manager.bytes_in_buffer = n;
    return TRUE;
}

void SkipInput(j_decompress_ptr info, long count) {
    auto *s = reinterpret_cast<Source *>(info->src);
    while (count > 0) {
        if (static_cast<size_t>(count) <= s->manager.bytes_in_buffer) {
            s->manager.next_input_byte += count;
            s->manager.bytes_in_buffer -= static_cast<size_t>(count);
            return;
        }
        count -= static_cast<long>(s->manager.bytes_in_buffer);
        s->manager.bytes_in_buffer = 0;
        FillInput(info);
    }
}

void TermSource(j_decompress_ptr) {}

struct DecodeState {
    jpeg_decompress_struct info;
    Error error;
    Progress progress;
    Source *source = nullptr;
    // Where the file starts in the input, and how many threads may decode
    // it in bands.
    uint64_t start = 0;
    int band_threads = 1;
    Decoded *decoded = nullptr;
    bool header_only = false;
    bool refused = false;
    std::string *error_text = nullptr;
    // Outside Decode's frame, which libjpeg's errors jump back into.
    std::unique_ptr<RowStream> stream;
};

constexpr uint8_t kIccTag[] = "ICC_PROFILE";  // with its NUL: 12 bytes
constexpr uint8_t kXmpTag[] = "http://ns.adobe.com/xap/1.0/";  // with its NUL: 29 bytes
constexpr uint8_t kPhotoshopTag[] = "Photoshop 3.0";  // with its NUL: 14 bytes
constexpr size_t kIccHeader = sizeof kIccTag + 2;  // then sequence number and count

// The profile the APP2 segments hold, or nothing when they do not make one
// whole: a count that differs or is 0, a number outside 1..count or given
// twice, a segment missing or empty. Such a profile is dropped and the
// picture kept, as djpeg and other readers do.
std::vector<uint8_t> IccProfile(jpeg_saved_marker_ptr markers) {
    const jpeg_saved_marker_ptr none = nullptr;
    std::vector<jpeg_saved_marker_ptr> parts;
    for (jpeg_saved_marker_ptr m = markers; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 2 || m->data_length < kIccHeader ||
            std::memcmp(m->data, kIccTag, sizeof kIccTag) != 0)
            continue;
        const unsigned number = m->data[sizeof kIccTag], count = m->data[sizeof kIccTag + 1];
        if (parts.empty()) parts.assign(count, none);
        if (count == 0 || count != parts.size() || number == 0 || number > count || parts[number - 1] ||
            m->data_length == kIccHeader)
            return {};
        parts[number - 1] = m;
    }
    std::vector<uint8_t> profile;
    for (jpeg_saved_marker_ptr m : parts) {
        if (!m) return {};
        profile.insert(profile.end(), m->data + kIccHeader, m->data + m->data_length);
    }
    return profile;
}

void TakeMetadata(DecodeState *s) {
    Metadata &m = s->decoded->metadata;
    for (jpeg_saved_marker_ptr marker = s->info.marker_list; marker; marker = marker->next) {
        if (marker->marker != JPEG_APP0 + 1 || marker->data_length < 6 ||
            std::memcmp(marker->data, "Exif\0\0", 6) != 0)
            continue;
        m.exif.assign(marker->data, marker->data + marker->data_length);
        if (NormaliseExif(&m.exif)) {
            m.orientation = ExifOrientation(m.exif);
            break;
        }
        m.exif.clear();
    }
    m.icc = IccProfile(s->info.marker_list);
    for (jpeg_saved_marker_ptr marker = s->info.marker_list; marker; marker = marker->next) {
        const uint8_t *data = marker->data;
        const size_t n = marker->data_length;
        if (marker->marker == JPEG_APP0 + 1 && m.xmp.empty() && n > sizeof kXmpTag &&
            std::memcmp(data, kXmpTag, sizeof kXmpTag) == 0)
            m.xmp.assign(data + sizeof kXmpTag, data + n);
        if (marker->marker == JPEG_APP0 + 13 && m.iptc.empty() && n > sizeof kPhotoshopTag &&
            std::memcmp(data, kPhotoshopTag, sizeof kPhotoshopTag) == 0)
            m.iptc = IptcFromResources(data + sizeof kPhotoshopTag, n - sizeof kPhotoshopTag);
    }
    // A JFIF header without a unit gives only the aspect ratio.
    if (s->info.saw_JFIF_marker && (s->info.density_unit == 1 || s->info.density_unit == 2) &&
        s->info.X_density && s->info.Y_density) {
        m.resolution.unit = s->info.density_unit == 1 ? Resolution::Unit::Inch : Resolution::Unit::Centimetre;
        m.resolution.x = s->info.X_density;
        m.resolution.y = s->info.Y_density;
    }
}




// A first step on the rows fails only for want of memory.
bool StepFailed(DecodeState *s) {
    *s->error_text = "out of memory";
    s->refused = true;
    return false;
}

bool Decode(DecodeState *s) {
    if (setjmp(s->error.jump)) return false;
    Decoded *d = s->decoded;
    jpeg_create_decompress(&s->info);
    s->info.mem->max_memory_to_use = kMaxWorkingMemory;
    s->info.src = &s->source->manager;
    s->progress.manager.progress_monitor = OnProgress;
    s->progress.budget = kMaxScanPasses * EffectivePixelCap(d->max_pixels);
    s->info.progress = &s->progress.manager;
    jpeg_save_markers(&s->info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_save_markers(&s->info, JPEG_APP0 + 2, 0xFFFF);
    jpeg_save_markers(&s->info, JPEG_APP0 + 13, 0xFFFF);
    jpeg_read_header(&s->info, TRUE);
    d->width = s->info.image_width;
    d->height = s->info.image_height;
    d->metadata.grey = s->info.jpeg_color_space == JCS_GRAYSCALE;
    TakeMetadata(s);
    // DCT scaling: libjpeg gives ceil(side / factor) and never allocates
    // the full picture, so the cap is on what it does allocate.
    const int factor = s->header_only ? 1 : AllowedReduction(*d, d->width, d->height);
    if (factor > 1) NoteReduction(d, factor);
    if (!CheckSize(*d, d->width, d->height, s->error_text)) {
        s->refused = true;
        return false;
    }
    if (s->header_only) return true;
    const bool cmyk = s->info.jpeg_color_space == JCS_CMYK || s->info.jpeg_color_space == JCS_YCCK;
    AskForPixels(&s->info, factor, cmyk);
    // Before anything the bands own: libjpeg's errors jump out of here.
    jpeg_calc_output_dimensions(&s->info);
    if (s->band_threads > 1) {
        BandedRead read;
        read.in = s->source->in;
        read.start = s->start;
        read.threads = s->band_threads;
        read.factor = factor;
        read.cmyk = cmyk;
        read.adobe = s->info.saw_Adobe_marker;
        read.context_rows = UpsamplesBetweenRows(&s->info);
        // A small picture is decoded whole and the step runs on it over
        // the pool, which is quicker than the step on one thread.
        if (d->width * d->height * 4 > kMostWholeBandedBytes) read.step = FirstStepOnRows(*d, d->width, d->height);
        if (ReadInBands(read, d)) return true;
    }
    jpeg_start_decompress(&s->info);
    if (s->info.output_components != 4) ERREXIT(&s->info, JERR_CONVERSION_NOTIMPL);
    // Rows go straight into a picture of the size planned from the header,
    // or to the first step as they come.
    if (s->info.output_width != d->width || s->info.output_height != d->height)
        ERREXIT(&s->info, JERR_BAD_STATE);
    s->stream = StartRowScale(*d, d->width, d->height);
    const bool step_clears = s->stream && !cmyk;
    if (step_clears) s->stream->StepClearsFourthBytes();
    if (!s->stream && !NewPicture(d, s->error_text)) {
        s->refused = true;
        jpeg_abort_decompress(&s->info);
        return false;
    }
    const auto width = static_cast<int32_t>(d->width);
    while (s->info.output_scanline < s->info.output_height) {
        const auto y = static_cast<int32_t>(s->info.output_scanline);
        JSAMPROW row = s->stream ? s->stream->Row(y) : d->picture.TopRow(y);
        if (!row) {
            jpeg_abort_decompress(&s->info);
            return StepFailed(s);
        }
        if (jpeg_read_scanlines(&s->info, &row, 1) != 1) ERREXIT(&s->info, JERR_INPUT_EMPTY);
        // While the row is still in the cache.
        if (!step_clears) FinishRow(row, width, cmyk, s->info.saw_Adobe_marker);
        if (s->stream) s->stream->Written(y);
    }
    jpeg_finish_decompress(&s->info);
    if (!s->stream) {
        d->picture.set_flags({Greyness::Unknown, true});
        return true;
    }
    d->picture = s->stream->Finish();
    if (!d->picture) return StepFailed(s);
    d->metadata.first_step_run = true;
    return true;
}

struct Destination {
    jpeg_destination_mgr manager;
    Sink *out;
    JOCTET buffer[kBufferSize];
};

void InitDestination(j_compress_ptr info) {
    auto *d = reinterpret_cast<Destination *>(info->dest);
    d->manager.next_output_byte = d->buffer;
    d->manager.free_in_buffer = kBufferSize;
}

boolean EmptyOutput(j_compress_ptr info) {
    auto *d = reinterpret_cast<Destination *>(info->dest);
    if (!d->out->Write(d->buffer, kBufferSize)) ERREXIT(info, JERR_FILE_WRITE);
    InitDestination(info);
    return TRUE;
}

void TermDestination(j_compress_ptr info) {
    auto *d = reinterpret_cast<Destination *>(info->dest);
    if (!d->out->Write(d->buffer, kBufferSize - d->manager.free_in_buffer)) ERREXIT(info, JERR_FILE_WRITE);
}

struct EncodeState {
    jpeg_compress_struct info;
    Error error;
    Destination *destination = nullptr;
    const EncodeJob *job = nullptr;
    std::vector<uint8_t> row;
};

// A transparent pixel laid on the background colour, as JPEG has no alpha.
void FlattenRow(const uint8_t *src, uint8_t *dst, int32_t width, uint32_t background) {
    const unsigned bg[3] = {background & 0xFF, (background >> 8) & 0xFF, (background >> 16) & 0xFF};
    for (int32_t x = 0; x < width; ++x, src += 4, dst += 4) {
        const unsigned a = 255u - src[3];
        for (int c = 0; c < 3; ++c) dst[c] = static_cast<uint8_t>((src[c] * a + bg[c] * (255 - a) + 127) / 255);
        dst[3] = 0;
    }
}

// Luma's sampling factors (chroma keeps 1 x 1): 4:4:4 keeps every chroma
// sample, 4:2:2 halves them across, 4:2:0 across and down.
void SetSubsampling(j_compress_ptr info, const WriteOptions &options) {
    int mode = options.subsampling;
    if (mode == 0) mode = options.quality >= kJpegFullChromaQuality ? 444 : 420;
    info->comp_info[0].h_samp_factor = mode == 444 ? 1 : 2;
    info->comp_info[0].v_samp_factor = mode == 420 ? 2 : 1;
    for (int c = 1; c < info->num_components; ++c) info->comp_info[c].h_samp_factor = info->comp_info[c].v_samp_factor = 1;
}

bool Encode(EncodeState *s) {
    if (setjmp(s->error.jump)) return false;
    const EncodeJob &job = *s->job;
    const Picture &p = *job.picture;
    const uint32_t bg = job.options->background;
    // Grey stays grey on a grey background only.
    const bool grey =
        job.grey && (!job.alpha || (((bg >> 16) & 0xFF) == ((bg >> 8) & 0xFF) && ((bg >> 8) & 0xFF) == (bg & 0xFF)));
    jpeg_create_compress(&s->info);
    s->info.dest = &s->destination->manager;
    s->info.image_width = static_cast<JDIMENSION>(p.width());
    s->info.image_height = static_cast<JDIMENSION>(p.height());
    s->info.input_components = grey ? 1 : 4;
    s->info.in_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;  // the fourth byte is not read
    jpeg_set_defaults(&s->info);
    jpeg_set_quality(&s->info, job.options->quality, TRUE);
    if (!grey) SetSubsampling(&s->info, *job.options);
    if (job.options->progressive) jpeg_simple_progression(&s->info);
    uint32_t x = 0, y = 0;
    // JFIF counts in whole dots per inch or per cm, up to 65535: per cm where
    // that is exact, else per inch, rounded to nearest.
    const Resolution *r = job.resolution;
    if (r && r->unit != Resolution::Unit::None) {
        double cx = 0, cy = 0;
        const bool cm = r->unit != Resolution::Unit::Inch &&
                        ResolutionInExact(*r, Resolution::Unit::Centimetre, &cx, &cy) && cx == std::floor(cx) &&
                        cy == std::floor(cy);
        if (ResolutionIn(*r, cm ? Resolution::Unit::Centimetre : Resolution::Unit::Inch, &x, &y)) {
            s->info.density_unit = cm ? 2 : 1;
            s->info.X_density = static_cast<UINT16>(std::min<uint32_t>(x, 65535));
            s->info.Y_density = static_cast<UINT16>(std::min<uint32_t>(y, 65535));
        }
    }
    jpeg_start_compress(&s->info, TRUE);
    if (job.exif && !job.exif->empty() && job.exif->size() <= kJpegMaxExifBytes) {
        std::vector<uint8_t> &app1 = s->row;  // reused below for rows
        app1.assign({'E', 'x', 'i', 'f', 0, 0});
        app1.insert(app1.end(), job.exif->begin(), job.exif->end());
        jpeg_write_marker(&s->info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    // A larger profile is left out (LeftOutNote says so): one that does
    // not fit the segments' count byte would make a file that readers
    // refuse.
    if (job.icc && !job.icc->empty() && job.icc->size() <= kJpegMaxIccBytes)
        jpeg_write_icc_profile(&s->info, job.icc->data(), static_cast<unsigned>(job.icc->size()));
    if (job.xmp && !job.xmp->empty() && job.xmp->size() <= kJpegMaxXmpBytes) {
        std::vector<uint8_t> &app1 = s->row;
        app1.assign(kXmpTag, kXmpTag + sizeof kXmpTag);
        app1.insert(app1.end(), job.xmp->begin(), job.xmp->end());
        jpeg_write_marker(&s->info, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    if (job.iptc && !job.iptc->empty() && job.iptc->size() <= kJpegMaxIptcBytes) {
        const std::vector<uint8_t> app13 = IptcSegment(*job.iptc);
        jpeg_write_marker(&s->info, JPEG_APP0 + 13, app13.data(), static_cast<unsigned>(app13.size()));
    }
    s->row.resize(p.stride());
    while (s->info.next_scanline < s->info.image_height) {
        const uint8_t *src = p.TopRow(static_cast<int32_t>(s->info.next_scanline));
        JSAMPROW row = const_cast<JSAMPROW>(src);
        if (job.alpha) {
            FlattenRow(src, s->row.data(), p.width(), bg);
            row = s->row.data();
        }
        if (grey) {
            for (int32_t x = 0; x < p.width(); ++x) s->row[x] = row[x * 4];
            row = s->row.data();
        }
        jpeg_write_scanlines(&s->info, &row, 1);
    }
    jpeg_finish_compress(&s->info);
    return true;
}

}  // namespace

bool DecodeJpeg(Input &in, Decoded *d, bool header_only, std::string *error) {
    auto source = std::make_unique<Source>();
    source->in = &in;
    source->manager.init_source = InitSource;
    source->manager.fill_input_buffer = FillInput;
    source->manager.skip_input_data = SkipInput;
    source->manager.resync_to_restart = jpeg_resync_to_restart;
    source->manager.term_source = TermSource;
    source->manager.bytes_in_buffer = 0;
    source->manager.next_input_byte = nullptr;
    auto s = std::make_unique<DecodeState>();
    s->source = source.get();
    s->decoded = d;
    s->start = in.position();
    s->band_threads = header_only ? 1 : DecodeThreads(*d);
    s->header_only = header_only;
    s->error_text = error;
    s->info.err = jpeg_std_error(&s->error.manager);
    UseErrors(&s->error.manager);
    bool ok = false;
    try {
        // Copying a profile or EXIF out may find no memory; libjpeg's state
        // must still be freed.
        ok = Decode(s.get());
    } catch (const std::bad_alloc &) {
        s->error.why = Why::Memory;
    }
    s->stream.reset();  // a step still waiting for rows is told there are none
    jpeg_destroy_decompress(&s->info);
    if (ok || s->refused) return ok;
    d->picture.reset();
    switch (s->error.why) {
        case Why::FileEnded:
            *error = in.failed() ? in.ReadError() : "truncated JPEG (the file ends early)";
            break;
        case Why::Scans:
            *error = "JPEG refused: more than " + std::to_string(kMaxScans) + " scans";
            break;
        case Why::Work:
            *error = "JPEG refused: " + std::to_string(s->progress.scan) + " scans of " + std::to_string(d->width) +
                     " x " + std::to_string(d->height) + " pixels are more decoding work than " +
                     std::to_string(kMaxScanPasses) + " passes over the " +
                     std::to_string(EffectivePixelCap(d->max_pixels)) + " pixels the cap allows";
            break;
        case Why::Memory:
            *error = "out of memory";
            break;
        case Why::Working:
            *error = "JPEG refused: decoding needs more than " + std::to_string(kMaxWorkingMemory >> 20) +
                     " MiB of working memory";
            break;
        default:
            *error = std::string("corrupt JPEG (") + s->error.message + ")";
            break;
    }
    return false;
}

bool EncodeJpeg(const EncodeJob &job, Sink &out, std::string *error) {
    auto destination = std::make_unique<Destination>();
    destination->out = &out;
    destination->manager.init_destination = InitDestination;
    destination->manager.empty_output_buffer = EmptyOutput;
    destination->manager.term_destination = TermDestination;
    auto s = std::make_unique<EncodeState>();
    s->destination = destination.get();
    s->job = &job;
    s->info.err = jpeg_std_error(&s->error.manager);
    s->error.manager.error_exit = OnError;
    const bool ok = Encode(s.get());
    jpeg_destroy_compress(&s->info);
    if (ok) return true;
    if (out.failed())
        *error = out.Error();
    else if (s->error.why == Why::Memory)
        *error = "out of memory";
    else
        *error = std::string("JPEG encoding failed (") + s->error.message + ")";
    return false;
}
}  // namespace px::files
