// The C interface of pixvane_files.h over the command's own reading, writing and
// batch code, so that its callers get the command's bytes.
#include "pixvane_files.h"

#include "batch_plan.h"
#include "c_message.h"
#include "formats.h"
#include "image_io.h"
#include "job.h"
#include "output_file.h"
#include "picture.h"
#include "program_options.h"
#include "read_steps.h"
#include "row_bands.h"
#include "shown.h"
#include "step_files.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace px::steps;
using namespace px::files;
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Lets C callers read, process, write and plan pictures through the C++ classes. A read checks its
// arguments, parses step words, decodes, runs the steps and hands the caller the picture's own
// block together with this struct, which keeps what the file said for a later write. Writing wraps
// the caller's image without copying it and passes it to the encoders. The conversion functions at
// the end move pixels between top-down rows of the caller and the library's bottom-up blocks.
// Entry points turn exceptions from the reading, writing and batch code into a message or a
// failure value, and reads share one process-wide pixel cap.
struct PixvaneMetadata {
    Metadata metadata;
    PictureFlags flags;  // of the picture read with it
};

namespace {

// The process's cap, as a setting (0: the library's limit alone).
std::atomic<int64_t> g_max_pixels{kDefaultMaxPixels};

// A view into an image's block, which it does not own. Rows lie bottom row first, each exactly
// width * 4 bytes, since four bytes a pixel need no padding.
struct Layout {
    uint8_t *bits = nullptr;
    int32_t width = 0, height = 0;
};

// The library's own answer, so that a foreign block's biSize moves nothing.
bool Describe(DIBHandle image, Layout *out) {
    // The call fills width and height as well, so they mean something only when the returned pixel
    // pointer is not null; callers here test the result before they use either.
    out->bits = static_cast<uint8_t *>(PixvaneImagePixels(image, &out->width, &out->height));
    return out->bits != nullptr;
}

// Blue, green, red, 255 - alpha to red, green, blue, alpha and back: the
// same rule both ways, on whole words (first and third bytes swapped, the
// fourth inverted) with masks and shifts only.
inline uint32_t Swapped(uint32_t v) {
    // On a little-endian machine the bytes 10, 20, 30, 0 (blue, green, red, opaque) are the word
    // 0x001E140A. Green stays, 0x1E moves to the bottom, 0x0A moves up to the third byte and the
    // XOR turns the top byte into 255: 0xFF0A141E, the bytes 30, 20, 10, 255. Applying it again
    // gives the first word back.
    return ((v & 0x0000FF00u) | ((v >> 16) & 0xFFu) | ((v & 0xFFu) << 16) | (v & 0xFF000000u)) ^ 0xFF000000u;
}

// A picture from this size on is written past the caches (non-temporal
// stores, as memcpy writes a large copy): it would not stay in them, and
// such stores do not read each line of the target before writing it, a
// third of a conversion's memory traffic.
constexpr size_t kStreamFromBytes = size_t{16} << 20;

// One row by Swapped, `width` pixels. Returns the AND of the words read,
// whose top byte is 255 when every alpha read was (RGBA rows in).
uint32_t SwapRedBlueAndInvertFourth(const uint8_t *from, uint8_t *to, int32_t width, bool stream) {
    // All ones is the neutral start for AND: a bit stays set only if it was set in each word read,
    // so a single alpha of 254 leaves the top byte at 254.
    uint32_t all = 0xFFFFFFFFu;
    int32_t x = 0;
    auto one = [&](int32_t at) {
        uint32_t v;
        // memcpy rather than a pointer cast, because the caller's rows need not be aligned to four
        // bytes.
        std::memcpy(&v, from + static_cast<size_t>(at) * 4, 4);
        all &= v;
        v = Swapped(v);
        std::memcpy(to + static_cast<size_t>(at) * 4, &v, 4);
    };
#if defined(__SSE2__)
    // Streaming stores need 16-byte aligned targets: pixels one by one up
    // to the first, which a target of whole words reaches.
    if (stream && reinterpret_cast<uintptr_t>(to) % 4 == 0) {
        // Takes at most three pixels. A target address that ends in 4 needs three of them (4, 8,
        // 12) before the next one falls on a multiple of 16. The test against `width` ends it
        // early in a very narrow row.
        for (; x < width && reinterpret_cast<uintptr_t>(to + static_cast<size_t>(x) * 4) % 16 != 0; ++x) one(x);
        const __m128i green_top = _mm_set1_epi32(static_cast<int>(0xFF00FF00u));
        const __m128i low = _mm_set1_epi32(0xFF), top = _mm_set1_epi32(static_cast<int>(0xFF000000u));
        __m128i read = _mm_set1_epi32(-1);
        // Only whole groups of four are taken, so neither the load nor the store passes the end of
        // the row; up to three pixels are left for the plain loop below.
        for (; x + 4 <= width; x += 4) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + static_cast<size_t>(x) * 4));
            read = _mm_and_si128(read, v);
            // The same rule as Swapped, on four pixels at once: green and the fourth byte stay in
            // place while red comes down. The next line moves blue up and inverts the fourth byte.
            __m128i w = _mm_or_si128(_mm_and_si128(v, green_top), _mm_and_si128(_mm_srli_epi32(v, 16), low));
            w = _mm_xor_si128(_mm_or_si128(w, _mm_slli_epi32(_mm_and_si128(v, low), 16)), top);
            _mm_stream_si128(reinterpret_cast<__m128i *>(to + static_cast<size_t>(x) * 4), w);
        }
        alignas(16) uint32_t lanes[4];
        _mm_store_si128(reinterpret_cast<__m128i *>(lanes), read);
        // Folds the four lanes into the one word that the single-pixel steps also keep, so the
        // result covers the whole row whichever path read a pixel.
        all &= lanes[0] & lanes[1] & lanes[2] & lanes[3];
    }
