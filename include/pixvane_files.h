/*
 * pixvane_files.h: pictures in files as the pixvane command reads and
 * writes them, as C functions (libPixvaneFiles, beside PixvaneDll): reading
 * a file or bytes into a new DIB handle with what the file said, writing a
 * handle to a file atomically, planning and running one job of a batch, and
 * the pixel conversions between RGBA rows and the library's blocks.
 *
 * Linking: -lPixvaneFiles (pkg-config pixvane-files; CMake:
 * find_package(Pixvane COMPONENTS Files), target Pixvane::PixvaneFiles).
 * Linux only: its codecs are Debian's libpng, libjpeg, libwebp, libtiff
 * and giflib.
 *
 * Ownership: a handle a function returns is the caller's, freed with
 * FreeDIBHandle; a PixvaneMetadata is the caller's, freed with
 * PixvaneFreeMetadata; text a function allocates says how it is freed where
 * it is declared. Handles the caller passes in stay the caller's, unchanged.
 *
 * Errors: every function catches what it calls: no exception leaves it, and
 * running out of memory is an error like any other. A failing function
 * returns NULL, 0 or its status and writes the reason NUL-terminated into
 * the caller's buffer (`error`/`message`, cut to its size; a file's name in
 * it has its control characters spelled out, \x1b for ESC). The pixel cap
 * (PixvaneSetMaxPixels) is the process's.
 */
#ifndef PIXVANE_FILES_H
#define PIXVANE_FILES_H

#include "pixvane.h"
#include "pixvane_steps.h"

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define PIXVANE_FILES_EXPORT __attribute__((visibility("default")))

/* What a file said besides its pixels; owned by the caller once read. */
typedef struct PixvaneMetadata PixvaneMetadata;

/* A read picture's description. */
typedef struct PixvaneFileInfo {
    char format[8];       /* "PNG", "JPEG", "BMP", "WebP", "TIFF", "GIF" */
    int32_t orientation;  /* the file's EXIF orientation, 1..8 */
    int32_t oriented;     /* 1 when the pixels were turned upright by it */
    int32_t grey;         /* 1 when every colour in the file was grey */
    int32_t palette;      /* 1 when the file held palette indices */
    int32_t bit_depth;    /* bits per sample in the file */
    int32_t icc_bytes;    /* size of the ICC profile kept, 0 for none */
    int32_t exif_bytes;   /* size of the EXIF kept, 0 for none */
} PixvaneFileInfo;

/* The PIXVANE_PICTURE_ flags of pixvane_steps.h travel with every picture read
 * or written here. */

/* Options for writing, as the command's --quality, --compression, ... */
typedef struct PixvaneWriteOptions {
    int32_t quality;          /* JPEG and lossy WebP, 1..100 (command: 90) */
    int32_t png_compression;  /* 0..9 (command: 6) */
    int32_t progressive;      /* JPEG */
    int32_t lossless;         /* WebP */
    int32_t strip;            /* write no metadata (ICC, EXIF, XMP, IPTC, resolution) */
    uint32_t background;      /* 0xRRGGBB under transparent pixels in JPEG */
    int32_t subsampling;      /* JPEG: 444, 422, 420, or 0 by quality (4:4:4 at 90 or more) */
} PixvaneWriteOptions;

/*
 * The pixel cap of this process's reads and jobs, as the command's
 * --max-pixels: a picture (from its file's headers, or as a step's result)
 * of more pixels is refused before anything is allocated for it. 0 leaves
 * only the library's limit (PIXVANE_MAX_PIXELS); so does any value past it.
 * Starts at the command's default. Set returns the previous setting, and a
 * negative `limit` changes nothing; Get returns the cap in force.
 */
PIXVANE_FILES_EXPORT int64_t PixvaneSetMaxPixels(int64_t limit);
PIXVANE_FILES_EXPORT int64_t PixvaneGetMaxPixels(void);

/* Fills `options` with the command's defaults. */
PIXVANE_FILES_EXPORT void PixvaneDefaultWriteOptions(PixvaneWriteOptions *options);

/*
 * Reads a picture file, any format the command reads, decided by its bytes.
 * With `autorotate` the pixels are turned upright by the EXIF orientation.
 * Returns the image the reader made, now owned by the caller (stored rows bottom-up, fourth byte
 * 255 - alpha), and, when `metadata` is not null, a new metadata object to be
 * freed with PixvaneFreeMetadata; 0 with the reason in `error`.
 */
PIXVANE_FILES_EXPORT DIBHandle PixvaneReadFile(const char *path, int32_t autorotate, PixvaneMetadata **metadata,
                                               PixvaneFileInfo *info, char *error, size_t error_size);

/* The same for a picture held in memory, `size` bytes at `bytes`. */
PIXVANE_FILES_EXPORT DIBHandle PixvaneReadMemory(const uint8_t *bytes, size_t size, int32_t autorotate,
                                                 PixvaneMetadata **metadata, PixvaneFileInfo *info, char *error,
                                                 size_t error_size);

