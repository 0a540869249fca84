/*
 * Holds the table of picture formats and answers questions about it. Each row ties a format's
 * names and extensions to a test on its leading bytes, its codec functions and its limits. Lookups
 * scan the table in order, and the lists, the choices and the Markdown table are generated from
 * it, so row order is also the order users see. The table is constant, and the pointers and spans
 * handed out refer straight into it.
 */
#include "formats.h"

#include "codecs.h"

#include <cstring>

namespace px::files { using namespace px::steps;

namespace {

// The length is tested first, so a file shorter than the magic is no match and is not read past
// its end. The length is passed in because some magics contain NUL bytes, where strlen would stop.
bool Starts(const uint8_t *b, size_t n, const char *magic, size_t len) {
    return n >= len && std::memcmp(b, magic, len) == 0;
}

// Fits EncodeGifFrames to the signature of the encode_frames column; the write options are not
// used.
bool EncodeGifAnimation(const Animation &a, const WriteOptions &, Sink &out, std::string *error) {
    return EncodeGifFrames(a, out, error);
}

// Rows for formats that lack a kind take this and mask that bit out.
constexpr unsigned kAllMetadata = kHoldsIcc | kHoldsExif | kHoldsXmp | kHoldsIptc | kHoldsResolution;
constexpr int32_t kInt32Max = 0x7FFFFFFF;

// Largest sizes: PNG the 1,000,000 a side that libpng (and so most readers)
// accepts by default; JPEG libjpeg's 65,500; WebP 16,383 in its bitstream;
// GIF its 16-bit screen size. Metadata: PNG and WebP have no place for IPTC,
// BMP keeps only its pixels per metre, GIF nothing.
const FormatInfo kFormats[] = {
    {Format::Png, "PNG", {"png"}, {".png"},
     [](const uint8_t *b, size_t n) { return Starts(b, n, "\x89PNG\r\n\x1a\n", 8); },
     DecodePng, EncodePng, nullptr, Transparency::Alpha, true, kAllMetadata & ~kHoldsIptc, false,
     {1000000, 1000000}},
    {Format::Jpeg, "JPEG", {"jpg", "jpeg"}, {".jpg", ".jpeg", ".jpe"},
     [](const uint8_t *b, size_t n) { return Starts(b, n, "\xff\xd8\xff", 3); },
     DecodeJpeg, EncodeJpeg, nullptr, Transparency::None, true, kAllMetadata, false, {65500, 65500}},
    {Format::Bmp, "BMP", {"bmp", "dib"}, {".bmp", ".dib"},
     [](const uint8_t *b, size_t n) { return Starts(b, n, "BM", 2); },
     DecodeBmp, EncodeBmp, nullptr, Transparency::Alpha, false, kHoldsResolution, false, {kInt32Max, kInt32Max}},
    {Format::Webp, "WebP", {"webp"}, {".webp"},
     [](const uint8_t *b, size_t n) { return n >= 12 && Starts(b, n, "RIFF", 4) && Starts(b + 8, 4, "WEBP", 4); },
     DecodeWebp, EncodeWebp, EncodeWebpFrames, Transparency::Alpha, false, kAllMetadata & ~kHoldsIptc, true,
     {16383, 16383}},
    {Format::Tiff, "TIFF", {"tif", "tiff"}, {".tif", ".tiff"},
     [](const uint8_t *b, size_t n) {
         // The classic header (42) and BigTIFF's (43), in either byte order.
         return Starts(b, n, "II*\0", 4) || Starts(b, n, "MM\0*", 4) || Starts(b, n, "II+\0", 4) ||
                Starts(b, n, "MM\0+", 4);
     },
     DecodeTiff, EncodeTiff, nullptr, Transparency::Alpha, true, kAllMetadata, false, {kInt32Max, kInt32Max}},
    {Format::Gif, "GIF", {"gif"}, {".gif"},
     [](const uint8_t *b, size_t n) { return Starts(b, n, "GIF87a", 6) || Starts(b, n, "GIF89a", 6); },
     DecodeGif, EncodeGif, EncodeGifAnimation, Transparency::OneBit, false, 0, false, {65535, 65535}},
};

// The first word and first extension are the usual ones, so each row must fill slot 0 of both
// arrays.
const char *Field(const FormatInfo &f, FormatField field) {
    switch (field) {
        case FormatField::Name:
            return f.name;
        case FormatField::Word:
            return f.names[0];
        case FormatField::Extension:
            return f.extensions[0];
    }
    return f.name;
}

// Taking the array by reference keeps its length, so the loop visits all kMaxWords slots and skips
// the null ones a row leaves unset.
std::string Words(const char *const (&words)[FormatInfo::kMaxWords], const char *separator) {
    std::string out;
    for (const char *w : words)
        if (w) out += (out.empty() ? "" : separator) + std::string(w);
    return out;
}

std::string MetadataKinds(unsigned kinds, bool in_exif) {
    static const struct {
        unsigned bit;
        const char *name;
    } names[] = {{kHoldsIcc, "ICC"}, {kHoldsExif, "EXIF"}, {kHoldsXmp, "XMP"}, {kHoldsIptc, "IPTC"},
                 {kHoldsResolution, "resolution"}};
    std::string out;
    // The output follows the order of this list, not of the row. ICC and resolution with in_exif
    // set give "ICC, resolution (in EXIF)"; no bits at all give "none".
    for (const auto &k : names) {
        if (!(kinds & k.bit)) continue;
        out += (out.empty() ? "" : ", ") + std::string(k.name);
        if (k.bit == kHoldsResolution && in_exif) out += " (in EXIF)";
    }
    return out.empty() ? "none" : out;
}

}  // namespace

std::span<const FormatInfo> Formats() { return kFormats; }

// The pointer refers to the static table and is not to be freed; a format without a row gives
// null.
const FormatInfo *FindFormat(Format format) {
    for (const auto &f : kFormats)
        if (f.format == format) return &f;
    return nullptr;
}

bool IsRead(const FormatInfo &format) { return format.decode != nullptr; }
bool IsWritten(const FormatInfo &format) { return format.encode != nullptr; }
// A format that is not written gives false whatever its grey_channel says.
bool WritesGreyChannel(const FormatInfo &format) { return format.encode && format.grey_channel; }

std::string ListOfFormats(FormatField field, const std::string &last, bool (*keep)(const FormatInfo &)) {
    std::vector<const char *> items;
    for (const auto &f : kFormats)
        if (keep(f)) items.push_back(Field(f, field));
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        // The last word replaces the comma only before the final item: two items give "PNG or
        // GIF", one stands alone, and none gives an empty string.
        if (i > 0) out += i + 1 == items.size() && !last.empty() ? " " + last + " " : ", ";
        out += items[i];
    }
    return out;
}

