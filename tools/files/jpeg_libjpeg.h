// What the whole JPEG decode (jpeg_io.cpp) and the decode in bands
// (jpeg_band_read.cpp) share of their use of libjpeg: errors by longjmp,
// warnings as errors, and the same request for pixels, so that every band
// gives the rows the whole decode would.
#pragma once

#include "codecs.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdint>

namespace px::files::libjpeg {

// libjpeg's own working memory (a progressive picture's coefficients live in
// it); beyond this the file is refused rather than the machine swamped.
constexpr long kMaxWorkingMemory = 1L << 30;

enum class Why { None, FileEnded, Scans, Work, Memory, Working };

struct Error {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX] = {};
    Why why = Why::None;
};

// Sets the error manager's handlers: errors jump to `e->jump`, warnings
// about damaged data are errors (a truncated file would otherwise decode
// "successfully" with a grey lower part).
void UseErrors(jpeg_error_mgr *manager);
void OnError(j_common_ptr info);  // error_exit alone, for the encoder
[[noreturn]] void Fail(j_common_ptr info, Why why);

// BGRX (or CMYK, made BGR0 by FinishRow) at 1/factor.
void AskForPixels(j_decompress_ptr info, int factor, bool cmyk);
// Whether libjpeg, as asked, upsamples a component between rows with its
// fancy (triangle) filter, which reads the rows above and below. Valid
// after jpeg_calc_output_dimensions.
bool UpsamplesBetweenRows(j_decompress_ptr info);
// A decoded row as a picture holds it: libjpeg fills the fourth byte with
// 255 where opaque is 0 here; CMYK (inverted as Adobe writes it) to BGR.
void FinishRow(uint8_t *row, int32_t width, bool cmyk, bool adobe);

// The picture decoded in bands (jpeg_bands.h) on up to `threads` threads,
// the file being in `in` from `start`; with `step`, its rows go to that
// first step as the bands come, in order (Metadata::first_step_run), the
// picture never held whole. False when the file is not one for bands, or
// anything fails: the whole decode then does it, and says what is wrong.
struct BandedRead {
    Input *in = nullptr;
    uint64_t start = 0;
    int threads = 1;
    int factor = 1;
    bool cmyk = false, adobe = false, context_rows = true;
    RowScaleRun step;
};
bool ReadInBands(const BandedRead &read, Decoded *d);

}  // namespace px::files::libjpeg
