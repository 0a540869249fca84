// What the codecs share about metadata besides EXIF (exif.h): the caps on
// what a file may bring, the resolution in each format's unit, and IPTC in
// Photoshop's resource block.
#pragma once

#include "image_io.h"

#include <cstdint>
#include <string>
#include <vector>

namespace px::files { using namespace px::steps;

// The most XMP or IPTC a file may bring; a larger blob is dropped when read
// (Metadata::dropped says so). XMP packets are kilobytes; 16 MB is also what
// a PNG chunk may take here.
constexpr size_t kMaxXmpBytes = size_t{16} << 20;
constexpr size_t kMaxIptcBytes = size_t{16} << 20;

// What one JPEG segment holds after its signature: XMP after
// "http://ns.adobe.com/xap/1.0/\0" (29 bytes; extended XMP across segments
// is neither read nor written), IPTC as one 8BIM resource after
// "Photoshop 3.0\0" (14 bytes, then 12 of resource header and an even size).
constexpr size_t kJpegMaxXmpBytes = 65533 - 29;
constexpr size_t kJpegMaxIptcBytes = 65533 - 14 - 12 - 1;

// Keeps `blob` in `*to` when it is within `cap`, else records it in
// `metadata->dropped` as "the WHAT of N bytes" and keeps nothing.
void KeepCapped(Metadata *metadata, const char *what, const uint8_t *blob, size_t size, size_t cap,
                std::vector<uint8_t> *to);

// Pixels per unit in the unit a format needs, rounded to the nearest whole
// number (halves away from zero): an inch is exactly 2.54 cm. False when
// there is no resolution.
bool ResolutionIn(const Resolution &r, Resolution::Unit unit, uint32_t *x, uint32_t *y);
// The same, unrounded, for formats that hold fractions (TIFF).
bool ResolutionInExact(const Resolution &r, Resolution::Unit unit, double *x, double *y);

// The IPTC records of a Photoshop image resource block (the "8BIM" resources
// after "Photoshop 3.0\0"): the data of resource 0x0404, or nothing when the
// block is malformed or has none.
std::vector<uint8_t> IptcFromResources(const uint8_t *block, size_t size);
// "Photoshop 3.0\0" and one resource 0x0404 holding `iptc`: a JPEG APP13.
std::vector<uint8_t> IptcSegment(const std::vector<uint8_t> &iptc);
// Cuts what follows the last whole IPTC record (the zeros that pad TIFF's
// tag 33723 to whole LONGs); records of extended length are kept as they are.
void TrimIptcPadding(std::vector<uint8_t> *iptc);
}  // namespace px::files
