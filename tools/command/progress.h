// What a batch shows while it runs: the progress bar, one line a failed
// file, and the summary.
#pragma once

#include "batch.h"
#include "output_file.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

// Text as it is shown on a terminal: control characters (C0 with ESC, BEL
// and the newline, DEL, C1 also when written in UTF-8) and bytes that are
// not UTF-8 spelled out as \xHH (\n, \r and \t by their names), and a
// backslash doubled, so that what is shown names the bytes without doubt.
// A file name is any bytes; one holding ESC could otherwise retitle or clear
// the terminal, and a newline would break the one line naming it. Every
// message with a name in it goes through this.
std::string Shown(const std::string &text);

// Serialises stderr between the workers and keeps the bar on its own line.
class BatchReporter {
public:
    BatchReporter(size_t total, bool bar) : total_(total), bar_(bar), start_(std::chrono::steady_clock::now()) {}
    // Messages go into `*lines` instead of stderr (one job run for a caller).
    void CaptureInto(std::string *lines) { capture_ = lines; }

    void Started(const std::string &name) {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = name;
        Draw();
    }
    void Error(const std::string &line) {
        if (Interrupted()) return;  // the interrupt's own line says it
        std::lock_guard<std::mutex> lock(mutex_);
        if (capture_) {
            *capture_ += (capture_->empty() ? "" : "\n") + Shown(line);
            return;
        }
        Clear();
        std::fprintf(stderr, "pixvane: %s\n", Shown(line).c_str());
        Draw();
    }
    void Done(bool ok, uint64_t pixels) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++done_;
        failed_ += !ok;
        pixels_ += pixels;
        Draw();
    }
    // The summary: counts, what was skipped, megapixels and time.
    void Summary(const std::vector<Skipped> &skipped, bool interrupted);
    void Finish() {
        std::lock_guard<std::mutex> lock(mutex_);
        Clear();
        std::fflush(stderr);
    }

private:
    double Seconds() const {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    }
    void Clear() {
        if (bar_) std::fputs("\r\033[K", stderr);
    }
    // [#####.........]  35% 70/200, 12.5 files/s, 10 s left  holiday/IMG_0071.JPG
    void Draw();

    std::mutex mutex_;
    size_t total_, done_ = 0, failed_ = 0;
    uint64_t pixels_ = 0;
    bool bar_;
    std::chrono::steady_clock::time_point start_;
    std::string current_;
    std::string *capture_ = nullptr;
};