#else
    (void)stream;
#endif
    // The compiler makes vector code of this loop too, with plain stores.
    for (; x < width; ++x) one(x);
    // These are the words before conversion. PixvaneRowsToImage uses the top byte to find out
    // whether the picture is opaque; PixvaneImageToRows ignores the result.
    return all;
}

// What a thread wrote with streaming stores is in memory before it says it
// is done.
inline void StoresDone() {
#if defined(__SSE2__)
    // Streaming stores are weakly ordered, so without this fence another thread could see the band
    // reported as finished before its pixels are visible. Each band must therefore call it at its
    // end, on the thread that wrote.
    _mm_sfence();
#endif
}

WriteOptions ToWriteOptions(const PixvaneWriteOptions *o) {
    WriteOptions w;
    // A null pointer gives the defaults, the same values that PixvaneDefaultWriteOptions hands
    // out.
    if (!o) return w;
    w.quality = o->quality;
    w.png_compression = o->png_compression;
    w.progressive = o->progressive != 0;
    w.lossless = o->lossless != 0;
    w.strip = o->strip != 0;
    // Only the low 24 bits count as a colour; whatever the caller leaves in the top byte is
    // dropped.
    w.background = o->background & 0xFFFFFFu;
    // A value other than these three is not an error: the default subsampling stays in force.
    if (o->subsampling == 444 || o->subsampling == 422 || o->subsampling == 420) w.subsampling = o->subsampling;
    return w;
}

}  // namespace

extern "C" {

int64_t PixvaneSetMaxPixels(int64_t limit) {
    // A negative limit only asks for the current setting and changes nothing. Otherwise the new
    // limit is stored and the old one returned in one atomic step, so a caller can put it back
    // later.
    return limit < 0 ? g_max_pixels.load() : g_max_pixels.exchange(limit);
}

// Gives the cap that applies in effect, not the raw setting: a stored 0 goes through
// EffectivePixelCap, while PixvaneSetMaxPixels would return that 0 as it is.
int64_t PixvaneGetMaxPixels(void) { return EffectivePixelCap(g_max_pixels.load()); }

void PixvaneDefaultWriteOptions(PixvaneWriteOptions *options) {
    if (!options) return;
    // The defaults are read from a fresh WriteOptions, so a default changed there reaches C
    // callers without an edit here.
    const WriteOptions w;
    options->quality = w.quality;
    options->png_compression = w.png_compression;
    options->progressive = w.progressive;
    options->lossless = w.lossless;
    options->strip = w.strip;
    options->background = w.background;
    options->subsampling = w.subsampling;
}

}  // extern "C"

