/*
 * Builds a folder of sample results and an HTML page that shows them. RunGallery writes the
 * built-in pictures first, because some entries load the badge files from that folder, then runs
 * each entry's steps on a new copy of the main picture and saves the result as PNG. An entry that
 * fails is noted in its Result, shown on the page and turned into exit code 1, while the others
 * still run. A failure to write an input picture or the page itself ends the run at once. One
 * `error` string serves the whole run and has to be empty when an entry starts.
 */
#include "gallery.h"

#include "batch.h"
#include "output_file.h"
#include "steps.h"
#include "test_picture.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <sstream>

namespace {

// Must hold at least one word, since the first also goes into the result's file name.
struct Entry {
    std::vector<std::string> words;  // one or more steps, as typed after the input
};

// Every step at least once, and a chain. "@" stands for the gallery folder.
std::vector<Entry> Entries() {
    // The position in this list gives the number in the file name, so an entry put in the middle
    // renames all results after it.
    return {
        {{"light", "--brightness", "40"}},
        {{"light", "--contrast", "60"}},
        {{"gamma", "2.2"}},
        {{"gamma", "0.5"}},
        {{"colorize", "--hue", "120"}},
        {{"colorize", "--hue", "-60", "--saturation", "40"}},
        {{"gray"}},
        {{"equalize"}},
        {{"normalize"}},
        {{"stretch", "luma"}},
        {{"stretch", "channels"}},
        {{"redeye", "--at", "184,110", "--size", "60x50"}},
        {{"filter", "--kernel", "-1,-1,-1;-1,8,-1;-1,-1,-1", "--offset", "128"}},
        {{"filter", "--kernel", "1,2,1;0,0,0;-1,-2,-1", "--offset", "128"}},
        {{"filter", "--kernel", "0,-1,0;-1,5,-1;0,-1,0"}},
        {{"blur", "--sigma", "2"}},
        {{"sharpen", "--sigma", "3"}},
        {{"emboss", "--strength", "4"}},
        {{"mosaic", "--block", "12"}},
        {{"wind", "--strength", "24"}},
        {{"wind", "--strength", "40", "--direction", "left", "--random"}},
        {{"crop", "--at", "150,80", "--size", "240x160"}},
        {{"flip"}},
        {{"flip", "mirror"}},
        {{"rotate", "90"}},
        {{"rotate", "180"}},
        {{"rotate", "-90"}},
        {{"resize", "256x168"}},
        // Side by side at 20%: bilinear aliases the fine lines and circles,
        // Lanczos 3 (the default) averages them.
        {{"resize", "20%", "--filter", "bilinear"}},
        {{"resize", "20%", "--filter", "lanczos3"}},
        {{"resize", "300x300", "--mode", "fit", "--background", "#20304a"}},
        {{"resize", "200%", "--mode", "nearest"}},
        {{"paste", "--image", "@/badge-keyed.bmp", "--at", "330,20"}},
        {{"colorkey", "--image", "@/badge-keyed.bmp", "--key", "#ff00ff", "--at", "330,20"}},
        {{"blend", "--image", "@/badge.png", "--at", "330,20"}},
        {{"gray", "blur", "1", "emboss", "2", "resize", "50%"}},
    };
}

// Escapes text for element content and for attribute values in double quotes alike. Single quotes,
// which Shell adds, pass unchanged, so attributes filled through this must be delimited by double
// quotes.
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

// Quotes a word for the command line shown on the page if it has a character outside the short
// list: #20304a becomes '#20304a' because a shell could take # for a comment, and a kernel is
// quoted for its semicolons. The steps themselves run on the unquoted words.
std::string Shell(const std::string &word) {
    for (char c : word)
        if (!(isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == ',' || c == '/' || c == '_' ||
              c == '%'))
            return "'" + word + "'";
    return word;
}

// An empty `error` means success. Width and height are set only then, and `ms` stays 0 if the
// steps never ran.
struct Result {
    std::string command, file, error;
    double ms = 0;
    int32_t width = 0, height = 0;
};

}  // namespace

