// The few EXIF fields the program reads and rewrites: the orientation and the
// pixel dimensions. EXIF comes from outside, so every offset is checked
// before it is followed; anything malformed is left alone.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace px::files {

// Removes a leading "Exif\0\0" (JPEG APP1 style, also seen in PNG and WebP);
// false when what is left is not a TIFF structure.
bool NormaliseExif(std::vector<uint8_t> *exif);

// The orientation in IFD0, 1..8; 1 when there is none or it is not valid.
int ExifOrientation(const std::vector<uint8_t> &exif);

// Sets the orientation (when `orientation` is 1..8 and the tag is there; a
// changed one also drops the link to the thumbnail, which was stored the old
// way) and PixelXDimension / PixelYDimension of the EXIF IFD (when there) to
// the written picture's size, in place.
void UpdateExif(std::vector<uint8_t> *exif, int orientation, uint32_t width, uint32_t height);

// The smallest EXIF that says `orientation`: for pixels kept as stored whose
// file said it elsewhere (a TIFF's own tag) and that go where only EXIF can.
std::vector<uint8_t> OrientationExif(int orientation);

// One field of the EXIF IFD: text for ASCII, else its values as numbers
// (a rational as its quotient; bytes and undefined data a byte a value).
struct ExifField {
    uint16_t tag = 0, type = 0;
    std::string text;
    std::vector<double> values;
};

// The fields of the EXIF IFD that IFD0 points to (none when it is missing or
// malformed); a field whose values lie outside the data is left out, as is
// the pointer to the interoperability IFD.
std::vector<ExifField> ExifIfdFields(const std::vector<uint8_t> &exif);

// Drops the thumbnail (IFD1) of pixels that changed: unlinked from IFD0, its
// entries and its JPEG bytes zeroed, and the blob cut short where the
// thumbnail ended it, so no picture of what was there before is left.
void DropExifThumbnail(std::vector<uint8_t> *exif);

// The most EXIF taken from a TIFF file's EXIF IFD; fields past it are left
// out.
constexpr size_t kMaxTiffExifBytes = size_t{1} << 20;

// A classic TIFF file's EXIF IFD (at `ifd`, the file's byte order `little`)
// as an EXIF TIFF structure whose IFD0 holds only the pointer to it: each
// field copied with its values, the ones stored elsewhere in the file read
// with `read_at` (offset, buffer, n: the bytes read). Fields that lie outside
// the file, pointers to further IFDs and anything past kMaxTiffExifBytes are
// left out; nothing when the IFD cannot be read.
using ReadAtFunction = std::function<size_t(uint64_t offset, void *buffer, size_t n)>;
std::vector<uint8_t> ExifFromTiffFile(const ReadAtFunction &read_at, uint64_t file_size, bool little, uint64_t ifd);

struct Resolution;
// The resolution IFD0 gives (X/YResolution, ResolutionUnit inch or cm);
// false when it gives none.
bool ExifResolution(const std::vector<uint8_t> &exif, Resolution *resolution);
// Puts `resolution` in IFD0, for formats whose only place for it is EXIF: a
// new IFD0 with the old fields and these three goes at the end (the old
// fields' values stay where they are); an empty `exif` gets one of its own.
void SetExifResolution(std::vector<uint8_t> *exif, const Resolution &resolution);
}  // namespace px::files