namespace {

// One job's line: the steps and the reading and writing options (the
// program's defaults).
struct JobLine {
    // PixvaneRunJob uses all three fields. ReadAndDeliver and PixvaneCheckSteps use this struct
    // too, but a read takes only the steps from it and sets its own read options.
    std::vector<Step> steps;
    ReadOptions read;
    WriteOptions write;
};

// The step words of a caller's job, parsed as the command parses them. The
// program's own options are the caller's to give as arguments, not among
// the steps: `--format jpg` there would write JPEG bytes into out.png,
// `--dry-run` would be ignored.
bool StepLine(const char *const *words, int32_t count, JobLine *line, std::string *why) {
    // The parsers work on a list of strings, so the C words are copied first. This pass also
    // refuses null words before anything is parsed, and with a count of 0 `words` is never touched
    // and may be null.
    std::vector<std::string> list;
    for (int32_t i = 0; i < count; ++i) {
        if (!words[i]) {
            *why = "a step word is missing";
            return false;
        }
        if (std::string(words[i]) == "--") {
            *why = "'--' is not a step word";
            return false;
        }
        list.emplace_back(words[i]);
    }
    Args options;
    // The loop has no increment of its own: ParseStep moves `i` past the step and the words that
    // belong to it, and the other branches return.
    for (size_t i = 0; i < list.size();) {
        const std::string &w = list[i];
        if (const OptionSpec *o = OptionOfWord(ProgramOptions(), w)) {
            // The option is parsed although it is refused in any case, so that a malformed one
            // gets the parser's own message. A well-formed one gets the reason set below.
            if (ParseOption(ProgramOptions(), list, &i, &options, nullptr, why, &ProgramOptions()) != ParseStatus::Ok)
                return false;
            // The output is the caller's argument: a second one is given twice.
            *why = std::string("--") + o->name +
                   (std::string(o->name) == "output"
                        ? " is given twice"
                        : " is an option of the program, not of a step: not among the steps");
            return false;
        }
        if (FindStep(w)) {
            Step step;
            const ParseStatus status = ParseStep(list, &i, &step, why, &ProgramOptions());
            // A request for help is no parse error, yet there is no help to print through this
            // interface, so it needs a message of its own before it is refused.
            if (status == ParseStatus::Help) *why = "the words are not steps";
            if (status != ParseStatus::Ok) return false;
            line->steps.push_back(std::move(step));
        } else if (w.size() > 1 && w[0] == '-') {
            *why = "unknown option " + w + " ('pixvane --help' lists the options)";
            return false;
        } else {
            *why = LooksLikeStepName(w) ? UnknownStepMessage(w)
                                        : "unexpected '" + w + "' among the steps (give the input and the output as arguments)";
            return false;
        }
    }
    // Runs once all words have parsed. `options` holds nothing from the caller here, as a program
    // option among the words has already returned, so what ApplyDefaults leaves in it are the
    // program's defaults.
    if (ReadStepFiles(&line->steps, why) != ParseStatus::Ok || !ApplyDefaults(ProgramOptions(), &options, why))
        return false;
    ReadAndWriteOptions(options, &line->read, &line->write);
    return true;
}

// A read picture handed over: the block the reader made becomes the
// caller's (no copy), with its description and what the file said.
DIBHandle Deliver(Picture &picture, std::unique_ptr<PixvaneMetadata> meta, Format format,
                  PixvaneMetadata **metadata, PixvaneFileInfo *info, char *error, size_t error_size) {
    if (info) {
        // Clearing the struct first also ends the format name: strncpy writes at most one byte
        // less than the field holds, so the last byte stays 0 even for a name that is cut.
        std::memset(info, 0, sizeof *info);
        std::strncpy(info->format, FormatName(format), sizeof info->format - 1);
        info->orientation = meta->metadata.orientation;
        info->oriented = meta->metadata.oriented;
        info->grey = meta->metadata.grey;
        info->palette = meta->metadata.palette;
        info->bit_depth = meta->metadata.bit_depth;
        info->icc_bytes = static_cast<int32_t>(meta->metadata.icc.size());
        info->exif_bytes = static_cast<int32_t>(meta->metadata.exif.size());
    }
    // Ownership passes to the caller, who gives it back with PixvaneFreeMetadata. If the caller
    // did not ask for it, the unique_ptr frees it when this function returns.
    if (metadata) *metadata = meta.release();
    // An empty message marks success, so a caller that reuses its buffer does not see the text of
    // an earlier failure.
    CopyMessage("", error, error_size);
    return picture.release();
}

// Reads with `read` (a file or memory), runs the steps `o` names and
// delivers the picture; no exception leaves it.
template <typename Read>
DIBHandle ReadAndDeliver(const Read &read, PixvaneReadOptions *o, PixvaneMetadata **metadata, PixvaneFileInfo *info,
                         char *error, size_t error_size) {
    try {
        PixvaneReadOptions defaults;
        PixvaneDefaultReadOptions(&defaults);
        // `o` carries results as well as requests: the reduction and the full size are written
        // back through it. With a null pointer they go into the local defaults and are lost.
        if (!o) o = &defaults;
        // The reduction is checked even when steps are given and it will not be used. A step count
        // above 0 needs a word list; a count of 0 may come with a null one.
        if (o->step_count < 0 || (o->step_count > 0 && !o->steps) ||
            std::find(std::begin(kReductions), std::end(kReductions), o->reduce) == std::end(kReductions)) {
            CopyMessage("reduce must be 1, 2, 4 or 8, and steps words or none", error, error_size);
            return nullptr;
        }
        JobLine line;
        std::string why;
        if (o->step_count > 0 && !StepLine(o->steps, o->step_count, &line, &why)) {
            CopyMessage(Shown(why), error, error_size);
            return nullptr;
        }
        const std::vector<Step> &steps = line.steps;
        Picture picture;
        auto meta = std::make_unique<PixvaneMetadata>();
        Format format = Format::Unknown;
        ReadOptions options;
        options.autorotate = o->autorotate != 0;
        // The setting is read once, so decoding and the steps of this read keep to the same cap
        // even if another thread changes it meanwhile.
        options.max_pixels = g_max_pixels.load();
        const int reduce = o->reduce;
        // Steps win over `reduce`: with steps present, ReadForSteps prepares the read from them
        // and a `reduce` of 4 has no effect. Without steps a 4 is asked for whatever the picture's
        // size, and 1 leaves the read options alone.
        if (!steps.empty())
            ReadForSteps(steps, &options);
        else if (reduce > 1)
            options.reduction = [reduce](int64_t, int64_t) { return reduce; };
        if (!read(&picture, &meta->metadata, &format, options, &why)) {
            CopyMessage(Shown(why), error, error_size);
            return nullptr;
        }
        const Metadata &m = meta->metadata;
        // These describe the read, not the finished picture: they are set before the steps run and
        // stay set if a step then fails. The reduction can differ from what was asked, so callers
        // should go by this value.
        o->reduction = m.reduction;
        o->full_width = m.full_width;
        o->full_height = m.full_height;
        if (!steps.empty()) {
            // The steps are fitted to what the read reports in `m` before they run, since the
            // picture may already have arrived reduced.
            if (!RunPipeline(StepsAfterRead(steps, m), picture, &why, options.max_pixels)) {
                CopyMessage(Shown(why), error, error_size);
                return nullptr;
            }
            // The pixels may no longer match the thumbnail in the file's EXIF data, and this mark
            // tells a later write so.
            meta->metadata.changed = true;
        }
        // Taken after the steps, so the flags fit the picture that is delivered, and before
        // Deliver releases the picture.
        meta->flags = picture.flags();
        return Deliver(picture, std::move(meta), format, metadata, info, error, error_size);
    } catch (const std::bad_alloc &) {
        CopyMessage("out of memory", error, error_size);
    } catch (const std::exception &e) {
        CopyMessage(e.what(), error, error_size);
    }
    return nullptr;
}

}  // namespace