/*
 * How PixvaneReadFileWith and PixvaneReadMemoryWith read. `reduce` (1, 2, 4
 * or 8) reads a JPEG or WebP with both sides divided by it, rounded up, as
 * libjpeg's DCT scaling and libwebp's scaled decoding give them; other
 * formats are read full size (nothing is resampled: `reduction` says 1).
 * `steps` (`step_count` command-line words, e.g. "thumbnail" "800x600"; 0
 * for none) are run on the picture read, as the command runs them, and then
 * decide the reduction instead of `reduce`: their first step may have the
 * picture read reduced (thumbnail, resize --fast-decode). The reader fills
 * `reduction`, the factor it divided by, and `full_width` x `full_height`,
 * the picture as a full read would have given it (autorotate counted).
 */
typedef struct PixvaneReadOptions {
    int32_t autorotate;
    int32_t reduce;
    const char *const *steps;
    int32_t step_count;
    int32_t reduction;                /* out */
    int64_t full_width, full_height;  /* out */
} PixvaneReadOptions;
/* Fills `options` as PixvaneReadFile reads: autorotate, full size, no steps. */
PIXVANE_FILES_EXPORT void PixvaneDefaultReadOptions(PixvaneReadOptions *options);
/* PixvaneReadFile and PixvaneReadMemory with `options` (null: the defaults). */
PIXVANE_FILES_EXPORT DIBHandle PixvaneReadFileWith(const char *path, PixvaneReadOptions *options,
                                                   PixvaneMetadata **metadata, PixvaneFileInfo *info, char *error,
                                                   size_t error_size);
PIXVANE_FILES_EXPORT DIBHandle PixvaneReadMemoryWith(const uint8_t *bytes, size_t size, PixvaneReadOptions *options,
                                                     PixvaneMetadata **metadata, PixvaneFileInfo *info, char *error,
                                                     size_t error_size);
PIXVANE_FILES_EXPORT void PixvaneFreeMetadata(PixvaneMetadata *metadata);

/* The PIXVANE_PICTURE_ flags of the picture PixvaneReadFile gave with
 * `metadata` (0 for null). A caller that changes the pixels keeps them as far
 * as its operation allows (a grey step sets GREY, a colour step clears it). */
PIXVANE_FILES_EXPORT int32_t PixvaneReadFlags(const PixvaneMetadata *metadata);

/*
 * Writes `image` to `path` as the command writes its outputs: to a temporary
 * file in the target's folder renamed over it when complete; an existing file
 * is replaced only with `overwrite`. `format` is a word as for --format ("png",
 * "jpg", ...) or null for the one the path's extension names. `metadata` (may
 * be null) is what to keep from the file the picture came from (all of it
 * but an EXIF thumbnail, which may show other pixels); `options` may be null
 * for the defaults. The image is not changed. Returns 1, or 0 with
 * the reason in `error`.
 */
PIXVANE_FILES_EXPORT int32_t PixvaneWriteFile(DIBHandle image, const PixvaneMetadata *metadata, const char *path,
                                              const char *format, const PixvaneWriteOptions *options,
                                              int32_t overwrite, char *error, size_t error_size);
/*
 * The same for an image whose PIXVANE_PICTURE_ `flags` are known: a grey one
 * is written as one channel (PNG, JPEG, TIFF) and an opaque one without
 * alpha, unlooked. PixvaneWriteFile is this with flags 0 (looked at), and
 * `flags` that are not true of the pixels write them wrongly. The image's
 * own block is encoded, not a copy: it must not change while this runs.
 */
PIXVANE_FILES_EXPORT int32_t PixvaneWriteFileFlagged(DIBHandle image, int32_t flags, const PixvaneMetadata *metadata,
                                                     const char *path, const char *format,
                                                     const PixvaneWriteOptions *options, int32_t overwrite,
                                                     char *error, size_t error_size);

/*
 * The bytes PixvaneWriteFile would write, in memory: `format` is required (a
 * word as for --format). Returns a new buffer of `*size` bytes, to be freed
 * with PixvaneFreeText, or null with the reason in `error`.
 */
PIXVANE_FILES_EXPORT uint8_t *PixvaneEncode(DIBHandle image, const PixvaneMetadata *metadata, const char *format,
                                            const PixvaneWriteOptions *options, size_t *size, char *error,
                                            size_t error_size);
/* The same for an image whose PIXVANE_PICTURE_ `flags` are known, as
 * PixvaneWriteFileFlagged. */
PIXVANE_FILES_EXPORT uint8_t *PixvaneEncodeFlagged(DIBHandle image, int32_t flags, const PixvaneMetadata *metadata,
                                                   const char *format, const PixvaneWriteOptions *options,
                                                   size_t *size, char *error, size_t error_size);

