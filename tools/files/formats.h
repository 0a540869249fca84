// The formats read and written, one row each. What the program says or
// decides about a format (its words on the command line and in file names,
// how its bytes are recognised, which codec reads and writes it, what it
// holds, the lists in messages and help) comes from its row.
#pragma once

#include "image_io.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace px::files { using namespace px::steps;

class Input;
class Sink;
struct Animation;
struct Decoded;
struct EncodeJob;

enum class Transparency { None, OneBit, Alpha };

// The kinds of metadata a format holds, as bits of FormatInfo::metadata.
enum MetadataKind : unsigned {
    kHoldsIcc = 1u << 0,
    kHoldsExif = 1u << 1,
    kHoldsXmp = 1u << 2,
    kHoldsIptc = 1u << 3,
    kHoldsResolution = 1u << 4,
};

struct FormatInfo {
    static constexpr int kMaxWords = 4;
    Format format;
    const char *name;                    // as messages spell it: "JPEG"
    const char *names[kMaxWords];        // --format words, the usual first
    const char *extensions[kMaxWords];   // with their dots, the one written first
    // Whether a file's first bytes (kMagicBytes of them, fewer for a short
    // file) are this format's.
    bool (*magic)(const uint8_t *bytes, size_t size);
    bool (*decode)(Input &in, Decoded *d, bool header_only, std::string *error);
    bool (*encode)(const EncodeJob &job, Sink &out, std::string *error);  // null: read, not written
    // Writes every frame of an animation; null for a format of one picture.
    bool (*encode_frames)(const Animation &animation, const WriteOptions &options, Sink &out, std::string *error);
    Transparency transparency;
    bool grey_channel;        // writes a grey picture as one channel (grey + alpha)
    unsigned metadata;        // MetadataKind bits
    bool resolution_in_exif;  // has no resolution field: it goes into the EXIF
    SizeLimit write_limit;    // the largest width and height written
};

// How many leading bytes FormatFromBytes is given when that many exist.
constexpr size_t kMagicBytes = 16;

std::span<const FormatInfo> Formats();
const FormatInfo *FindFormat(Format format);

// Which of a row's fields a list shows: its name ("JPEG"), its usual --format
// word ("jpg") or its usual extension (".jpg").
enum class FormatField { Name, Word, Extension };
// Which formats a list takes.
bool IsRead(const FormatInfo &format);
bool IsWritten(const FormatInfo &format);
bool WritesGreyChannel(const FormatInfo &format);
// The formats `keep` takes, as "PNG, JPEG or GIF" with `last` ("or", "and")
// before the final one, or "PNG, JPEG, GIF" when `last` is empty.
std::string ListOfFormats(FormatField field, const std::string &last, bool (*keep)(const FormatInfo &));

// Every --format word and every extension (without its dot), each once, in
// the table's order, separated by '|': the choices of --format.
std::string FormatChoices();

// The table of formats as Markdown, for the README (`pixvane --list-formats`).
std::string FormatTableMarkdown();
}  // namespace px::files