extern "C" {

void PixvaneDefaultReadOptions(PixvaneReadOptions *options) {
    if (!options) return;
    // Zeroing first gives a null step list, a step count of 0 and no full size. The fields set
    // below are those whose neutral value is 1.
    std::memset(options, 0, sizeof *options);
    options->autorotate = 1;
    options->reduce = 1;
    options->reduction = 1;
}

DIBHandle PixvaneReadFile(const char *path, int32_t autorotate, PixvaneMetadata **metadata, PixvaneFileInfo *info,
                          char *error, size_t error_size) {
    // The short form has no way to return the reduction or the full size: they end in this local
    // struct.
    PixvaneReadOptions options;
    PixvaneDefaultReadOptions(&options);
    options.autorotate = autorotate;
    return PixvaneReadFileWith(path, &options, metadata, info, error, error_size);
}

DIBHandle PixvaneReadMemory(const uint8_t *bytes, size_t size, int32_t autorotate, PixvaneMetadata **metadata,
                            PixvaneFileInfo *info, char *error, size_t error_size) {
    PixvaneReadOptions options;
    PixvaneDefaultReadOptions(&options);
    options.autorotate = autorotate;
    return PixvaneReadMemoryWith(bytes, size, &options, metadata, info, error, error_size);
}

DIBHandle PixvaneReadFileWith(const char *path, PixvaneReadOptions *read_options, PixvaneMetadata **metadata,
                              PixvaneFileInfo *info, char *error, size_t error_size) {
    // Cleared before any check, so after a failure the caller holds a null pointer and not a stale
    // one that it might free.
    if (metadata) *metadata = nullptr;
    if (!path) {
        CopyMessage("no path", error, error_size);
        return nullptr;
    }
    const std::string name = path;
    return ReadAndDeliver(
        [&](Picture *picture, Metadata *meta, Format *format, const ReadOptions &options, std::string *why) {
            return ReadImage(name, picture, meta, format, options, why);
        },
        read_options, metadata, info, error, error_size);
}

DIBHandle PixvaneReadMemoryWith(const uint8_t *bytes, size_t size, PixvaneReadOptions *read_options,
                                PixvaneMetadata **metadata, PixvaneFileInfo *info, char *error, size_t error_size) {
    if (metadata) *metadata = nullptr;
    // Null is refused only together with a size above 0. Null with size 0 goes on as an empty
    // input.
    if (!bytes && size) {
        CopyMessage("no bytes", error, error_size);
        return nullptr;
    }
    // Stands in for the data when the size is 0, so that the decoder gets a valid pointer even if
    // the caller passed null.
    static const uint8_t kNone = 0;
    return ReadAndDeliver(
        [&](Picture *picture, Metadata *meta, Format *format, const ReadOptions &options, std::string *why) {
            return DecodeImage(size ? bytes : &kNone, size, picture, meta, format, options, why);
        },
        read_options, metadata, info, error, error_size);
}

void PixvaneFreeMetadata(PixvaneMetadata *metadata) { delete metadata; }

int32_t PixvaneReadFlags(const PixvaneMetadata *metadata) {
    // Without metadata nothing is known of the picture, and 0 is also what the unflagged write and
    // encode functions pass on.
    if (!metadata) return 0;
    return PictureFlagBits(metadata->flags);
}

int32_t PixvaneWriteFile(DIBHandle image, const PixvaneMetadata *metadata, const char *path, const char *format,
                         const PixvaneWriteOptions *options, int32_t overwrite, char *error, size_t error_size) {
    // The flags are the caller's word about the pixels. This form has none to give, so it passes 0
    // and claims nothing.
    return PixvaneWriteFileFlagged(image, 0, metadata, path, format, options, overwrite, error, error_size);
}

int32_t PixvaneWriteFileFlagged(DIBHandle image, int32_t flags, const PixvaneMetadata *metadata, const char *path,
                                const char *format, const PixvaneWriteOptions *options, int32_t overwrite,
                                char *error, size_t error_size) {
    try {
        if (!path) {
            CopyMessage("no path", error, error_size);
            return 0;
        }
        // A format word wins over the name: "png" with a path ending in .jpg selects PNG. Only
        // when `format` is null does the name decide.
        const Format f = format ? FormatFromWord(format) : FormatFromName(path);
        // A known format is not enough, since some formats may be read but not written. The
        // message lists the writable ones only when the name was to decide.
        if (f == Format::Unknown || !CanWrite(f)) {
            CopyMessage(format ? Shown(std::string("cannot write the format '") + format + "'")
                       : "the name gives no format that can be written (" +
                             ListOfFormats(FormatField::Extension, "", IsWritten) + ")",
                error, error_size);
            return 0;
        }
        // The caller's image as the writers take it, without a copy.
        Picture picture = Picture::Borrowed(image);
        picture.set_flags(PictureFlagsFromBits(flags));
        if (!picture) {
            CopyMessage("not a valid image", error, error_size);
            return 0;
        }
        std::string why;
        // Whether the pixels still are those the EXIF thumbnail shows is not
        // known here: the thumbnail is dropped, the safe choice.
        Metadata kept;
        // The change goes into a copy because the caller's metadata is const and may serve for
        // further writes.
        if (metadata) {
            kept = metadata->metadata;
            kept.changed = true;
        }
        if (!WriteOutput(picture, metadata ? &kept : nullptr, path, f, ToWriteOptions(options), overwrite != 0,
                         &why)) {
            CopyMessage(Shown(why), error, error_size);
            return 0;
        }
        CopyMessage("", error, error_size);
        return 1;
    } catch (const std::bad_alloc &) {
        CopyMessage("out of memory", error, error_size);
    } catch (const std::exception &e) {
        CopyMessage(e.what(), error, error_size);
    }
    return 0;
}

uint8_t *PixvaneEncode(DIBHandle image, const PixvaneMetadata *metadata, const char *format,
                       const PixvaneWriteOptions *options, size_t *size, char *error, size_t error_size) {
    return PixvaneEncodeFlagged(image, 0, metadata, format, options, size, error, error_size);
}

uint8_t *PixvaneEncodeFlagged(DIBHandle image, int32_t flags, const PixvaneMetadata *metadata, const char *format,
                              const PixvaneWriteOptions *options, size_t *size, char *error, size_t error_size) {
    try {
        // There is no file name to fall back on here, so a null format is an error, unlike in
        // PixvaneWriteFileFlagged.
        const Format f = format ? FormatFromWord(format) : Format::Unknown;
        if (f == Format::Unknown || !CanWrite(f)) {
            CopyMessage(format ? Shown(std::string("cannot write the format '") + format + "'") : std::string("no format given"),
                error, error_size);
            return nullptr;
        }
        // The caller's image as the writers take it, without a copy.
        Picture picture = Picture::Borrowed(image);
        picture.set_flags(PictureFlagsFromBits(flags));
        if (!picture) {
            CopyMessage("not a valid image", error, error_size);
            return nullptr;
        }
        std::vector<uint8_t> bytes;
        std::string why;
        if (!EncodeImage(picture, metadata ? &metadata->metadata : nullptr, f, ToWriteOptions(options), &bytes,
                         &why)) {
            CopyMessage(Shown(why), error, error_size);
            return nullptr;
        }
        // A vector cannot give its memory away, so the bytes are copied into a block that becomes
        // the caller's. At least one byte is asked for, because malloc(0) may return null, which
        // would look like running out of memory.
        auto *out = static_cast<uint8_t *>(std::malloc(std::max<size_t>(1, bytes.size())));
        if (!out) {
            CopyMessage("out of memory", error, error_size);
            return nullptr;
        }
        if (!bytes.empty()) std::memcpy(out, bytes.data(), bytes.size());
        // Set only on success; after a failure the caller's variable keeps its old value.
        if (size) *size = bytes.size();
        CopyMessage("", error, error_size);
        return out;
    } catch (const std::bad_alloc &) {
        CopyMessage("out of memory", error, error_size);
    } catch (const std::exception &e) {
        CopyMessage(e.what(), error, error_size);
    }
    return nullptr;
}


int32_t PixvaneCheckSteps(const char *const *words, int32_t count, char *message, size_t message_size) {
    try {
        if (count < 0 || (count > 0 && !words)) {
            CopyMessage("no steps", message, message_size);
            return 0;
        }
        // Parsed only for the verdict and then dropped. PixvaneRunJob goes through the same
        // StepLine, so both judge a list of words by the same rules.
        JobLine line;
        std::string why;
        const bool ok = StepLine(words, count, &line, &why);
        CopyMessage(ok ? "" : Shown(why), message, message_size);
        return ok;
    } catch (const std::exception &e) {
        CopyMessage(e.what(), message, message_size);
        return 0;
    }
}

int32_t PixvaneRunJob(const char *input, const char *output, const char *const *words, int32_t count,
                      int32_t overwrite, const char *run, int64_t max_pixels, char *message, size_t message_size) {
    try {
        if (!input || !output || count < 0 || (count > 0 && !words)) {
            CopyMessage("no input, output or steps", message, message_size);
            return PIXVANE_JOB_USAGE;
        }
        // A null run name is allowed and becomes an empty one below. A name that is given must
        // pass before any work starts.
        if (run && !IsRunName(run)) {
            CopyMessage("the run's name must be 1 to 40 letters, digits or '-'", message, message_size);
            return PIXVANE_JOB_USAGE;
        }
        JobLine line;
        std::string why;
        if (!StepLine(words, count, &line, &why)) {
            CopyMessage(Shown(why), message, message_size);
            return PIXVANE_JOB_USAGE;
        }
        PlanOptions planning;
        planning.overwrite = overwrite != 0;
        Plan plan;
        // One input can still plan to several jobs or none, for example when it is a folder. That
        // is no error to PlanJobs, so `why` is empty then and the message below has to supply the
        // reason.
        if (!PlanJobs({input}, output, planning, &plan, &why) || plan.jobs.size() != 1) {
            CopyMessage(why.empty() ? "the output does not name one file" : Shown(why), message, message_size);
            return PIXVANE_JOB_USAGE;
        }
        JobOptions options;
        options.steps = &line.steps;
        options.read = line.read;
        // A negative cap means the process's setting; 0 and above are passed on as given for this
        // job alone, without changing that setting.
        options.read.max_pixels = max_pixels < 0 ? g_max_pixels.load() : max_pixels;
        options.write = line.write;
        // The caller made the name: whatever is at it is someone's.
        options.output.replace = overwrite != 0;
        options.output.named = false;
        options.output.run = run ? run : "";
        const JobResult result = RunOneJob(plan.jobs[0], options, &why);
        CopyMessage(result == JobResult::Done ? "" : why, message, message_size);
        // PIXVANE_JOB_USAGE is returned only before RunOneJob is called. From there on, an output
        // that already exists has its own code, so a caller can tell it from a real failure.
        return result == JobResult::Done     ? PIXVANE_JOB_DONE
               : result == JobResult::Exists ? PIXVANE_JOB_EXISTS
                                             : PIXVANE_JOB_FAILED;
    } catch (const std::bad_alloc &) {
        CopyMessage(Shown(std::string(input ? input : "") + ": out of memory"), message, message_size);
    } catch (const std::exception &e) {
        CopyMessage(Shown(std::string(input ? input : "") + ": " + e.what()), message, message_size);
    }
    return PIXVANE_JOB_FAILED;
}

char *PixvanePlan(const char *const *inputs, int32_t count, const char *output, const char *format,
                  int32_t overwrite, int32_t recursive, size_t *size) {
    try {
        std::string text;
        // Each field ends with a zero byte, which no path can contain, so paths need no quoting.
        // The first field of a record tells its length: J is followed by three fields, S by two
        // and E by one. J, a.png and out/a.png take 2 + 6 + 10 bytes.
        auto field = [&text](const std::string &f) { text.append(f).push_back('\0'); };
        std::vector<std::string> paths;
        // Null entries are passed over. A null list leaves `paths` empty, which is reported as an
        // E record below.
        for (int32_t i = 0; i < count && inputs; ++i)
            if (inputs[i]) paths.emplace_back(inputs[i]);
        PlanOptions options;
        options.forced = format ? FormatFromWord(format) : Format::Unknown;
        options.overwrite = overwrite != 0;
        options.recursive = recursive != 0;
        Plan plan;
        std::string error;
        // An unknown word has to be caught here: to PlanJobs, Format::Unknown simply means that no
        // format was forced.
        if (format && options.forced == Format::Unknown) {
            field("E");
            field(Shown(std::string("unknown format '") + format + "'"));
        } else if (!output || paths.empty()) {
            field("E");
            field("no inputs or no output");
        } else if (!PlanJobs(paths, output, options, &plan, &error)) {
            field("E");
            field(Shown(error));
        } else {
            // Paths as they are, messages as shown.
            for (const Job &job : plan.jobs) {
                field("J");
                field(job.input);
                field(job.output);
                field(Shown(job.problem));
            }
            for (const Skipped &s : plan.skipped) {
                field("S");
                field(s.path);
                field(Shown(s.why));
            }
        }
        // The extra byte ends the text and keeps the request above zero when the plan has neither
        // jobs nor skipped files.
        char *out = static_cast<char *>(std::malloc(text.size() + 1));
        if (!out) return nullptr;
        std::memcpy(out, text.data(), text.size());
        out[text.size()] = '\0';
        // The caller needs this size to walk the records, since strlen would stop after the first
        // field. The final zero byte is not counted.
        if (size) *size = text.size();
        return out;
    } catch (const std::exception &) {
        // Null means that the text could not be made. A command that cannot run gives a text with
        // an E record instead.
        return nullptr;
    }
}

// Matches the malloc in PixvanePlan; free accepts null.
void PixvaneFreeText(char *text) { std::free(text); }

int32_t PixvaneImageToRows(DIBHandle image, uint8_t *rows, ptrdiff_t row_stride, ptrdiff_t pixel_stride,
                           ptrdiff_t channel_stride, int32_t channels) {
    Layout l;
    if ((channels != 3 && channels != 4) || !rows || !Describe(image, &l)) return 0;
    const size_t stride = static_cast<size_t>(l.width) * 4;
    // Only tightly packed RGBA can go through the whole-word path; other layouts take the byte
    // loop.
    const bool packed = channels == 4 && pixel_stride == 4 && channel_stride == 1;
    // Decided for the whole picture and not per band: 2048 x 2048 pixels at 4 bytes are exactly 16
    // MiB and stream, one row fewer does not.
    const bool stream = stride * static_cast<size_t>(l.height) >= kStreamFromBytes;
    ForRowBands(l.height, stride, [&](int32_t first, int32_t end) {
        // Stored row r is row height - 1 - r from the top. The block is read
        // forwards, which the processor's prefetching follows best; the
        // rows are written backwards.
        for (int32_t r = first; r < end; ++r) {
            const uint8_t *s = l.bits + static_cast<size_t>(r) * stride;
            // With a height of 3, stored row 0 goes to row 2 of the target. The strides are
            // signed, so a caller whose own rows run bottom-up can pass its top row and a negative
            // stride.
            uint8_t *d = rows + (l.height - 1 - r) * row_stride;
            if (packed) {
                SwapRedBlueAndInvertFourth(s, d, l.width, stream);
                continue;
            }
            // The two strides cover interleaved and planar targets alike. For 100 x 50 pixels in
            // separate planes, pixel_stride is 1 and channel_stride 5000, so green lands 5000
            // bytes and blue 10000 bytes behind red.
            for (int32_t x = 0; x < l.width; ++x, s += 4, d += pixel_stride) {
                d[0] = s[2];
                d[channel_stride] = s[1];
                d[2 * channel_stride] = s[0];
                // The block stores transparency, so a fourth byte of 55 becomes alpha 200. With
                // three channels it is dropped and the colours are written unblended.
                if (channels == 4) d[3 * channel_stride] = static_cast<uint8_t>(255 - s[3]);
            }
        }
        StoresDone();
    });
    return 1;
}

int32_t PixvaneRowsToImage(const uint8_t *rows, ptrdiff_t row_stride, ptrdiff_t pixel_stride,
                           ptrdiff_t channel_stride, int32_t channels, DIBHandle image, int32_t *flags) {
    Layout l;
    if ((channels != 3 && channels != 4) || !rows || !Describe(image, &l)) return 0;
    const size_t stride = static_cast<size_t>(l.width) * 4;
    // Covers packed RGB as well as packed RGBA; the loop below gives each its own branch.
    const bool packed = pixel_stride == channels && channel_stride == 1;
    const bool stream = stride * static_cast<size_t>(l.height) >= kStreamFromBytes;
    // Each band says whether every alpha it read was 255.
    std::atomic<bool> opaque{true};
    ForRowBands(l.height, stride, [&](int32_t first, int32_t end) {
        // Kept local to the band, so threads do not contend for the shared flag on each pixel.
        // With three channels it stays 255 and the picture counts as opaque.
        uint8_t alphas = 255;
        for (int32_t y = first; y < end; ++y) {
            // Bands cover separate ranges of source rows and so write separate stored rows: first
            // to end - 1 land in height - end to height - 1 - first.
            uint8_t *d = l.bits + static_cast<size_t>(l.height - 1 - y) * stride;
            const uint8_t *s = rows + y * row_stride;
            if (packed && channels == 4) {
                // The top byte of the AND is the AND of the row's alphas, so the packed path finds
                // opacity without a second pass.
                alphas &= static_cast<uint8_t>(SwapRedBlueAndInvertFourth(s, d, l.width, stream) >> 24);
            } else if (packed) {
                for (int32_t x = 0; x < l.width; ++x, s += 3, d += 4) {
                    d[0] = s[2];
                    d[1] = s[1];
                    d[2] = s[0];
                    d[3] = 0;
                }
            } else {
                for (int32_t x = 0; x < l.width; ++x, s += pixel_stride, d += 4) {
                    const uint8_t alpha = channels == 4 ? s[3 * channel_stride] : 255;
                    alphas &= alpha;
                    d[0] = s[2 * channel_stride];
                    d[1] = s[channel_stride];
                    d[2] = s[0];
                    d[3] = static_cast<uint8_t>(255 - alpha);
                }
            }
        }
        // The flag only ever goes from true to false, so the order in which bands finish does not
        // matter and relaxed ordering is enough.
        if (alphas != 255) opaque.store(false, std::memory_order_relaxed);
        StoresDone();
    });
    // Reported so that the caller can hand it to the flagged write and encode functions. A 0 means
    // that at least one alpha was below 255.
    if (flags) *flags = opaque.load() ? PIXVANE_PICTURE_OPAQUE : 0;
    return 1;
}

DIBHandle PixvaneNewImageToOverwrite(int32_t width, int32_t height) {
    // Must come first: the sizes below are multiplied and stored in header fields on the strength
    // of this check.
    if (!SizeFitsLibrary(width, height)) return nullptr;
    // The header and guard word of the library's own blocks (pixvane.h's
    // layout), taken from one it makes so that every field is its own.
    constexpr size_t kHeader = sizeof(BITMAPINFOHEADER), kGuard = 4;
    // A function-local static is built once, on the first call, and the language makes other
    // threads wait for it, so later calls only copy the saved bytes.
    static const struct Frame {
        uint8_t header[kHeader] = {}, guard[kGuard] = {};
        bool ok = false;
        Frame() {
            DIBHandle one = AllocDIBHandle(1, 1);
            if (const auto *p = static_cast<const uint8_t *>(one ? GlobalLock(one) : nullptr)) {
                std::memcpy(header, p, kHeader);
                // A 1 x 1 picture has 4 bytes of pixels, so its guard word starts 4 bytes after
                // the header.
                std::memcpy(guard, p + kHeader + 4, kGuard);
                ok = true;
                GlobalUnlock(one);
            }
            FreeDIBHandle(one);
        }
    } frame;
    if (!frame.ok) return nullptr;
    // Widened before multiplying, since the product can exceed 32 bits. 100 x 50 pixels give 20000
    // bytes, and with the 40-byte header and the guard the block takes 20044.
    const size_t pixel_bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    // Unzeroed: the platform may serve it from a block just released,
    // without mapping and zeroing fresh pages.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, kHeader + pixel_bytes + kGuard);
    auto *p = static_cast<uint8_t *>(block ? GlobalLock(block) : nullptr);
    if (!p) {
        if (block) GlobalFree(block);
        return nullptr;
    }
    BITMAPINFOHEADER header;
    std::memcpy(&header, frame.header, kHeader);
    // Only the fields that depend on the size are replaced; the rest stays as the library set it
    // for the 1 x 1 picture. The positive height means that the bottom row comes first.
    header.biWidth = width;
    header.biHeight = height;
    header.biSizeImage = static_cast<DWORD>(pixel_bytes);
    std::memcpy(p, &header, kHeader);
    // The guard belongs directly behind the last pixel, so its place moves with the picture's
    // size.
    std::memcpy(p + kHeader + pixel_bytes, frame.guard, kGuard);
    GlobalUnlock(block);
    // The pixels hold whatever was in the memory before. The caller owns the block and must write
    // each pixel, for instance with PixvaneRowsToImage, before anything reads it.
    return block;
}

int32_t PixvaneCarryTransparency(DIBHandle from, DIBHandle to) {
    Layout a, b;
    // The sizes must match because the loop below pairs pixels by position alone. On a mismatch
    // nothing has been written yet.
    if (!Describe(from, &a) || !Describe(to, &b) || a.width != b.width || a.height != b.height) return 0;
    // Whole words, masked: the compiler makes vector code of it.
    const size_t n = static_cast<size_t>(a.width) * static_cast<size_t>(a.height);
    for (size_t i = 0; i < n; ++i) {
        uint32_t from, to;
        std::memcpy(&from, a.bits + i * 4, 4);
        std::memcpy(&to, b.bits + i * 4, 4);
        // Colours stay and only the fourth byte is taken over: 0x80112233 onto 0x00445566 gives
        // 0x80445566. If `to` was known to be opaque, that knowledge holds afterwards only if the
        // source was opaque too.
        to = (to & 0x00FFFFFFu) | (from & 0xFF000000u);
        std::memcpy(b.bits + i * 4, &to, 4);
    }
    return 1;
}

}  // extern "C"
