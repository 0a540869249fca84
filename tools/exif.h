// The few EXIF fields the program reads and rewrites: the orientation and the
// pixel dimensions. EXIF comes from outside, so every offset is checked
// before it is followed; anything malformed is left alone.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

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
