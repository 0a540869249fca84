// One JPEG decoded on several threads. Its Huffman-coded scan can only be
// read from the start, so each thread first reads a share of it from a
// guessed place, as though an MCU began there. Such a read soon falls into
// step with the true one (Huffman codes synchronise themselves): where the
// read before it reaches an MCU at the very bit where this one began an MCU,
// the two go on alike, and the guess is proved from there. With every MCU
// row's bit and DC predictions then known, the scan is cut into bands, each
// made a JPEG of its own that libjpeg decodes on a thread of its own:
//
//   - a made-up MCU row first, whose DC differences lead from 0 to the
//     predictions the band's data starts with (its rows are dropped);
//   - when colour is upsampled between rows, the MCU row above the band
//     for the upsampling's context (dropped);
//   - the band's rows, and then the row below for the same context.
//
// So every band gives the very rows the whole file decodes to. A file with
// restart markers needs no guessing: where an MCU row begins an interval,
// libjpeg starts afresh, and such rows bound the bands, which are then the
// file's own bytes. Only what libjpeg-turbo decodes without a warning is
// cut: one baseline Huffman scan of every component, every code valid, the
// data (and each restart interval's) ending where its last MCU does;
// anything else is left to the whole decode, which then says what is
// wrong.
#pragma once

#include "crew.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace px::files {

struct JpegScan;

// A JPEG made in memory.
struct JpegStream {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

class JpegBands {
public:
    JpegBands();
    ~JpegBands();
    JpegBands(const JpegBands &) = delete;
    JpegBands &operator=(const JpegBands &) = delete;

    // A share of the scan smaller than this is not worth a thread.
    static constexpr size_t kLeastShareBytes = 16 << 10;

    // Reads the scan of `file` (kept by the caller while this lives) on the
    // crew, in a share for each (fewer for little data: `least_share` bytes
    // a share at least), and cuts it into `bands` bands (0: as many as
    // shares; fewer for a picture of few MCU rows); false when it cannot be
    // cut (above).
    bool Cut(const uint8_t *file, size_t size, Crew &crew, size_t least_share = kLeastShareBytes, int bands = 0);
    int count() const { return static_cast<int>(cuts_.size()) - 1; }
    // Whether the streams are made from the file itself (one with restart
    // markers), which must then stay until the last Stream; otherwise from
    // a copy of the scan of the bands' own.
    bool needs_file() const;
    // Whether the decode upsamples colour between rows (libjpeg's fancy
    // upsampling where a component has fewer rows than the picture): each
    // band then holds the MCU rows above and below its own for it. Set
    // before RowsOf and Stream; true until then.
    void set_context_rows(bool context) { context_rows_ = context; }

    // Of the rows band i's stream gives at 1/`reduction` scale, the first
    // `skip` are dropped and the next `count` are the picture's rows from
    // `first` (counted from the top).
    struct Rows {
        int32_t skip = 0, first = 0, count = 0;
    };
    Rows RowsOf(int band, int reduction) const;
    // Band i as a JPEG of its own. False when memory runs out or the
    // made-up row cannot be coded with the file's tables (a DC category or
    // the end of block missing).
    bool Stream(int band, JpegStream *out) const;

private:
    // MCU rows: the band keeps first .. end - 1, its stream holds from ..
    // to - 1, after the made-up row when there is one.
    struct Extent {
        int32_t first, end, from, to;
        bool ramp;
    };
    Extent ExtentOf(int band) const;
    bool RestartStream(const Extent &e, int64_t height, JpegStream *out) const;

    std::unique_ptr<JpegScan> scan_;
    std::vector<int32_t> cuts_;  // band i keeps MCU rows cuts_[i] .. cuts_[i + 1] - 1
    bool context_rows_ = true;
};

}  // namespace px::files
