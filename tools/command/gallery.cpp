#include "gallery.h"

#include "batch.h"
#include "output_file.h"
#include "program_options.h"
#include "step_files.h"
#include "steps.h"
#include "test_picture.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>

namespace px::cli { using namespace px::steps; using namespace px::files;

namespace {

// Every detail takes this much room on the sheet, whatever its zoom, so the
// tiles line up; its area of the result is this size divided by the zoom.
constexpr int32_t kDetailWidth = 300, kDetailHeight = 192;

// The files the gallery writes for its examples to name ("--image
// badge.png"): their words in an example are the files in its folder.
const char *const kInputs[] = {"picture.png", "badge.png", "badge-keyed.bmp", "badge-keyed.png"};

std::string Html(const std::string &s) {
    std::string out;
    for (char c : s) {
        if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else if (c == '&')
            out += "&amp;";
        else if (c == '"')
            out += "&quot;";
        else
            out += c;
    }
    return out;
}

struct Result {
    std::string title;    // the chain as typed after the input
    std::string command;  // the whole command line that makes the file
    std::string file, error;
    double ms = 0;
    int32_t width = 0, height = 0;
    ExampleDetail detail = {};
    std::string detail_file;
    bool split = false;  // the detail's left half is the picture
};

// The area w x h at x,y of `from`, each pixel repeated zoom x zoom times, by
// the program's own steps; empty (with the message) when it does not fit.
Picture Enlarged(const Picture &from, int32_t x, int32_t y, int32_t w, int32_t h, int zoom, std::string *error) {
    if (x < 0 || y < 0 || w > from.width() - x || h > from.height() - y) {
        *error = "the detail lies outside the result";
        return Picture();
    }
    std::vector<std::string> words = {"crop", "--at", std::to_string(x) + "," + std::to_string(y), "--size",
                                      std::to_string(w) + "x" + std::to_string(h)};
    if (zoom > 1) words.insert(words.end(), {"resize", std::to_string(100 * zoom) + "%", "--filter", "nearest"});
    std::vector<Step> steps;
    Picture out = from.Copy();
    if (!out || !ParseSteps(words, &steps, error) || !RunPipeline(steps, out, error)) {
        if (error->empty()) *error = "out of memory";
        return Picture();
    }
    return out;
}

bool SameSize(const Picture &picture, const Picture &result) {
    return result.width() == picture.width() && result.height() == picture.height();
}

// Writes the detail `d` of `result` to `path`. For a result of the picture's
// size, the picture's own pixels fill the left half, so that before and
// after meet in one enlargement; they are laid into the picture's
// enlargement rather than the result's, so the file has the picture's
// colour even when the result is grey.
bool WriteDetail(const Picture &picture, const Picture &result, const ExampleDetail &d, const std::string &path,
                 std::string *error) {
    const int32_t w = kDetailWidth / d.zoom, h = kDetailHeight / d.zoom;
    const Picture after = Enlarged(result, d.x, d.y, w, h, d.zoom, error);
    if (!after) return false;
    if (!SameSize(picture, result)) return WriteOutput(after, nullptr, path, Format::Png, WriteOptions(), true, error);
    const Picture both = Enlarged(picture, d.x, d.y, w, h, d.zoom, error);
    if (!both) return false;
    const size_t left = static_cast<size_t>(w / 2) * d.zoom * 4;
    for (int32_t row = 0; row < both.height(); ++row)
        std::memcpy(both.TopRow(row) + left, after.TopRow(row) + left, both.stride() - left);
    return WriteOutput(both, nullptr, path, Format::Png, WriteOptions(), true, error);
}

// Runs one example on a copy of `picture`, writing its result (and detail)
// into `folder` as file number `number`.
Result RunExample(const Example &example, int number, const Picture &picture, const std::string &folder) {
    Result r;
    std::vector<std::string> words;
    for (std::string w : ExampleWords(example)) {
        r.title += (r.title.empty() ? "" : " ") + ShellWord(w);
        for (const char *input : kInputs)
            if (w == input) w = folder + "/" + w;
        words.push_back(w);
    }
    std::vector<Step> steps;
    const bool parsed = ParseSteps(words, &steps, &r.error, &ProgramOptions()) &&
                        ReadStepFiles(&steps, &r.error) == ParseStatus::Ok;
    // Named after the whole chain, so each file says what made it.
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%02d", number);
    std::string name = prefix;
    for (const Step &s : steps)
        if (s.def) name += "-" + s.words[0];
    r.file = name + ".png";
    r.command = "pixvane picture.png " + r.title + " -o " + r.file;
    if (!parsed) return r;
    Picture result = picture.Copy();
    RunOnFreshThread([&] {
        const auto start = std::chrono::steady_clock::now();
        if (!RunPipeline(steps, result, &r.error)) result.reset();
        r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    });
    if (!r.error.empty()) return r;
    if (!WriteOutput(result, nullptr, folder + "/" + r.file, Format::Png, WriteOptions(), true, &r.error)) {
        r.error = r.file + ": " + r.error;
        return r;
    }
    r.width = result.width();
    r.height = result.height();
    if (example.detail.zoom) {
        r.detail = example.detail;
        r.detail_file = name + "-detail.png";
        r.split = SameSize(picture, result);
        if (!WriteDetail(picture, result, r.detail, folder + "/" + r.detail_file, &r.error))
            r.error = r.detail_file + ": " + r.error;
    }
    return r;
}

// One tile: the result, the detail's area marked on it and the detail under
// it, the chain's name, the command and the time.
void Tile(std::ostringstream &html, const Result &r) {
    html << "<figure><div class=\"n\">" << Html(r.title) << "</div>";
    if (!r.error.empty()) {
        html << "<figcaption><code>" << Html(r.command) << "</code><div class=\"err\">failed: " << Html(r.error)
             << "</div></figcaption></figure>\n";
        return;
    }
    html << "<span class=\"at\"><img src=\"" << Html(r.file) << "\" alt=\"" << Html(r.title) << "\">";
    const ExampleDetail &d = r.detail;
    if (d.zoom) {
        const int32_t w = kDetailWidth / d.zoom, h = kDetailHeight / d.zoom;
        char box[160];
        std::snprintf(box, sizeof box, "<i style=\"left:%.2f%%;top:%.2f%%;width:%.2f%%;height:%.2f%%\"></i>",
                      100.0 * d.x / r.width, 100.0 * d.y / r.height, 100.0 * w / r.width, 100.0 * h / r.height);
        html << box << "</span>";
        std::string label = "detail at " + std::to_string(100 * d.zoom) + " %: " + d.what + ", the " +
                            std::to_string(w) + "x" + std::to_string(h) + " pixels at " + std::to_string(d.x) + "," +
                            std::to_string(d.y) + " marked above";
        if (r.split) label += "; its left half as before the step";
        html << "<div class=\"d\"><span class=\"at\"><img src=\"" << Html(r.detail_file) << "\" width=\""
             << w * d.zoom << "\" height=\"" << h * d.zoom << "\" alt=\"" << Html(label) << "\">";
        if (r.split)
            html << "<b style=\"left:" << 100.0 * (w / 2) / w << "%\"></b><u>before</u><u class=\"r\">after</u>";
        html << "</span><div class=\"t\">" << Html(label) << "</div></div>";
    } else {
        html << "</span>";
    }
    char info[96];
    std::snprintf(info, sizeof info, "%.2f ms, %dx%d", r.ms, r.width, r.height);
    html << "<figcaption><code>" << Html(r.command) << "</code><div class=\"t\">" << info
         << "</div></figcaption></figure>\n";
}

}  // namespace

int RunGallery(const std::string &folder, bool quiet) {
    std::string error;
    std::error_code made;
    std::filesystem::create_directories(folder, made);
    if (made || !std::filesystem::is_directory(folder, made)) {
        std::fprintf(stderr, "pixvane: gallery: cannot create folder %s: %s\n", folder.c_str(),
                     made ? made.message().c_str() : "it is not a folder");
        return 1;
    }
    const Picture picture = MakeTestPicture();
    const Picture badge = MakeTransparentBadge(), keyed = MakeKeyedBadge();
    if (!picture || !badge || !keyed) {
        std::fprintf(stderr, "pixvane: gallery: out of memory\n");
        return 1;
    }
    struct Input {
        const Picture *picture;
        const char *name;
        Format format;
    } inputs[] = {{&picture, kInputs[0], Format::Png},
                  {&badge, kInputs[1], Format::Png},
                  {&keyed, kInputs[2], Format::Bmp},
                  {&keyed, kInputs[3], Format::Png}};  // how the BMP looks, for the sheet
    for (const Input &in : inputs) {
        if (!WriteOutput(*in.picture, nullptr, folder + "/" + in.name, in.format, WriteOptions(), true, &error)) {
            std::fprintf(stderr, "pixvane: %s/%s: %s\n", folder.c_str(), in.name, error.c_str());
            return 1;
        }
    }
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>pixvane gallery</title>\n"
            "<style>body{font-family:sans-serif;background:#f4f4f2;margin:2em}"
            "h2{font-size:17px;margin:1.6em 0 .6em}.grid{display:flex;flex-wrap:wrap;gap:16px}"
            "figure{margin:0;background:#fff;padding:10px;border:1px solid #ddd;width:300px}"
            "figure img{max-width:300px;max-height:240px;display:block;margin:auto;"
            "background:repeating-conic-gradient(#ccc 0 25%,#fff 0 50%) 0 0/16px 16px}"
            ".at{position:relative;display:block;width:fit-content;margin:auto}"
            ".at i{position:absolute;box-sizing:border-box;border:2px solid #e8177d}"
            ".d{margin-top:8px}.d img{image-rendering:pixelated;max-width:none;max-height:none}"
            ".d b{position:absolute;top:0;bottom:0;border-left:2px solid #fff}"
            ".d u{position:absolute;top:4px;left:4px;text-decoration:none;font-size:11px;color:#fff;"
            "background:rgba(0,0,0,.55);padding:1px 4px}.d u.r{left:auto;right:4px}"
            ".n{font-weight:bold;font-size:14px;margin-bottom:6px;word-break:break-all}"
            "code{font-size:12px;word-break:break-all}.t{color:#666;font-size:12px}.err{color:#b00}</style>"
            "</head><body>\n<h1>pixvane gallery</h1>\n<p>Every step of <code>pixvane</code> on its built-in picture. "
            "Where a step's work is too fine to see on the small tile, a detail under it shows the marked area "
            "enlarged, each pixel drawn as a square (at 200 %, 2x2), and where the step keeps the size, the "
            "area's left half as it was before. Times are for the steps alone, without reading "
            "or writing files.</p>\n<div class=\"grid\">\n";
    html << "<figure><div class=\"n\">the picture</div><img src=\"picture.png\" alt=\"the picture\"><figcaption>"
         << "<code>picture.png</code><div class=\"t\">the built-in picture, " << picture.width() << "x"
         << picture.height() << "</div></figcaption></figure>\n";
    html << "<figure><div class=\"n\">the pictures laid on</div><img src=\"badge.png\" alt=\"badge.png\">"
         << "<img src=\"badge-keyed.png\" alt=\"badge-keyed.bmp\"><figcaption><code>badge.png</code> and "
         << "<code>badge-keyed.bmp</code><div class=\"t\">laid on by blend, and by paste and colorkey (the BMP "
         << "shown as PNG)</div></figcaption></figure>\n</div>\n";
    int number = 0, failures = 0;
    // Each step with its examples, in the order of the help.
    for (const StepSpec *step : AllSteps()) {
        html << "<h2>" << Html(std::string(step->name) + ": " + step->summary) << "</h2>\n<div class=\"grid\">\n";
        for (const Example &example : step->examples) {
            const Result r = RunExample(example, ++number, picture, folder);
            if (!r.error.empty()) {
                ++failures;
                std::fprintf(stderr, "pixvane: gallery: %s: %s\n", r.command.c_str(), r.error.c_str());
            }
            Tile(html, r);
        }
        html << "</div>\n";
    }
    html << "</body></html>\n";
    const std::string index = (std::filesystem::path(folder) / "index.html").string();
    if (!WriteFileBytes(html.str(), index, true, &error)) {
        std::fprintf(stderr, "pixvane: %s: %s\n", index.c_str(), error.c_str());
        return 1;
    }
    if (!quiet)
        std::printf("%s: %d results%s\n", index.c_str(), number,
                    failures ? (", " + std::to_string(failures) + " failed").c_str() : "");
    return failures ? 1 : 0;
}
}  // namespace px::cli