// Returns 0 only if everything, including each entry, succeeded. `quiet` drops the closing summary
// line; errors go to stderr regardless.
int RunGallery(const std::string &folder, bool quiet) {
    std::string error;
    std::error_code made;
    // Given an error_code, these calls report failure instead of throwing. A folder that already
    // exists is no error, and the second test catches a path that is something else.
    std::filesystem::create_directories(folder, made);
    if (made || !std::filesystem::is_directory(folder, made)) {
        std::fprintf(stderr, "pixvane: gallery: cannot create folder %s: %s\n", folder.c_str(),
                     made ? made.message().c_str() : "it is not a folder");
        return 1;
    }
    const WriteOptions write;
    const Picture picture = MakeTestPicture();
    const Picture badge = MakeTransparentBadge(), keyed = MakeKeyedBadge();
    if (!picture || !badge || !keyed) {
        std::fprintf(stderr, "pixvane: gallery: out of memory\n");
        return 1;
    }
    // Pairs each built-in picture with its file name. The entries marked with "@" and the page's
    // first two figures use these names literally, so a change here has to be made there too.
    struct Input {
        const Picture *picture;
        const char *name;
        Format format;
    } inputs[] = {{&picture, "picture.png", Format::Png},
                  {&badge, "badge.png", Format::Png},
                  {&keyed, "badge-keyed.bmp", Format::Bmp},
                  {&keyed, "badge-keyed.png", Format::Png}};  // how the BMP looks, for the sheet
    for (const Input &in : inputs) {
        if (!WriteOutput(*in.picture, nullptr, folder + "/" + in.name, in.format, write, true, &error)) {
            std::fprintf(stderr, "pixvane: %s/%s: %s\n", folder.c_str(), in.name, error.c_str());
            return 1;
        }
    }
    std::vector<Result> results;
    int failures = 0;
    int number = 0;
    for (const Entry &entry : Entries()) {
        ++number;
        Result r;
        std::vector<std::string> words;
        std::string shown;
        // Builds two forms of each word. With the folder "out", "@/badge.png" is shown as
        // badge.png, as if typed inside the folder, but run as out/badge.png; substr(1) keeps the
        // slash.
        for (std::string w : entry.words) {
            if (w.rfind("@/", 0) == 0) {
                shown += " " + Shell(w.substr(2));
                w = folder + w.substr(1);
            } else {
                shown += " " + Shell(w);
            }
            words.push_back(w);
        }
        char name[64];
        // Two digits keep the files in list order when sorted by name: the twelfth entry becomes
        // 12-redeye.png. A chain is named after its first step alone.
        std::snprintf(name, sizeof name, "%02d-%s.png", number, entry.words[0].c_str());
        r.file = name;
        r.command = "pixvane picture.png" + shown + " -o " + r.file;
        std::vector<Step> steps;
        // There is no increment because ParseStep moves `i` past the step and its arguments. The
        // chain "gray blur 1 emboss 2 resize 50%" gives four steps, starting at words 0, 1, 3 and
        // 5.
        for (size_t i = 0; i < words.size() && error.empty();) {
            steps.emplace_back();
            // An unknown name never reaches ParseStep, and gets the general message; a message
            // ParseStep has set is kept.
            if (!FindStep(words[i]) || ParseStep(words, &i, &steps.back(), &error) != ParseStatus::Ok)
                if (error.empty()) error = "unknown step " + words[i];
        }
        Picture result;
        if (error.empty()) {
            // The steps change the picture they are given, so each entry works on its own copy.
            result = picture.Copy();
            // The lambda writes `result`, `error` and `r.ms` by reference and they are read right
            // after, so this call must not return before the work is done. The clock starts
            // inside, which leaves out the cost of starting the thread.
            RunOnFreshThread([&] {
                const auto start = std::chrono::steady_clock::now();
                if (!RunPipeline(steps, result, &error)) result.reset();
                r.ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            });
        }
        if (error.empty() && !WriteOutput(result, nullptr, folder + "/" + r.file, Format::Png, write, true, &error))
            error = r.file + ": " + error;
        if (!error.empty()) {
            r.error = error;
            ++failures;
            std::fprintf(stderr, "pixvane: gallery: %s: %s\n", r.command.c_str(), error.c_str());
            // A message left here would make the next entry skip its parsing and count as failed.
            error.clear();
        } else {
            r.width = result.width();
            r.height = result.height();
        }
        results.push_back(r);
    }
    std::ostringstream html;
    html << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>pixvane gallery</title>\n"
            "<style>body{font-family:sans-serif;background:#f4f4f2;margin:2em}"
            ".grid{display:flex;flex-wrap:wrap;gap:16px}"
            "figure{margin:0;background:#fff;padding:10px;border:1px solid #ddd;width:300px}"
            "figure img{max-width:300px;max-height:240px;display:block;margin:auto;"
            "background:repeating-conic-gradient(#ccc 0 25%,#fff 0 50%) 0 0/16px 16px}"
            "code{font-size:12px;word-break:break-all}.t{color:#666;font-size:12px}.err{color:#b00}</style>"
            "</head><body>\n<h1>pixvane gallery</h1>\n<p>Every step of <code>pixvane</code> on its built-in picture. "
            "Times are for the steps alone, without reading or writing files.</p>\n<div class=\"grid\">\n";
    html << "<figure><img src=\"picture.png\" alt=\"the picture\"><figcaption><code>picture.png</code>"
         << "<div class=\"t\">the built-in picture, " << picture.width() << "x" << picture.height()
         << "</div></figcaption></figure>\n";
    html << "<figure><img src=\"badge.png\" alt=\"badge.png\"><img src=\"badge-keyed.png\" "
         << "alt=\"badge-keyed.bmp\"><figcaption><code>badge.png</code> and <code>badge-keyed.bmp</code>"
         << "<div class=\"t\">pictures laid on by blend, and by paste and colorkey (the BMP shown as PNG)</div>"
         << "</figcaption></figure>\n";
    for (const Result &r : results) {
        html << "<figure>";
        // A failed entry gets no image, since its file may not exist.
        if (r.error.empty()) {
            char info[96];
            std::snprintf(info, sizeof info, "%.2f ms, %dx%d", r.ms, r.width, r.height);
            html << "<img src=\"" << Html(r.file) << "\" alt=\"" << Html(r.command) << "\"><figcaption><code>"
                 << Html(r.command) << "</code><div class=\"t\">" << info << "</div>";
        } else {
            html << "<figcaption><code>" << Html(r.command) << "</code><div class=\"err\">failed: " << Html(r.error)
                 << "</div>";
        }
        html << "</figcaption></figure>\n";
    }
    html << "</div>\n</body></html>\n";
    // Written last, when the outcome of every entry is known.
    const std::string index = folder + "/index.html";
    if (!WriteFileBytes(html.str(), index, true, &error)) {
        std::fprintf(stderr, "pixvane: %s: %s\n", index.c_str(), error.c_str());
        return 1;
    }
    // The temporary string behind c_str() lives until the whole printf call has ended.
    if (!quiet)
        std::printf("%s: %zu results%s\n", index.c_str(), results.size(),
                    failures ? (", " + std::to_string(failures) + " failed").c_str() : "");
    return failures ? 1 : 0;
}
