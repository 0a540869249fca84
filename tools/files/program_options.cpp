/*
 * Builds, once, the table of options that belong to the whole command, and turns the parsed values
 * into settings for reading and writing pictures. The table is made on the first call of
 * ProgramOptions, and later calls return the same object. IsProgramOption looks words up in it,
 * and ReadAndWriteOptions fetches values by the names it declares, so a renamed row must be
 * renamed there too. Defaults and limits come from shared constants, which keeps the help text in
 * step with them.
 */
#include "program_options.h"

#include "formats.h"
#include "quantize.h"

#include <cstdio>
#include <string>

namespace px::files { using namespace px::steps;

const StepSpec &ProgramOptions() {
    // The table holds bare character pointers, so text made at run time needs a static string
    // behind it. These statics stand before `program` because its initialiser takes their c_str().
    static const std::string default_cap = std::to_string(kDefaultMaxPixels);
    // The --format words, each standing for its format; the strings stay for
    // the program's life, as the table's words must.
    static const std::vector<std::string> format_words = [] {
        // Starts with one empty word so that back() is valid for the first character: "a|b" fills
        // "a", opens a new word at the bar, then fills "b".
        std::vector<std::string> words(1);
        for (char c : FormatChoices()) {
            if (c == '|')
                words.emplace_back();
            else
                words.back() += c;
        }
        return words;
    }();
    static const std::vector<Choice> format_choices = [] {
        std::vector<Choice> choices;
        // Iterates by reference, since a pointer into a copy would dangle after each turn. The
        // word list is already complete here; growing it later could move the strings and break
        // the pointers.
        for (const std::string &w : format_words)
            choices.push_back({w.c_str(), static_cast<int32_t>(FormatFromWord(w))});
        return choices;
    }();
    static const std::string colorspace_help = "auto writes grey pictures as one channel (" +
                                               ListOfFormats(FormatField::Name, "", WritesGreyChannel) +
                                               "); rgb always three; gray (or grey) turns every picture grey";
    static const std::string default_quality = std::to_string(kDefaultQuality);
    static const std::string default_compression = std::to_string(kDefaultPngCompression);
    static const std::string default_background = [] {
        // Exactly room for '#', six hex digits and the closing zero. The padding keeps leading
        // zeros, so 255 would give "#0000ff".
        char text[8];
        std::snprintf(text, sizeof text, "#%06x", static_cast<unsigned>(kDefaultBackground));
        return std::string(text);
    }();
    static const std::string subsampling_help = "JPEG chroma subsampling (default: 444 at quality " +
                                                std::to_string(kJpegFullChromaQuality) + " or more, else 420)";
    static const StepSpec program{
        "",
        "the program's own options",
        nullptr,
        {
            {"output", Kind::Text, "PATH", "the output file, or the folder for many inputs (- is standard output)",
             nullptr, 0, 0, {}, "-o"},
            {"format", Kind::Choice, "FORMAT",
             "the output format (default: from the output's name; in a folder, the input's own)", nullptr, 0, 0,
             format_choices},
            {"quality", Kind::Integer, "N", "JPEG and WebP quality", default_quality.c_str(), kMinQuality,
             kMaxQuality},
            {"compression", Kind::Integer, "N", "PNG compression level, 0 fastest", default_compression.c_str(),
             kMinPngCompression, kMaxPngCompression},
            {"progressive", Kind::Flag, "", "JPEG: progressive rather than sequential", nullptr},
            {"lossless", Kind::Flag, "", "WebP: lossless rather than lossy", nullptr},
            {"background", Kind::Colour, "#RRGGBB", "JPEG: the colour transparent pixels are laid on",
             default_background.c_str()},
            {"colorspace", Kind::Choice, "SPACE", colorspace_help.c_str(), "auto", 0, 0,
             {{"auto", static_cast<int32_t>(Colorspace::Auto)},
              {"rgb", static_cast<int32_t>(Colorspace::Rgb)},
              {"gray", static_cast<int32_t>(Colorspace::Grey)},
              {"grey", static_cast<int32_t>(Colorspace::Grey)}}},
            {"subsampling", Kind::Choice, "MODE", subsampling_help.c_str(), nullptr, 0, 0,
             {{"444", 444}, {"422", 422}, {"420", 420}}},
            {"strip", Kind::Flag, "",
             "write no metadata: colour profile, EXIF, XMP, IPTC, resolution (kept by default where the format holds "
             "them)",
             nullptr},
            {"max-pixels", Kind::Integer, "N",
             "refuse pictures and step results of more pixels than this (0: only the library's 2 GB limit)",
             default_cap.c_str(), 0, static_cast<double>(kLibraryMaxPixels)},
            {"no-autorotate", Kind::Flag, "", "keep the stored pixels and their EXIF orientation as they are",
             nullptr},
            {"overwrite", Kind::Flag, "", "replace existing files (an input only by its own result)", nullptr},
            {"recursive", Kind::Flag, "", "take the pictures in subfolders too, mirrored in the output folder",
             nullptr},
            {"hidden", Kind::Flag, "", "take files and folders whose names start with '.' in a folder too",
             nullptr},
            {"dry-run", Kind::Flag, "", "list each input and the output it would write; write nothing", nullptr},
            {"jobs", Kind::Integer, "N", "pictures worked on at once (default: by cores and picture sizes)", nullptr,
             1, 1024},
            {"quiet", Kind::Flag, "", "no progress bar or summary", nullptr},
            {"verbose", Kind::Flag, "", "the summary line even when not on a terminal", nullptr},
        },
        nullptr};
    return program;
}

// Looks only in the program's table and knows nothing of the current step, so the caller must try
// the step's own options first.
bool IsProgramOption(const std::string &word) { return OptionOfWord(ProgramOptions(), word) != nullptr; }

// Expects `a` to be parsed against ProgramOptions, and both pointers to be non-null. Options such
// as output, format and jobs are not passed on here.
void ReadAndWriteOptions(const Args &a, ReadOptions *read, WriteOptions *write) {
    write->quality = static_cast<int>(a.Integer("quality"));
    write->png_compression = static_cast<int>(a.Integer("compression"));
    write->progressive = a.Has("progressive");
    write->lossless = a.Has("lossless");
    write->background = a.Rgb("background");
    write->strip = a.Has("strip");
    // Undoes the cast made in the table; "gray" and "grey" both arrive as Colorspace::Grey.
    write->colorspace = static_cast<Colorspace>(a.Choice("colorspace"));
    // This option has no default in the table, so without it the field keeps the value the
    // caller's WriteOptions came with.
    if (a.Has("subsampling")) write->subsampling = a.Choice("subsampling");
    read->autorotate = !a.Has("no-autorotate");
    read->max_pixels = a.Integer("max-pixels");
    // Must follow the assignment of autorotate. With --no-autorotate the pixels stay as stored, so
    // the orientation is kept with them; otherwise this is false.
    write->keep_orientation = !read->autorotate;
}
}  // namespace px::files
