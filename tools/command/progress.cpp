#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace {

// The length of the well-formed UTF-8 sequence at s (n bytes left), or 0.
size_t Utf8Length(const unsigned char *s, size_t n) {
    size_t length;
    uint32_t code;
    if (s[0] < 0x80) return 1;
    if (s[0] >= 0xC2 && s[0] <= 0xDF) {
        length = 2;
        code = s[0] & 0x1Fu;
    } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        length = 3;
        code = s[0] & 0x0Fu;
    } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        length = 4;
        code = s[0] & 0x07u;
    } else {
        return 0;
    }
    if (n < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        code = code << 6 | (s[i] & 0x3Fu);
    }
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return 0;  // overlong, surrogate
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
    return length;
}

void Escape(unsigned char c, std::string *out) {
    static const char kHex[] = "0123456789abcdef";
    switch (c) {
        case '\n': *out += "\\n"; return;
        case '\r': *out += "\\r"; return;
        case '\t': *out += "\\t"; return;
        default: *out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    }
}

}  // namespace

std::string Shown(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0, n = text.size(); i < n;) {
        const unsigned char c = s[i];
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            Escape(c, &out);
            ++i;
        } else if (const size_t length = Utf8Length(s + i, n - i); length == 0) {
            Escape(c, &out);
            ++i;
        } else if (length == 2 && c == 0xC2 && s[i + 1] < 0xA0) {  // U+0080..U+009F, the C1 controls
            Escape(c, &out);
            Escape(s[i + 1], &out);
            i += 2;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

void BatchReporter::Summary(const std::vector<Skipped> &skipped, bool interrupted) {
    std::lock_guard<std::mutex> lock(mutex_);
    Clear();
    std::string line = interrupted ? "pixvane: interrupted: " : "pixvane: ";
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
    const size_t filled = total_ ? done_ * kWidth / total_ : kWidth;
    const double seconds = Seconds(), rate = seconds > 0 ? done_ / seconds : 0;
    char text[160];
    int n = std::snprintf(text, sizeof text, "\r[%s%s] %3zu%% %zu/%zu", std::string(filled, '#').c_str(),
                          std::string(kWidth - filled, '.').c_str(), total_ ? done_ * 100 / total_ : 100,
                          done_, total_);
    if (done_ > 0 && n > 0 && static_cast<size_t>(n) < sizeof text)
        n += std::snprintf(text + n, sizeof text - n, ", %.1f files/s, %.0f s left", rate,
                           (total_ - done_) / rate);
    std::string line(text);
    // The current file, cut to what is left of the terminal's width.
    winsize ws{};
    const size_t columns = ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    const size_t used = line.size() - 1 + 2;
    const std::string name = Shown(current_);
    if (!name.empty() && used + 8 < columns) {
        const size_t room = columns - used - 1;
        line += "  " + (name.size() <= room ? name : "..." + name.substr(name.size() - room + 3));
    }
    std::fputs(("\r\033[K" + line.substr(1)).c_str(), stderr);
    std::fflush(stderr);
}
