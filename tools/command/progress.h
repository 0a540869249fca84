// What a batch shows while it runs: the progress bar, one line a failed
// file, and the summary.
#pragma once

#include "batch.h"
#include "output_file.h"
#include "shown.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace px::cli { using namespace px::steps; using namespace px::files;


// Serialises stderr between the workers and keeps the bar on its own line.
class BatchReporter final : public JobReport {
public:
    BatchReporter(size_t total, bool bar) : total_(total), bar_(bar), start_(std::chrono::steady_clock::now()) {}

    void Started(const std::string &name) override {
        std::lock_guard<std::mutex> lock(mutex_);
        current_ = name;
        Draw();
    }
    void Error(const std::string &line) override {
        if (Interrupted()) return;  // the interrupt's own line says it
        std::lock_guard<std::mutex> lock(mutex_);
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
};
}  // namespace px::cli
