// Rows handed from a decoder on this thread to a first step running on a
// thread of its own (ReadOptions::row_scale): the decoder writes each row
// into a small ring and the step takes them as they come, so the picture is
// never held whole and the step's work overlaps the decoding.
#pragma once

#include "image_io.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace px::files {

class RowStream {
public:
    // Starts `run` on its thread, for rows of `width` pixels, `height` of them.
    RowStream(RowScaleRun run, int32_t width, int32_t height);
    ~RowStream();  // stops the step (when it still runs) and waits for it
    RowStream(const RowStream &) = delete;
    RowStream &operator=(const RowStream &) = delete;

    // Waits until the step asks for its first row or ends: false when it
    // ended without asking (it declined, and the picture is to be read whole).
    bool Taken();
    // The decoder's rows come with the fourth byte at 255 (libjpeg's filler)
    // where an opaque picture holds 0: the step's thread clears it as it
    // takes each row, off the decoder's thread, which is the slower side.
    // Call before the first Written.
    void StepClearsFourthBytes();
    // Where row y goes, rows in order from 0; null once the step has failed.
    // Rows a finished step no longer needs go to a row of their own: the
    // decoder still reads them, so that a fault in the file still shows.
    uint8_t *Row(int32_t y);
    void Written(int32_t y);  // row y is in
    // After the last row: the step's result, empty when it failed.
    Picture Finish();

private:
    static const uint8_t *PIXVANE_API Source(void *self, int32_t y);
    const uint8_t *Next(int32_t y);
    uint8_t *Slot(int32_t y) { return ring_.data() + static_cast<size_t>(y % kRingRows) * stride_; }
    void Stop();

    // Rows the ring holds, and how many a waiting side waits for at once,
    // so that neither wakes the other for every row.
    static constexpr int32_t kRingRows = 64, kBatch = 16;
    const int32_t height_;
    const int32_t width_;
    const size_t stride_;
    std::vector<uint8_t> ring_, spare_;
    std::mutex mutex_;
    std::condition_variable wake_;
    int32_t written_ = 0;      // rows 0 .. written_ - 1 are in
    int32_t asked_ = -1;       // the row the step holds: its slot stays
    int32_t step_waits_ = -1;  // the step sleeps until written_ reaches this
    int32_t decoder_waits_ = -1;  // the decoder sleeps until asked_ reaches this
    bool ended_ = false;       // the step returned
    bool stopped_ = false;     // the decoder gave up: the step's next row is null
    bool clear_fourth_ = false;
    Picture result_;
    std::thread thread_;
};

}  // namespace px::files
