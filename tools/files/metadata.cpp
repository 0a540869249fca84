/*
 * Handles metadata that travels beside the pixels: it copies blobs up to a size cap, converts
 * resolutions between units, and unwraps, wraps and trims IPTC data held in Photoshop resource
 * blocks. The functions keep no state between calls. The IPTC parsers check each length against
 * the bytes left before using it, and stop at the first thing that does not fit.
 */
#include "metadata.h"

#include <cmath>
#include <cstring>

namespace px::files { using namespace px::steps;

void KeepCapped(Metadata *metadata, const char *what, const uint8_t *blob, size_t size, size_t cap,
                std::vector<uint8_t> *to) {
    // Cleared before the checks, so an absent or oversized blob leaves `to` empty rather than
    // holding earlier contents.
    to->clear();
    if (!blob || !size) return;
    if (size > cap) {
        metadata->dropped.push_back(std::string("the ") + what + " of " + std::to_string(size) + " bytes");
        return;
    }
    to->assign(blob, blob + size);
}

namespace {

// Pixels per metre, the unit every other is an exact multiple of: 100 cm,
// 10000 / 254 inches.
double PerMetre(Resolution::Unit unit, double v) {
    switch (unit) {
        case Resolution::Unit::Inch: return v * 10000.0 / 254.0;
        case Resolution::Unit::Centimetre: return v * 100.0;
        default: return v;
    }
}

double FromPerMetre(Resolution::Unit unit, double v) {
    switch (unit) {
        case Resolution::Unit::Inch: return v * 254.0 / 10000.0;
        case Resolution::Unit::Centimetre: return v / 100.0;
        default: return v;
    }
}

}  // namespace

// On false, `x` and `y` are left untouched. The negated comparisons also refuse NaN. 300 per inch
// becomes 11811.02 per metre, then 118.11 per centimetre.
bool ResolutionInExact(const Resolution &r, Resolution::Unit unit, double *x, double *y) {
    if (r.unit == Resolution::Unit::None || unit == Resolution::Unit::None || !(r.x > 0) || !(r.y > 0) ||
        !std::isfinite(r.x) || !std::isfinite(r.y))
        return false;
    // Equal units skip the trip through metres, which could change the value by rounding.
    if (r.unit == unit) {
        *x = r.x;
        *y = r.y;
    } else {
        *x = FromPerMetre(unit, PerMetre(r.unit, r.x));
        *y = FromPerMetre(unit, PerMetre(r.unit, r.y));
    }
    return true;
}

// Rounds to nearest: 72 per inch is 2834.65 per metre, giving 2835.
bool ResolutionIn(const Resolution &r, Resolution::Unit unit, uint32_t *x, uint32_t *y) {
    double fx = 0, fy = 0;
    if (!ResolutionInExact(r, unit, &fx, &fy)) return false;
    // At least 1: a resolution is never written as 0, which readers take as
    // "none".
    auto whole = [](double v) { return v >= 4294967295.0 ? 4294967295u : v < 1 ? 1u : static_cast<uint32_t>(std::lround(v)); };
    *x = whole(fx);
    *y = whole(fy);
    return true;
}

namespace {

constexpr char kPhotoshop[] = "Photoshop 3.0";  // with its NUL: 14 bytes
constexpr uint16_t kIptcResource = 0x0404;

uint32_t Be32At(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

}  // namespace

std::vector<uint8_t> IptcFromResources(const uint8_t *block, size_t size) {
    size_t at = 0;
    // Each resource: "8BIM", its id, a Pascal name padded to an even size,
    // its data's size, the data padded to an even size.
    while (size - at >= 12 && std::memcmp(block + at, "8BIM", 4) == 0) {
        const uint16_t id = static_cast<uint16_t>((block[at + 4] << 8) | block[at + 5]);
        size_t name = 1 + static_cast<size_t>(block[at + 6]);
        // The length byte counts towards the padding: an empty name takes 2 bytes, a 4-letter one
        // 6.
        name += name & 1;
        if (size - at - 6 < name + 4) break;
        const size_t data_at = at + 6 + name + 4;
        const uint32_t length = Be32At(block + at + 6 + name);
        // Compared with what remains, not added to `data_at`, so a huge length cannot wrap.
        if (length > size - data_at) break;
        if (id == kIptcResource) return {block + data_at, block + data_at + length};
        at = data_at + length + (length & 1);
        // An odd-sized last resource may lack its pad byte, putting `at` one past `size`; `size -
        // at` would then wrap in the loop test.
        if (at > size) break;
    }
    return {};
}

std::vector<uint8_t> IptcSegment(const std::vector<uint8_t> &iptc) {
    const auto n = static_cast<uint32_t>(iptc.size());
    std::vector<uint8_t> s;
    s.reserve(sizeof kPhotoshop + 12 + n + 1);
    s.insert(s.end(), kPhotoshop, kPhotoshop + sizeof kPhotoshop);
    // The two zeros are an empty name, padded. The size is that of the data without its pad byte:
    // 5 bytes of IPTC store 5 but make a segment of 14 + 12 + 5 + 1 = 32.
    const uint8_t header[] = {'8', 'B', 'I', 'M', kIptcResource >> 8, kIptcResource & 0xFF, 0, 0,
                              static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                              static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
    s.insert(s.end(), header, header + sizeof header);
    s.insert(s.end(), iptc.begin(), iptc.end());
    if (n & 1) s.push_back(0);
    return s;
}

void TrimIptcPadding(std::vector<uint8_t> *iptc) {
    const std::vector<uint8_t> &d = *iptc;
    size_t at = 0;
    // Each record: 0x1C, record and dataset numbers, a 16-bit length.
    while (d.size() - at >= 5 && d[at] == 0x1C) {
        const size_t length = static_cast<size_t>((d[at + 3] << 8) | d[at + 4]);
        // The top bit marks an extended length, which is not parsed here, so the data stays as it
        // is.
        if (length & 0x8000) return;
        if (d.size() - at - 5 < length) return;
        at += 5 + length;
    }
    // Only an all-zero remainder is cut; anything else leaves the whole vector unchanged.
    for (size_t i = at; i < d.size(); ++i)
        if (d[i] != 0) return;
    iptc->resize(at);
}
}  // namespace px::files
