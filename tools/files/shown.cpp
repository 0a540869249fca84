/*
 * Copies text in one pass, deciding at each position whether to double a backslash, spell bytes
 * out in hex or keep a whole UTF-8 sequence. The validator returns a sequence's length, and 0
 * sends a single byte to be escaped.
 */
#include "shown.h"

#include <cstddef>
#include <cstdint>

namespace px::files {

namespace {

// The length of the well-formed UTF-8 sequence at s (n bytes left), or 0.
size_t Utf8Length(const unsigned char *s, size_t n) {
    size_t length;
    uint32_t code;
    if (s[0] < 0x80) return 1;
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte sequences start at C2.
    if (s[0] >= 0xC2 && s[0] <= 0xDF) {
        length = 2;
        code = s[0] & 0x1Fu;
    } else if (s[0] >= 0xE0 && s[0] <= 0xEF) {
        length = 3;
        code = s[0] & 0x0Fu;
    } else if (s[0] >= 0xF0 && s[0] <= 0xF4) {
        length = 4;
        code = s[0] & 0x07u;
    } else {
        return 0;
    }
    if (n < length) return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((s[i] & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
        code = code << 6 | (s[i] & 0x3Fu);
    }
    if (length == 3 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF))) return 0;  // overlong, surrogate
    if (length == 4 && (code < 0x10000 || code > 0x10FFFF)) return 0;
    return length;
}

void Escape(unsigned char c, std::string *out) {
    static const char kHex[] = "0123456789abcdef";
    switch (c) {
        case '\n': *out += "\\n"; return;
        case '\r': *out += "\\r"; return;
        case '\t': *out += "\\t"; return;
        default: *out += {'\\', 'x', kHex[c >> 4], kHex[c & 15]};
    }
}

}  // namespace

std::string Shown(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    const auto *s = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0, n = text.size(); i < n;) {
        const unsigned char c = s[i];
        if (c == '\\') {
            out += "\\\\";
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            Escape(c, &out);
            ++i;
        } else if (const size_t length = Utf8Length(s + i, n - i); length == 0) {
            Escape(c, &out);
            // Moving on by one byte lets a valid character right after a broken sequence still be
            // kept.
            ++i;
        } else if (length == 2 && c == 0xC2 && s[i + 1] < 0xA0) {  // U+0080..U+009F, the C1 controls
            // Both bytes are spelled out, so C2 9B becomes \xc2\x9b.
            Escape(c, &out);
            Escape(s[i + 1], &out);
            i += 2;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}
}  // namespace px::files
