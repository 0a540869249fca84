/*
 * Reads and edits EXIF held as a TIFF structure in a byte vector, and builds such structures from
 * nothing or from a TIFF file's own directory. Tiff is a view over the bytes: its constructor
 * settles the byte order, Find checks a directory and gives an entry's offset, and the accessors
 * then work at that offset with no checks of their own. Callers therefore test ok() before
 * anything else and range-check each offset that Find has not. Growing or cutting the vector ends
 * the view's use, so resizing comes after the last read through it. Code that builds output goes
 * through PutOrdered, which indexes the vector anew for each byte.
 */
#include "exif.h"

#include "image_io.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace px::files { using namespace px::steps;

namespace {

constexpr uint16_t kOrientation = 0x0112;
constexpr uint16_t kExifIfd = 0x8769;
constexpr uint16_t kPixelX = 0xA002;
constexpr uint16_t kPixelY = 0xA003;
constexpr uint16_t kShort = 3;
constexpr uint16_t kLong = 4;
constexpr uint16_t kIfd = 13;
constexpr uint16_t kAscii = 2;
constexpr uint16_t kInteroperabilityIfd = 0xA005;

// Bytes a value of each type takes (BYTE .. IFD); 0 for unknown types.
size_t TypeSize(uint16_t type) {
    // Type 0 and types past the table both give 0, so callers must turn 0 away before they divide
    // by the result.
    static const uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof sizes ? sizes[type] : 0;
}

// Holds a borrowed pointer, so the vector behind it must outlive it and keep its storage. It needs
// mutable bytes for the setters, which is why readers given a const vector hand it a copy.
class Tiff {
public:
    Tiff(uint8_t *data, size_t size) : d_(data), n_(size) {
        // The length is tested first, so an empty or short blob is never indexed. The eight bytes
        // are also what later lets size() - 2 and size() - 8 be computed without wrapping.
        ok_ = n_ >= 8 && ((d_[0] == 'I' && d_[1] == 'I' && d_[2] == 42 && d_[3] == 0) ||
                          (d_[0] == 'M' && d_[1] == 'M' && d_[2] == 0 && d_[3] == 42));
        little_ = ok_ && d_[0] == 'I';
    }
    bool ok() const { return ok_; }
    // No bounds check: at + 1 must be inside the data. Bytes 01 02 read as 0x0201 in little-endian
    // order and 0x0102 in big-endian.
    uint16_t U16(size_t at) const {
        return little_ ? static_cast<uint16_t>(d_[at] | (d_[at + 1] << 8))
                       : static_cast<uint16_t>((d_[at] << 8) | d_[at + 1]);
    }
    uint32_t U32(size_t at) const {
        // Widened before shifting, so a top byte of 0x80 or more does not land in the sign bit of
        // an int.
        const uint32_t a = d_[at], b = d_[at + 1], c = d_[at + 2], e = d_[at + 3];
        return little_ ? a | (b << 8) | (c << 16) | (e << 24) : (a << 24) | (b << 16) | (c << 8) | e;
    }
    void Put16(size_t at, uint16_t v) {
        d_[at + (little_ ? 0 : 1)] = static_cast<uint8_t>(v);
        d_[at + (little_ ? 1 : 0)] = static_cast<uint8_t>(v >> 8);
    }
    void Put32(size_t at, uint32_t v) {
        // Byte i counts from the least significant: it goes to at + i in little-endian order and
        // to at + 3 - i in big-endian.
        for (int i = 0; i < 4; ++i) d_[at + (little_ ? i : 3 - i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    // The entry of `tag` in the IFD at `ifd`, or 0 (no entry can start at 0).
    size_t Find(uint32_t ifd, uint16_t tag) const {
        // Offsets below 8 would lie in the header. The upper limit leaves room for the two-byte
        // count, and ok() must hold or n_ - 2 could wrap.
        if (ifd < 8 || ifd > n_ - 2) return 0;
        const uint32_t count = U16(ifd);
        // Dividing the space left avoids an overflowing product. With 40 bytes and an IFD at 8, 30
        // bytes remain and hold 2 entries, so a count of 3 rejects the whole directory rather than
        // trimming it.
        if ((n_ - ifd - 2) / 12 < count) return 0;
        // A linear scan finds tags in unsorted directories too; of duplicates, the first wins.
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = ifd + 2 + size_t{12} * i;
            if (U16(entry) == tag) return entry;
        }
        return 0;
    }
    // The offset as stored, unchecked: pass it to Find or test its range before reading there.
    uint32_t Ifd0() const { return U32(4); }
    size_t size() const { return n_; }
    const uint8_t *data() const { return d_; }
    // Value `type` at `at` (in range) as a number.
    double Number(size_t at, uint16_t type) const {
        switch (type) {
            case 3: return U16(at);
            case 8: return static_cast<int16_t>(U16(at));
            case 4: case 13: return U32(at);
            case 9: return static_cast<int32_t>(U32(at));
            // A zero denominator gives 0 instead of a division by zero; ExifResolution relies on
            // this to refuse such a value.
            case 5: return U32(at + 4) ? static_cast<double>(U32(at)) / U32(at + 4) : 0;
            case 10: {
                const auto d = static_cast<int32_t>(U32(at + 4));
                return d ? static_cast<double>(static_cast<int32_t>(U32(at))) / d : 0;
            }
            case 11: {
                const uint32_t bits = U32(at);
                float f;
                std::memcpy(&f, &bits, 4);
                return f;
            }
            case 12: {
                // The two halves are swapped as well as the bytes within them: the high word is
                // the second one in little-endian data and the first in big-endian.
                const uint64_t bits = uint64_t{U32(little_ ? at + 4 : at)} << 32 | U32(little_ ? at : at + 4);
                double d;
                std::memcpy(&d, &bits, 8);
                return d;
            }
            case 6: return static_cast<int8_t>(d_[at]);
            default: return d_[at];
        }
    }
    // Ends the chain of IFDs after `ifd` (one that Find has read).
    void UnlinkNext(uint32_t ifd) {
        // The link follows the last entry: for an IFD at 8 with 2 entries it is at 8 + 2 + 24 =
        // 34. Data that ends before a whole link is left as it is.
        const size_t next = ifd + 2 + size_t{12} * U16(ifd);
        if (next + 4 <= n_) Put32(next, 0);
    }
    // One inline SHORT or LONG value.
    bool Value(size_t entry, uint32_t *v) const {
        // Only a count of 1 is taken, since then a SHORT or LONG sits in the entry itself.
        if (U32(entry + 4) != 1) return false;
        const uint16_t type = U16(entry + 2);
        // A SHORT fills the first two of the four value bytes in either byte order, so it is read
        // at entry + 8 and not as the low half of a LONG.
        if (type == kShort) *v = U16(entry + 8);
        else if (type == kLong || type == kIfd) *v = U32(entry + 8);
        else return false;
        return true;
    }
    // Writes type and value but not the count, so Value must have accepted the entry first. In a
    // SHORT entry 4000 stays a SHORT, while 70000 turns the entry into a LONG.
    void SetValue(size_t entry, uint32_t v) {
        // A LONG holds any size; a SHORT is widened in place (same 4 bytes).
        if (U16(entry + 2) == kShort && v <= 0xFFFF) {
            Put16(entry + 8, static_cast<uint16_t>(v));
            // Clears the two spare bytes behind the SHORT.
            Put16(entry + 10, 0);
        } else {
            Put16(entry + 2, kLong);
            Put32(entry + 8, v);
        }
    }

private:
    uint8_t *d_;
    size_t n_;
    bool ok_ = false, little_ = false;
};

}  // namespace

bool NormaliseExif(std::vector<uint8_t> *exif) {
    static const uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    // Offsets in the structure count from the TIFF header, so the prefix has to go before anything
    // is looked up. It stays removed even when the result is false.
    if (exif->size() >= 6 && std::memcmp(exif->data(), kPrefix, 6) == 0) exif->erase(exif->begin(), exif->begin() + 6);
    return Tiff(exif->data(), exif->size()).ok();
}

int ExifOrientation(const std::vector<uint8_t> &exif) {
    std::vector<uint8_t> copy = exif;
    Tiff t(copy.data(), copy.size());
    if (!t.ok()) return 1;
    const size_t entry = t.Find(t.Ifd0(), kOrientation);
    uint32_t v = 1;
    // A missing tag, another type or count, and values such as 0 or 9 all fall back to 1.
    if (!entry || !t.Value(entry, &v) || v < 1 || v > 8) return 1;
    return static_cast<int>(v);
}

void UpdateExif(std::vector<uint8_t> *exif, int orientation, uint32_t width, uint32_t height) {
    Tiff t(exif->data(), exif->size());
    if (!t.ok()) return;
    const uint32_t ifd0 = t.Ifd0();
    uint32_t v = 0;
    if (orientation >= 1 && orientation <= 8) {
        const size_t entry = t.Find(ifd0, kOrientation);
        // An orientation that already matches is not rewritten, so the thumbnail keeps its link.
        if (entry && t.Value(entry, &v) && v != static_cast<uint32_t>(orientation)) {
            t.SetValue(entry, static_cast<uint32_t>(orientation));
            // The thumbnail (IFD1) is stored as the old tag said: unlinked,
            // it cannot show turned.
            t.UnlinkNext(ifd0);
        }
    }
    const size_t pointer = t.Find(ifd0, kExifIfd);
    uint32_t sub = 0;
    if (!pointer || !t.Value(pointer, &sub)) return;
    // sub comes straight from the data and may be out of range; Find then returns 0 and both
    // writes are skipped.
    const size_t x = t.Find(sub, kPixelX), y = t.Find(sub, kPixelY);
    // Value serves here as a test that the entry is one inline number, which SetValue needs; v
    // itself is not used.
    if (x && t.Value(x, &v)) t.SetValue(x, width);
    if (y && t.Value(y, &v)) t.SetValue(y, height);
}

// Gives 8 + 2 + 12 + 4 = 26 bytes, always little-endian, with the orientation in the first of the
// four value bytes.
std::vector<uint8_t> OrientationExif(int orientation) {
    const auto o = static_cast<uint8_t>(orientation);
    return {'I', 'I', 42, 0, 8, 0, 0, 0,           // header, IFD0 at 8
            1, 0,                                  // one entry
            0x12, 0x01, kShort, 0, 1, 0, 0, 0, o, 0, 0, 0,  // orientation, SHORT, 1 value
            0, 0, 0, 0};                           // no next IFD
}

std::vector<ExifField> ExifIfdFields(const std::vector<uint8_t> &exif) {
    std::vector<uint8_t> copy = exif;
    Tiff t(copy.data(), copy.size());
    std::vector<ExifField> fields;
    uint32_t sub = 0;
    const size_t pointer = t.ok() ? t.Find(t.Ifd0(), kExifIfd) : 0;
    // The range is tested here because the entries are walked directly, without Find's checks. The
    // subtraction cannot wrap, since a nonzero pointer implies ok().
    if (!pointer || !t.Value(pointer, &sub) || sub < 8 || sub > t.size() - 2) return fields;
    const size_t n = t.size();
    const uint32_t count = t.U16(sub);
    if ((n - sub - 2) / 12 < count) return fields;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t entry = sub + 2 + size_t{12} * i;
        ExifField f;
        f.tag = t.U16(entry);
        f.type = t.U16(entry + 2);
        const uint32_t values = t.U32(entry + 4);
        const size_t size = TypeSize(f.type);
        // Bounding the count before multiplying keeps bytes at or below n: 100 bytes of data allow
        // at most 12 values of 8 bytes.
        if (!size || f.tag == kInteroperabilityIfd || values > n / size) continue;
        const size_t bytes = values * size;
        // Values of up to four bytes are in the entry itself. Two SHORTs fit there; three take 6
        // bytes and are reached through the offset.
        const size_t at = bytes <= 4 ? entry + 8 : t.U32(entry + 8);
        // The first test must come first, as n - at would wrap for an offset past the end.
        if (at > n || n - at < bytes) continue;
        if (f.type == kAscii) {
            f.text.assign(reinterpret_cast<const char *>(t.data() + at), bytes);
            // Cuts the text at its first NUL; text stored without one keeps its full length.
            f.text.resize(std::strlen(f.text.c_str()));
        } else {
            f.values.reserve(values);
            for (uint32_t v = 0; v < values; ++v) f.values.push_back(t.Number(at + v * size, f.type));
        }
        fields.push_back(static_cast<ExifField &&>(f));
    }
    return fields;
}

namespace {

constexpr uint16_t kThumbnailOffset = 0x0201;
constexpr uint16_t kThumbnailLength = 0x0202;
constexpr uint16_t kGpsIfd = 0x8825;

// The bytes must exist already, as nothing is grown here. Only the low `bytes` bytes of v are
// stored.
void PutOrdered(std::vector<uint8_t> *out, size_t at, uint32_t v, int bytes, bool little) {
    for (int i = 0; i < bytes; ++i) (*out)[at + (little ? i : bytes - 1 - i)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t GetOrdered(const uint8_t *p, int bytes, bool little) {
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint32_t>(p[little ? i : bytes - 1 - i]) << (8 * i);
    return v;
}

}  // namespace

void DropExifThumbnail(std::vector<uint8_t> *exif) {
    Tiff t(exif->data(), exif->size());
    if (!t.ok()) return;
    const uint32_t ifd0 = t.Ifd0();
    // UnlinkNext and the count read below trust the offset, so it is checked here.
    if (ifd0 < 8 || ifd0 > t.size() - 2) return;
    const size_t next = ifd0 + 2 + size_t{12} * t.U16(ifd0);
    if (next + 4 > t.size()) return;
    // Read before UnlinkNext zeroes it, or the thumbnail's directory could no longer be found.
    const uint32_t ifd1 = t.U32(next);
    t.UnlinkNext(ifd0);
    if (ifd1 < 8 || ifd1 > t.size() - 2) return;
    const size_t offset_entry = t.Find(ifd1, kThumbnailOffset), length_entry = t.Find(ifd1, kThumbnailLength);
    uint32_t at = 0, length = 0;
    // The full size stands for "nothing to cut" until a part that ends the data is found.
    size_t cut = exif->size();
    // at >= 8 keeps the header from being zeroed, and at <= size() comes before the subtraction it
    // protects.
    if (offset_entry && length_entry && t.Value(offset_entry, &at) && t.Value(length_entry, &length) && at >= 8 &&
        at <= t.size() && length <= t.size() - at) {
        std::memset(exif->data() + at, 0, length);
        // A thumbnail with other data after it is only zeroed, because cutting there would lose
        // that data.
        if (at + length == t.size()) cut = at;
    }
    // The IFD's entries (a count Find has checked) and its link; when they
    // lead up to the thumbnail (or the end), they go with it.
    const size_t end = ifd1 + 2 + size_t{12} * t.U16(ifd1) + 4;
    if (end <= t.size()) {
        std::memset(exif->data() + ifd1, 0, end - ifd1);
        // Example: an IFD1 at 100 with 2 entries ends at 130. If the thumbnail runs from 130 to
        // the end, cut goes from 130 to 100; if other values lie between them, only the thumbnail
        // is cut off.
        if (end == cut || end == t.size()) cut = ifd1;
    }
    // Files that put the thumbnail last put IFD0 first; a cut that would
    // reach IFD0 is not made.
    if (cut > ifd0 + 2) exif->resize(cut);
}

std::vector<uint8_t> ExifFromTiffFile(const ReadAtFunction &read_at, uint64_t file_size, bool little, uint64_t ifd) {
    uint8_t two[2];
    // Offsets below 8 are in the file's header. A read that returns fewer bytes than asked for
    // counts as a failure.
    if (ifd < 8 || ifd > file_size || file_size - ifd < 2 || read_at(ifd, two, 2) != 2) return {};
    const uint32_t count = GetOrdered(two, 2, little);
    if ((file_size - ifd - 2) / 12 < count) return {};
    // The count is 16 bits wide, so this is at most 65,535 * 12 = 786,420 bytes.
    std::vector<uint8_t> entries(size_t{12} * count);
    if (count && read_at(ifd + 2, entries.data(), entries.size()) != entries.size()) return {};
    // Header, IFD0 with the one pointer, then the EXIF IFD and its values.
    constexpr size_t kExifAt = 8 + 2 + 12 + 4;
    // Starts zero-filled, which already makes IFD0's next link 0.
    std::vector<uint8_t> out(kExifAt);
    out[0] = out[1] = little ? 'I' : 'M';
    PutOrdered(&out, 2, 42, 2, little);
    PutOrdered(&out, 4, 8, 4, little);
    PutOrdered(&out, 8, 1, 2, little);
    PutOrdered(&out, 10, kExifIfd, 2, little);
    PutOrdered(&out, 12, kLong, 2, little);
    PutOrdered(&out, 14, 1, 4, little);
    PutOrdered(&out, 18, kExifAt, 4, little);
    // Points into entries, which must not change size while these are in use.
    std::vector<const uint8_t *> kept;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *e = entries.data() + size_t{12} * i;
        const uint16_t tag = static_cast<uint16_t>(GetOrdered(e, 2, little)), type = static_cast<uint16_t>(GetOrdered(e + 2, 2, little));
        // Pointers to other directories hold offsets into the source file, which would mean
        // nothing in the new blob.
        if (!TypeSize(type) || type == kIfd || tag == kInteroperabilityIfd || tag == kExifIfd || tag == kGpsIfd) continue;
        kept.push_back(e);
    }
    // Room for every kept entry is set aside before any value is appended: 3 entries give 26 + 2 +
    // 36 + 4 = 68.
    const size_t values_at = kExifAt + 2 + 12 * kept.size() + 4;
    out.resize(values_at);
    PutOrdered(&out, kExifAt, static_cast<uint32_t>(kept.size()), 2, little);
    size_t written = 0;
    for (const uint8_t *e : kept) {
        const uint32_t values = GetOrdered(e + 4, 4, little);
        const size_t size = TypeSize(static_cast<uint16_t>(GetOrdered(e + 2, 2, little)));
        if (values > kMaxTiffExifBytes / size) continue;
        const size_t bytes = values * size;
        uint8_t *entry = out.data() + kExifAt + 2 + 12 * written;
        if (bytes <= 4) {
            // Copied unconverted, as the new structure uses the file's own byte order.
            std::memcpy(entry, e, 12);
        } else {
            const uint64_t from = GetOrdered(e + 8, 4, little);
            // Values start at even offsets: a size of 69 puts the next one at 70.
            const size_t at = out.size() + (out.size() & 1);
            if (from > file_size || file_size - from < bytes || at + bytes > kMaxTiffExifBytes) continue;
            out.resize(at + bytes);
            entry = out.data() + kExifAt + 2 + 12 * written;  // resize may move it
            if (read_at(from, out.data() + at, bytes) != bytes) {
                // Takes back the space of a failed read; written is not advanced, so the next
                // field reuses the slot.
                out.resize(at);
                continue;
            }
            // Tag, type and count carry over; the offset is replaced by the value's place in the
            // new blob.
            std::memcpy(entry, e, 8);
            PutOrdered(&out, kExifAt + 2 + 12 * written + 8, static_cast<uint32_t>(at), 4, little);
        }
        ++written;
    }
    if (!written) return {};
    // Fields left out leave their places: the count says how many are kept,
    // and the link (no next IFD) follows them.
    const size_t link = kExifAt + 2 + 12 * written;
    PutOrdered(&out, kExifAt, static_cast<uint32_t>(written), 2, little);
    // With 5 kept and 3 written the link is at 64, and 4 + 24 zeroed bytes reach 92, where the
    // values begin.
    std::memset(out.data() + link, 0, 4 + 12 * (kept.size() - written));
    return out;
}

namespace {

constexpr uint16_t kXResolution = 0x011A, kYResolution = 0x011B, kResolutionUnit = 0x0128;
constexpr uint16_t kRational = 5;

// A resolution as a RATIONAL: whole numbers over 1, a per-metre count as per
// cm over 100 (exact), anything else to 1/10000.
void Rational(double v, bool per_metre, uint32_t *num, uint32_t *den) {
    *den = per_metre ? 100 : v == std::floor(v) ? 1 : 10000;
    // 2835 per metre becomes 2835/100 per cm, 72 becomes 72/1 and 72.5 becomes 725000/10000.
    const double scaled = per_metre ? v : v * *den;
    *num = scaled >= 4294967295.0 ? 4294967295u : static_cast<uint32_t>(std::lround(scaled));
}

}  // namespace

bool ExifResolution(const std::vector<uint8_t> &exif, Resolution *resolution) {
    std::vector<uint8_t> copy = exif;
    Tiff t(copy.data(), copy.size());
    if (!t.ok()) return false;
    const uint32_t ifd0 = t.Ifd0();
    const size_t x = t.Find(ifd0, kXResolution), y = t.Find(ifd0, kYResolution), u = t.Find(ifd0, kResolutionUnit);
    uint32_t unit = 2;  // inches unless told
    // A unit entry that is present but unreadable fails the call; the default applies only when
    // there is none.
    if (u && !t.Value(u, &unit)) return false;
    if (!x || !y || (unit != 2 && unit != 3)) return false;
    double v[2] = {0, 0};
    const size_t entries[2] = {x, y};
    for (int i = 0; i < 2; ++i) {
        const size_t e = entries[i];
        if (t.U16(e + 2) != kRational || t.U32(e + 4) != 1) return false;
        const uint32_t at = t.U32(e + 8);
        // The eight bytes of the RATIONAL must fit, and Number does not check that itself.
        if (at < 8 || at > t.size() - 8) return false;
        v[i] = t.Number(at, kRational);
        if (!(v[i] > 0)) return false;
    }
    // Filled in only after both values have passed, so a false result leaves the caller's
    // resolution untouched.
    resolution->unit = unit == 2 ? Resolution::Unit::Inch : Resolution::Unit::Centimetre;
    resolution->x = v[0];
    resolution->y = v[1];
    return true;
}

void SetExifResolution(std::vector<uint8_t> *exif, const Resolution &r) {
    // The negated comparisons turn away NaN as well as zero and negative values.
    if (r.unit == Resolution::Unit::None || !(r.x > 0) || !(r.y > 0)) return;
    if (exif->empty()) *exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};  // IFD0 with no fields
    Tiff old(exif->data(), exif->size());
    const uint32_t ifd0 = old.ok() ? old.Ifd0() : 0;
    if (!old.ok() || ifd0 < 8 || ifd0 > old.size() - 2) return;
    const uint32_t count = old.U16(ifd0);
    // Besides the entries, the four-byte link must be there, since it is carried over.
    if ((old.size() - ifd0 - 2) / 12 < count || (old.size() - ifd0 - 2 - 12 * count) < 4) return;
    const bool little = (*exif)[0] == 'I';
    const uint32_t next = old.U32(ifd0 + 2 + 12 * count);
    std::vector<std::array<uint8_t, 12>> entries;
    for (uint32_t i = 0; i < count; ++i) {
        const size_t e = ifd0 + 2 + size_t{12} * i;
        const uint16_t tag = old.U16(e);
        // The old three are dropped so that the new directory does not hold them twice.
        if (tag == kXResolution || tag == kYResolution || tag == kResolutionUnit) continue;
        std::array<uint8_t, 12> copy;
        // Offsets inside the entry stay valid because the existing bytes are not moved.
        std::memcpy(copy.data(), exif->data() + e, 12);
        entries.push_back(copy);
    }
    const bool metre = r.unit == Resolution::Unit::Metre;
    // EXIF has no unit for metres, so those are stored as centimetres and Rational divides by 100.
    const uint32_t unit = r.unit == Resolution::Unit::Inch ? 2 : 3;
    size_t at = exif->size() + (exif->size() & 1);
    // The two RATIONALs follow the new directory. For the 14-byte blob made above, at is 14,
    // values is 14 + 2 + 36 + 4 = 56 and the final size is 72.
    const size_t values = at + 2 + 12 * (entries.size() + 3) + 4;
    if (values + 16 > 0xFFFFFFFFu) return;
    auto entry = [little](uint16_t tag, uint16_t type, uint32_t value) {
        std::array<uint8_t, 12> e{};
        std::vector<uint8_t> v(12);
        PutOrdered(&v, 0, tag, 2, little);
        PutOrdered(&v, 2, type, 2, little);
        PutOrdered(&v, 4, 1, 4, little);
        // A SHORT is written as two bytes at the front of the value field; four big-endian bytes
        // would put it in the wrong half.
        PutOrdered(&v, 8, value, type == kShort ? 2 : 4, little);
        std::memcpy(e.data(), v.data(), 12);
        return e;
    };
    entries.push_back(entry(kXResolution, kRational, static_cast<uint32_t>(values)));
    entries.push_back(entry(kYResolution, kRational, static_cast<uint32_t>(values + 8)));
    entries.push_back(entry(kResolutionUnit, kShort, unit));
    const auto tag_of = [little](const std::array<uint8_t, 12> &e) { return GetOrdered(e.data(), 2, little); };
    // TIFF wants a directory's entries in ascending tag order, and the new ones were appended at
    // the end.
    std::stable_sort(entries.begin(), entries.end(),
                     [&](const std::array<uint8_t, 12> &a, const std::array<uint8_t, 12> &b) { return tag_of(a) < tag_of(b); });
    // May move the storage, so `old` must not be used from here on.
    exif->resize(values + 16);
    PutOrdered(exif, at, static_cast<uint32_t>(entries.size()), 2, little);
    for (size_t i = 0; i < entries.size(); ++i) std::memcpy(exif->data() + at + 2 + 12 * i, entries[i].data(), 12);
    // Keeps the following IFD, such as a thumbnail's, linked from the new directory.
    PutOrdered(exif, at + 2 + 12 * entries.size(), next, 4, little);
    uint32_t num = 0, den = 0;
    Rational(r.x, metre, &num, &den);
    PutOrdered(exif, values, num, 4, little);
    PutOrdered(exif, values + 4, den, 4, little);
    Rational(r.y, metre, &num, &den);
    PutOrdered(exif, values + 8, num, 4, little);
    PutOrdered(exif, values + 12, den, 4, little);
    // Makes the header point to the new IFD0. The former directory stays behind as unreferenced
    // bytes.
    PutOrdered(exif, 4, static_cast<uint32_t>(at), 4, little);
}
}  // namespace px::files
