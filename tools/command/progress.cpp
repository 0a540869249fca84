/*
 * Writes a batch's progress bar and closing summary to stderr, on the one terminal row that the
 * bar keeps rewriting. Worker callbacks update the shared counters under mutex_ and then call
 * Draw, which takes no lock itself and so must be entered with mutex_ held. Summary takes the lock
 * on its own, so calling it with mutex_ held would deadlock.
 */
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace px::cli { using namespace px::steps; using namespace px::files;

void BatchReporter::Summary(const std::vector<Skipped> &skipped, bool interrupted) {
    std::lock_guard<std::mutex> lock(mutex_);
    Clear();
    std::string line = interrupted ? "pixvane: interrupted: " : "pixvane: ";
    // done_ counts failures too, so 10 done with 2 failed reads "8 files done, 2 failed".
    const size_t good = done_ - failed_;
    line += std::to_string(good) + (good == 1 ? " file done" : " files done");
    if (failed_) line += ", " + std::to_string(failed_) + " failed";
    if (interrupted) line += ", " + std::to_string(total_ - done_) + " not done";
    if (!skipped.empty()) {
        constexpr size_t kNamed = 10;
        line += ", " + std::to_string(skipped.size()) + " skipped (";
        for (size_t i = 0; i < skipped.size() && i < kNamed; ++i)
            line += (i ? ", " : "") + skipped[i].path + ": " + skipped[i].why;
        if (skipped.size() > kNamed) line += ", and " + std::to_string(skipped.size() - kNamed) + " more";
        line += ")";
    }
    // The tail with its newline is added after Shown has gone over the paths and reasons.
    line = Shown(line);
    char tail[96];
    std::snprintf(tail, sizeof tail, ", %.1f megapixels, %.2f s\n", static_cast<double>(pixels_) / 1e6,
                  Seconds());
    std::fputs((line + tail).c_str(), stderr);
    std::fflush(stderr);
}

void BatchReporter::Draw() {
    if (!bar_) return;
    constexpr size_t kWidth = 20;
    // 70 of 200 fills 70 * 20 / 200 = 7 cells; a total of 0 draws a full bar instead of dividing
    // by it.
    const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
    const double seconds = Seconds(), rate = seconds > 0 ? done_ / seconds : 0;
    char text[160];
    int n = std::snprintf(text, sizeof text, "\r[%s%s] %3zu%% %zu/%zu", std::string(filled, '#').c_str(),
                          std::string(kWidth - filled, '.').c_str(), total_ ? done_ * 100 / total_ : 100,
                          done_, total_);
    // With no file done the rate is 0 and cannot divide what is left.
    if (done_ > 0 && n > 0 && static_cast<size_t>(n) < sizeof text)
        n += std::snprintf(text + n, sizeof text - n, ", %.1f files/s, %.0f s left", rate,
                           (total_ - done_) / rate);
    std::string line(text);
    // The current file, cut to what is left of the terminal's width.
    winsize ws{};
    const size_t columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    // Drops the leading \r, which takes no column, and adds the two spaces before the name.
    const size_t used = line.size() - 1 + 2;
    const std::string name = Shown(current_);
    if (!name.empty() && used + 8 < columns) {
        // One column stays free so that the row does not wrap. With 80 columns and 50 used, room
        // is 29: a name of 40 becomes "..." and its last 26 characters.
        const size_t room = columns - used - 1;
        line += "  " + (name.size() <= room ? name : "..." + name.substr(name.size() - room + 3));
    }
    std::fputs(("\r\033[K" + line.substr(1)).c_str(), stderr);
    std::fflush(stderr);
}
}  // namespace px::cli