std::string FormatChoices() {
    std::vector<std::string> seen;
    auto add = [&seen](const std::string &word) {
        // A linear search instead of a sorted set, so the words keep the table's order.
        for (const auto &s : seen)
            if (s == word) return;
        seen.push_back(word);
    };
    for (const auto &f : kFormats) {
        for (const char *w : f.names)
            if (w) add(w);
        // Skips the leading dot, which each extension in the table must therefore have. The JPEG
        // row gives jpg and jpeg from its words and adds only jpe here.
        for (const char *e : f.extensions)
            if (e) add(e + 1);
    }
    std::string out;
    for (const auto &s : seen) out += (out.empty() ? "" : "|") + s;
    return out;
}

std::string FormatTableMarkdown() {
    // Indexed by the value of Transparency, so the order must match that enum.
    static const char *const kTransparency[] = {"none", "one bit", "alpha"};
    std::string out =
        "| Format | `--format` | Extensions | Transparency | Grey as one channel | Metadata | Animation | "
        "Largest (pixels) |\n"
        "|---|---|---|---|---|---|---|---|\n";
    for (const auto &f : kFormats) {
        // The cells must stay in step with the eight headings above. Words are joined with commas
        // and extensions with spaces, and "Animation" says whether the row has an encode_frames
        // function.
        out += std::string("| ") + f.name + " | " + Words(f.names, ", ") + " | " + Words(f.extensions, " ") + " | " +
               kTransparency[static_cast<int>(f.transparency)] + " | " + (f.grey_channel ? "yes" : "no") + " | " +
               MetadataKinds(f.metadata, f.resolution_in_exif) + " | " + (f.encode_frames ? "yes" : "no") + " | " +
               (f.encode ? std::to_string(f.write_limit.width) + " × " + std::to_string(f.write_limit.height)
                         : "read only") +
               " |\n";
    }
    return out;
}
}  // namespace px::files