/* What PixvaneRunJob says. */
enum {
    PIXVANE_JOB_DONE = 0,
    PIXVANE_JOB_FAILED = 1,  /* the file could not be read, worked on or written */
    PIXVANE_JOB_USAGE = 2,   /* the steps' words are wrong */
    PIXVANE_JOB_EXISTS = 3   /* the output exists and `overwrite` is 0: nothing done */
};

/*
 * One job exactly as the command's batch runs it: reads `input`, runs the
 * steps (`count` command-line words, e.g. "gray" "sharpen" "2"; the
 * program's own options such as "--format" are refused there), writes
 * `output` atomically in the format its extension names (the input's when it
 * has none the command writes). As in a folder of outputs, anything at
 * `output` (a file, a link, a device, a FIFO) is left alone unless
 * `overwrite`, even one that appears while the job runs. `run` (null, or 1 to
 * 40 letters, digits and '-') names the caller's run of many jobs, one name a
 * job: the job's temporary files are then .pixvane-RUN-XXXXXX beside the
 * output, and without `overwrite` its finished output also keeps the name
 * .pixvane-RUN, for the caller to remove at the run's end, so that the job
 * run again with the same `run` (after a lost worker) takes its own earlier
 * output as done. `max_pixels` is the pixel cap of this job (as
 * PixvaneSetMaxPixels; -1: this process's setting), so that a caller can run
 * jobs of several settings at once. `message` gets the lines the command
 * would print (empty when done), control characters in names spelled out.
 */
PIXVANE_FILES_EXPORT int32_t PixvaneRunJob(const char *input, const char *output, const char *const *words,
                                           int32_t count, int32_t overwrite, const char *run, int64_t max_pixels,
                                           char *message, size_t message_size);

/*
 * Parses `count` step words as the command does (reading the files its
 * options name, such as paste's --image). Returns 1, or 0 with the
 * command's message.
 */
PIXVANE_FILES_EXPORT int32_t PixvaneCheckSteps(const char *const *words, int32_t count, char *message,
                                               size_t message_size);

/*
 * Plans a batch as the command does for `inputs` (files or folders) and
 * `output` (a folder, or one file): the jobs, each output's name, and what
 * was skipped. `format` is a word as for --format, or null. Returns a new
 * text (free it with PixvaneFreeText) of NUL-terminated fields, `*size`
 * bytes in all: for each job "J", input, output, problem ("" when it can
 * run); for each skipped path "S", path, why; or, when the command could not
 * run at all, "E" and the message. Null only when memory runs out.
 */
PIXVANE_FILES_EXPORT char *PixvanePlan(const char *const *inputs, int32_t count, const char *output,
                                       const char *format, int32_t overwrite, int32_t recursive, size_t *size);
PIXVANE_FILES_EXPORT void PixvaneFreeText(char *text);

/*
 * Pixels between an image and rows of RGBA or RGB bytes, row 0 at the top,
 * alpha = 255 - the fourth byte (RGB: written opaque, read without it).
 * `row_stride`, `pixel_stride` and `channel_stride` are byte steps (any sign)
 * of the caller's array; the image must be valid and as large as the rows.
 * A large picture's rows are shared among a few threads, as many as the
 * library's thread count allows (PixvaneSetThreadCount(1): the caller's
 * alone). `flags` (may be null) gets PIXVANE_PICTURE_OPAQUE when every pixel
 * written is opaque, else 0. Return 1, or 0 for an invalid image or channel
 * count (nothing written).
 */
PIXVANE_FILES_EXPORT int32_t PixvaneImageToRows(DIBHandle image, uint8_t *rows, ptrdiff_t row_stride,
                                                ptrdiff_t pixel_stride, ptrdiff_t channel_stride, int32_t channels);
PIXVANE_FILES_EXPORT int32_t PixvaneRowsToImage(const uint8_t *rows, ptrdiff_t row_stride, ptrdiff_t pixel_stride,
                                                ptrdiff_t channel_stride, int32_t channels, DIBHandle image,
                                                int32_t *flags);
/* A new image of width x height whose pixels are left for the caller to
 * write, every one of them, before anything reads it (PixvaneRowsToImage
 * does): AllocDIBHandle's block, asked for unzeroed, so that memory just
 * released serves without being mapped and zeroed again. Freed with
 * FreeDIBHandle; 0 for a size outside the data model or without memory. */
PIXVANE_FILES_EXPORT DIBHandle PixvaneNewImageToOverwrite(int32_t width, int32_t height);

/* Puts the fourth bytes of `from` into `to`, images of the same size, as the
 * command's tone steps do; 0 when either is invalid or the sizes differ. */
PIXVANE_FILES_EXPORT int32_t PixvaneCarryTransparency(DIBHandle from, DIBHandle to);

#ifdef __cplusplus
}
#endif

#endif /* PIXVANE_FILES_H */
