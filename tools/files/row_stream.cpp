/*
 * Runs a step on its own thread and passes it decoded rows through a ring under one mutex and one
 * condition variable. The decoder calls Taken first, then Row and Written for each row in order,
 * then Finish. The step pulls rows through Source, and asking for a later row gives back the slots
 * of earlier ones. Either side sleeps when it gets too far ahead.
 */
#include "row_stream.h"

#include "codecs.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace px::files {

RowStream::RowStream(RowScaleRun run, int32_t width, int32_t height)
    : height_(height), width_(width), stride_(static_cast<size_t>(width) * 4),
      ring_(stride_ * static_cast<size_t>(std::min(height, kRingRows))), spare_(stride_) {
    thread_ = std::thread([this, run = std::move(run)] {
        Picture result;
        try {
            result = run(&RowStream::Source, this);
        } catch (const std::exception &) {
            // Out of memory on the way: the read fails as a failed step does.
        }
        // The result is stored under the same lock as ended_, so Row can judge success as soon as
        // it sees ended_ set.
        std::lock_guard<std::mutex> hold(mutex_);
        result_ = std::move(result);
        ended_ = true;
        wake_.notify_all();
    });
}

RowStream::~RowStream() { Stop(); }

void RowStream::Stop() {
    // After Finish the thread is already joined, so the destructor has nothing to stop.
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> hold(mutex_);
        stopped_ = true;
        wake_.notify_all();
    }
    thread_.join();
}

const uint8_t *PIXVANE_API RowStream::Source(void *self, int32_t y) { return static_cast<RowStream *>(self)->Next(y); }

const uint8_t *RowStream::Next(int32_t y) {
    std::unique_lock<std::mutex> hold(mutex_);
    if (y < 0 || y >= height_ || y <= asked_) return nullptr;  // not the rows promised
    const bool first = asked_ < 0;  // Taken() waits for it
    asked_ = y;
    if (first || (decoder_waits_ >= 0 && asked_ >= decoder_waits_)) wake_.notify_all();
    if (written_ <= y && !stopped_) {
        // Asking for row 0 with nothing written sleeps until 16 rows are in, or all of them in a
        // shorter picture.
        step_waits_ = std::min(y + kBatch, height_);
        wake_.wait(hold, [&] { return written_ >= step_waits_ || stopped_; });
        step_waits_ = -1;
    }
    if (stopped_) return nullptr;
    uint8_t *row = Slot(y);
    const bool clear = clear_fourth_;
    // The slot stays the step's until it asks for a later row.
    hold.unlock();
    if (clear) ClearFourthBytes(row, static_cast<size_t>(width_));
    return row;
}

void RowStream::StepClearsFourthBytes() {
    std::lock_guard<std::mutex> hold(mutex_);
    clear_fourth_ = true;
}

bool RowStream::Taken() {
    std::unique_lock<std::mutex> hold(mutex_);
    wake_.wait(hold, [&] { return asked_ >= 0 || ended_; });
    return asked_ >= 0;
}

uint8_t *RowStream::Row(int32_t y) {
    std::unique_lock<std::mutex> hold(mutex_);
    // Row y's slot holds row y - kRingRows, free once the step has asked
    // for a later row.
    if (!ended_ && y >= kRingRows && asked_ <= y - kRingRows) {
        // Row 64 needs slot 0: if the step still holds row 0, this sleeps until it asks for row 16
        // or later, which frees slots for rows 64 to 79.
        decoder_waits_ = std::min(y - kRingRows + kBatch, height_ - 1);
        wake_.wait(hold, [&] { return asked_ >= decoder_waits_ || ended_; });
        decoder_waits_ = -1;
    }
    if (!ended_) return Slot(y);
    return result_ ? spare_.data() : nullptr;
}

void RowStream::Written(int32_t y) {
    std::lock_guard<std::mutex> hold(mutex_);
    written_ = y + 1;
    if (step_waits_ >= 0 && written_ >= step_waits_) wake_.notify_all();
}

Picture RowStream::Finish() {
    // No stop flag is set here, so a step still waiting for unwritten rows would never return.
    thread_.join();
    return std::move(result_);
}

}  // namespace px::files
