// The program's handle on one library image: owns a DIB handle and knows
// which stored row is which row of the picture as a viewer shows it.
//
// The program keeps every picture as the library's GDI functions do: stored
// row 0 is the BOTTOM row of the picture. Readers and writers, and every
// position given on the command line (measured from the top-left corner),
// go through TopRow() and FromTop() so that nothing else needs to know.
#pragma once

#include "pixvane.h"

#include <cstddef>
#include <cstdint>
#include <string>

// Whether every pixel is grey (blue = green = red), as far as is known
// without looking at them.
enum class Greyness : uint8_t {
    Unknown,  // writers look before they choose
    Grey,     // every pixel is grey
    // From a colour source, and nothing since has made it grey: written in
    // colour as it came, unlooked (some pixels may happen to be grey).
    Colour,
};

// What travels with a picture about its pixels, set by the decoders from what
// the file can hold and by each step from what it does (StepSpec::flags), so
// that writers choose one channel or alpha without scanning. Whoever changes
// pixels otherwise clears them (a new handle comes with none).
struct PictureFlags {
    Greyness grey = Greyness::Unknown;
    bool opaque = false;  // every fourth byte is 0; false: not known
    bool operator==(const PictureFlags &) const = default;
};

class Picture {
public:
    Picture() = default;
    explicit Picture(DIBHandle handle) { reset(handle); }
    ~Picture() { reset(); }
    Picture(Picture &&other) noexcept { *this = static_cast<Picture &&>(other); }
    Picture &operator=(Picture &&other) noexcept;
    Picture(const Picture &) = delete;
    Picture &operator=(const Picture &) = delete;

    // A new black, opaque picture, or an empty one when the library refuses
    // the size or has no memory. Its flags are unknown: decoders write it.
    static Picture New(int32_t width, int32_t height) { return Picture(AllocDIBHandle(width, height)); }

    DIBHandle get() const { return handle_; }
    explicit operator bool() const { return handle_ != nullptr; }
    // Takes ownership of `handle` (0 allowed), freeing the current one; the
    // flags become unknown.
    void reset(DIBHandle handle = nullptr);
    // Gives up the handle unfreed, to whoever takes it (a caller of the file
    // library's C interface); the picture is left empty.
    DIBHandle release();

    const PictureFlags &flags() const { return flags_; }
    void set_flags(const PictureFlags &flags) { flags_ = flags; }

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    size_t stride() const { return static_cast<size_t>(width_) * 4; }
    uint64_t pixels() const { return static_cast<uint64_t>(width_) * static_cast<uint64_t>(height_); }

    // Four bytes a pixel: blue, green, red, transparency (see image_io.h).
    uint8_t *bits() const { return bits_; }
    uint8_t *StoredRow(int32_t row) const { return bits_ + static_cast<size_t>(row) * stride(); }
    // Row `y` of the picture counted from the top, as a viewer shows it.
    uint8_t *TopRow(int32_t y) const { return StoredRow(height_ - 1 - y); }
    // The stored row index of picture row `y` from the top.
    int32_t FromTop(int32_t y) const { return height_ - 1 - y; }

    // A pixel-for-pixel copy with the same flags, or an empty picture when
    // memory runs out.
    Picture Copy() const;
    // True when some pixel is not fully opaque; looks only when the flags do
    // not say the picture is opaque.
    bool HasTransparency() const;
    // True when the picture is to be taken as grey: flagged grey, or, when
    // the flags do not know, every pixel grey. A Colour picture is not.
    bool IsGrey() const;

private:
    DIBHandle handle_ = nullptr;
    uint8_t *bits_ = nullptr;
    int32_t width_ = 0;
    int32_t height_ = 0;
    PictureFlags flags_;
};

// The most pixels the library's blocks hold (about 2 GB of them).
inline constexpr int64_t kLibraryMaxPixels = PIXVANE_MAX_PIXELS;
// The most pixels a picture may have unless the user says otherwise
// (--max-pixels, pixvane.set_max_pixels): Pillow's decompression-bomb error
// threshold, about 13,377 x 13,377, 716 MB of pixels. Anything larger from a
// file of a few bytes is far more likely an attack than a photograph, and
// a step result past it is refused as a decoded one would be.
inline constexpr int64_t kDefaultMaxPixels = 178956970;
static_assert(kDefaultMaxPixels <= kLibraryMaxPixels, "the default cap lies within the library's limit");

// The pixel cap in force for a setting: 0 (or anything past the library's
// limit) leaves only the library's limit.
inline int64_t EffectivePixelCap(int64_t setting) {
    return setting <= 0 || setting > kLibraryMaxPixels ? kLibraryMaxPixels : setting;
}

// width x height, or INT64_MAX when that would overflow; negative sizes
// give -1. For planning sizes that the user may write as large as he likes.
int64_t PixelCount(int64_t width, int64_t height);

// "W x H pixels is more than the N a picture may have (...)", saying how to
// raise the cap `setting` unless it is the library's own limit.
std::string PixelCapMessage(int64_t width, int64_t height, int64_t setting);

// Width and height both in 1..INT32_MAX and width x height within the cap
// (`limit` 0: the library's limit alone).
bool SizeFitsLibrary(int64_t width, int64_t height, int64_t limit = kLibraryMaxPixels);

// Puts the fourth bytes of `from` into `to` (same size), and with them what
// `from` knows of its opacity: steps that clear the fourth byte or send it
// through a tone table would otherwise make an opaque picture transparent,
// or a transparent one opaque.
void CarryTransparency(const Picture &from, Picture &to);
