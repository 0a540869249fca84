/*
 * Reads and patches EXIF held as a TIFF block in a byte vector, without adding or moving any
 * entries. A small view class handles both byte orders; the functions wrap a vector in it, check
 * ok(), look up an entry in IFD0 and, for the fields that live there, follow the pointer to the
 * EXIF IFD. Offsets count from the TIFF header, so NormaliseExif has to strip any prefix before
 * the other functions can use the bytes.
 */
#include "exif.h"

#include <cstring>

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
    // Indexed by the TIFF type number, 0 to 13; the 0 in front makes type 0 unknown as well.
    static const uint8_t sizes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4};
    return type < sizeof sizes ? sizes[type] : 0;
}

// A view over bytes it does not own: the vector behind it must outlive it and not be resized
// meanwhile. The number readers and writers check no bounds, so callers prove the range first,
// mostly through Find.
class Tiff {
public:
    Tiff(uint8_t *data, size_t size) : d_(data), n_(size) {
        // The length test comes first, so an empty or short block is refused before any byte is
        // read. Ifd0 and Find rely on ok(): with fewer than 2 bytes, n_ - 2 in Find would wrap.
        ok_ = n_ >= 8 && ((d_[0] == 'I' && d_[1] == 'I' && d_[2] == 42 && d_[3] == 0) ||
                          (d_[0] == 'M' && d_[1] == 'M' && d_[2] == 0 && d_[3] == 42));
        little_ = ok_ && d_[0] == 'I';
    }
    bool ok() const { return ok_; }
    uint16_t U16(size_t at) const {
        return little_ ? static_cast<uint16_t>(d_[at] | (d_[at + 1] << 8))
                       : static_cast<uint16_t>((d_[at] << 8) | d_[at + 1]);
    }
    uint32_t U32(size_t at) const {
        const uint32_t a = d_[at], b = d_[at + 1], c = d_[at + 2], e = d_[at + 3];
        return little_ ? a | (b << 8) | (c << 16) | (e << 24) : (a << 24) | (b << 16) | (c << 8) | e;
    }
    void Put16(size_t at, uint16_t v) {
        d_[at + (little_ ? 0 : 1)] = static_cast<uint8_t>(v);
        d_[at + (little_ ? 1 : 0)] = static_cast<uint8_t>(v >> 8);
    }
    void Put32(size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) d_[at + (little_ ? i : 3 - i)] = static_cast<uint8_t>(v >> (8 * i));
    }
    // The entry of `tag` in the IFD at `ifd`, or 0 (no entry can start at 0).
    size_t Find(uint32_t ifd, uint16_t tag) const {
        if (ifd < 8 || ifd > n_ - 2) return 0;
        const uint32_t count = U16(ifd);
        // The whole table must fit before any entry is read, which lets Value and SetValue touch
        // all 12 bytes of a found entry unchecked. For the 26 bytes of OrientationExif with the
        // IFD at 8, (26 - 8 - 2) / 12 = 1 entry fits.
        if ((n_ - ifd - 2) / 12 < count) return 0;
        for (uint32_t i = 0; i < count; ++i) {
            const size_t entry = ifd + 2 + size_t{12} * i;
            // The first match wins when a tag is repeated.
            if (U16(entry) == tag) return entry;
        }
        return 0;
    }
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
            // A rational with a zero denominator reads as 0, here and in the signed case below.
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
                // The high word of a double comes second in little-endian data and first in
                // big-endian; U32 has already put the bytes within each word in order.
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
        // The link follows the last entry: IFD at 8 with one entry puts it at 8 + 2 + 12 = 22.
        // Data that ends before those four bytes has no link to clear.
        const size_t next = ifd + 2 + size_t{12} * U16(ifd);
        if (next + 4 <= n_) Put32(next, 0);
    }
    // One inline SHORT or LONG value.
    bool Value(size_t entry, uint32_t *v) const {
        // With another count the four bytes may hold several values or an offset, so they are not
        // taken as one number.
        if (U32(entry + 4) != 1) return false;
        const uint16_t type = U16(entry + 2);
        // A SHORT fills the first two bytes of the value field in either byte order, hence entry +
        // 8 for both types.
        if (type == kShort) *v = U16(entry + 8);
        else if (type == kLong || type == kIfd) *v = U32(entry + 8);
        else return false;
        return true;
    }
    void SetValue(size_t entry, uint32_t v) {
        // A LONG holds any size; a SHORT is widened in place (same 4 bytes).
        if (U16(entry + 2) == kShort && v <= 0xFFFF) {
            Put16(entry + 8, static_cast<uint16_t>(v));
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

// Changes the vector even when it returns false: the prefix is gone whatever follows it.
bool NormaliseExif(std::vector<uint8_t> *exif) {
    static const uint8_t kPrefix[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (exif->size() >= 6 && std::memcmp(exif->data(), kPrefix, 6) == 0) exif->erase(exif->begin(), exif->begin() + 6);
    return Tiff(exif->data(), exif->size()).ok();
}

int ExifOrientation(const std::vector<uint8_t> &exif) {
    // Tiff takes writable bytes, so a const input is read through a copy.
    std::vector<uint8_t> copy = exif;
    Tiff t(copy.data(), copy.size());
    if (!t.ok()) return 1;
    const size_t entry = t.Find(t.Ifd0(), kOrientation);
    uint32_t v = 1;
    // A missing tag, another type or count and a number outside 1..8 all read as 1, the upright
    // orientation.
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
        // An orientation that already matches is not rewritten, which keeps the thumbnail linked.
        // A missing tag is not added.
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
    const size_t x = t.Find(sub, kPixelX), y = t.Find(sub, kPixelY);
    // Both entries were found before either is written; SetValue works within an entry, so the
    // second offset still holds.
    if (x && t.Value(x, &v)) t.SetValue(x, width);
    if (y && t.Value(y, &v)) t.SetValue(y, height);
}

std::vector<uint8_t> OrientationExif(int orientation) {
    // The value is cut to one byte and not checked, so callers pass 1..8. For 6 the result is 26
    // bytes that ExifOrientation reads back as 6.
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
    // The same bounds that Find applies, repeated because this function walks the table itself.
    // ok() has made sure of at least 8 bytes, so size() - 2 cannot wrap.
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
        // Bounding the count by n / size keeps the product below from overflowing and the reserve
        // from growing past what the data could hold.
        if (!size || f.tag == kInteroperabilityIfd || values > n / size) continue;
        const size_t bytes = values * size;
        // Up to four bytes sit in the entry itself, more at an offset: two SHORTs are inline, one
        // RATIONAL of 8 bytes is not.
        const size_t at = bytes <= 4 ? entry + 8 : t.U32(entry + 8);
        // at is compared with n first, so that n - at cannot wrap.
        if (at > n || n - at < bytes) continue;
        if (f.type == kAscii) {
            f.text.assign(reinterpret_cast<const char *>(t.data() + at), bytes);
            // Cuts the text at its first NUL; c_str() supplies one when the field has none.
            f.text.resize(std::strlen(f.text.c_str()));
        } else {
            f.values.reserve(values);
            for (uint32_t v = 0; v < values; ++v) f.values.push_back(t.Number(at + v * size, f.type));
        }
        fields.push_back(static_cast<ExifField &&>(f));
    }
    return fields;
}
