#include "options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <string_view>

namespace px::steps {

namespace {

// A whole number as strtoll reads it in base 10 and to its end: a sign,
// then digits, within 64 bits; what strtoll takes, this takes, at a fraction
// of its cost (a step's options are read on every call of the C interface).
// Like strtoll it stops at a NUL, which a kernel file may hold; a leading
// blank, which strtoll would pass over, is refused.
bool WholeInteger(std::string_view text, int64_t *out) {
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    const auto end = [text](size_t i) { return i >= text.size() || text[i] == '\0'; };
    const auto is_digit = [text](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    const bool negative = text[0] == '-';
    size_t i = negative || text[0] == '+' ? 1 : 0;
    if (!is_digit(i)) {
        // strtoll's "no conversion" ends where it started: at the end only
        // when the text stops at once, at a NUL, read as 0.
        if (!end(0)) return false;
        *out = 0;
        return true;
    }
    const uint64_t limit = negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
    uint64_t v = 0;
    for (; is_digit(i); ++i) {
        const auto d = static_cast<uint64_t>(text[i] - '0');
        if (v > (limit - d) / 10) return false;  // strtoll's ERANGE
        v = v * 10 + d;
    }
    if (!end(i)) return false;
    *out = negative ? static_cast<int64_t>(0 - v) : static_cast<int64_t>(v);
    return true;
}

// A coordinate the library can place: within 32 bits either way. (llabs
// would take the most negative 64-bit number for a small one.)
bool InPosition(int64_t v) { return v >= -0x7FFFFFFF && v <= 0x7FFFFFFF; }

// a x b as a 128-bit number, from 32-bit halves: the 32-bit builds have no
// wider integer, and a size planned in floating point would round
// differently where long double is wider.
struct Wide {
    uint64_t hi, lo;
    bool operator<=(const Wide &o) const { return hi < o.hi || (hi == o.hi && lo <= o.lo); }
};

Wide Multiply(uint64_t a, uint64_t b) {
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32, b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t low = a0 * b0, mid1 = a1 * b0, mid2 = a0 * b1;
    const uint64_t carry = ((low >> 32) + (mid1 & 0xFFFFFFFFu) + (mid2 & 0xFFFFFFFFu)) >> 32;
    return {a1 * b1 + (mid1 >> 32) + (mid2 >> 32) + carry, a * b};
}

// A side that follows the proportions: a x b / c rounded to nearest, halves
// up, as ImageMagick rounds it; at least 1 and at most kFollowCap, so that a
// size far past any picture is still a number that later steps can plan with.
constexpr int64_t kFollowCap = 1000000000000;

int64_t Proportional(int64_t a, int64_t b, int64_t c) {
    if (c <= 0) return kFollowCap;
    const Wide p = Multiply(static_cast<uint64_t>(std::max<int64_t>(a, 0)), static_cast<uint64_t>(b));
    const auto d = static_cast<uint64_t>(c);
    if (d <= p.hi) return kFollowCap;  // the quotient needs more than 64 bits
    // Long division, one bit at a time: this runs once per planned step. The
    // remainder stays below d < 2^63, so shifting it never loses a bit.
    uint64_t q = 0, r = p.hi;
    for (int bit = 63; bit >= 0; --bit) {
        r = (r << 1) | ((p.lo >> bit) & 1);
        q <<= 1;
        if (r >= d) {
            r -= d;
            q |= 1;
        }
    }
    if (r >= d - r) ++q;  // 2r >= d, without overflowing 2r
    return std::clamp<int64_t>(q > static_cast<uint64_t>(kFollowCap) ? kFollowCap : static_cast<int64_t>(q), 1,
                               kFollowCap);
}

}  // namespace

std::string Brief(const std::string &text) {
    constexpr size_t kWhole = 80, kKept = 60;
    if (text.size() <= kWhole) return text;
    return text.substr(0, kKept) + "... (" + std::to_string(text.size()) + " characters)";
}

std::string Quoted(const std::string &text) { return "'" + Brief(text) + "'"; }

bool ParseInteger(const std::string &text, int64_t *out, std::string *why) {
    if (WholeInteger(text, out)) return true;
    *why = Quoted(text) + " is not a whole number";
    return false;
}

bool ParseReal(const std::string &text, double *out, std::string *why) {
    if (!text.empty() && !std::isspace(static_cast<unsigned char>(text[0]))) {
        errno = 0;
        char *end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // ERANGE also reports an underflow, whose result (a subnormal such
        // as 5e-324, or 0) is the nearest double and a number all the same.
        if (*end == '\0' && std::isfinite(v) && (errno == 0 || errno == ERANGE)) {
            *out = v;
            return true;
        }
        if (*end == '\0' && errno == ERANGE) {
            *why = Quoted(text) + " is too large a number";
            return false;
        }
    }
    *why = Quoted(text) + " is not a number";
    return false;
}

bool ParseColour(const std::string &text, uint32_t *rgb, std::string *why) {
    std::string_view hex = text;
    if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
    bool ok = (hex.size() == 6 || hex.size() == 3);
    for (char c : hex) ok = ok && std::isxdigit(static_cast<unsigned char>(c));
    if (!ok) {
        *why = Quoted(text) + " is not a colour (write it #rrggbb)";
        return false;
    }
    // #rgb is #rrggbb with each digit twice.
    const uint32_t repeat = hex.size() == 3 ? 2 : 1;
    uint32_t v = 0;
    for (char c : hex) {
        const auto digit =
            static_cast<uint32_t>(std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : (c | 0x20) - 'a' + 10);
        for (uint32_t r = 0; r < repeat; ++r) v = v << 4 | digit;
    }
    *rgb = v;
    return true;
}

bool ParseSize(const std::string &text, SizeSpec *out, std::string *why) {
    *out = SizeSpec{};
    if (!text.empty() && text.back() == '%') {
        double p = 0;
        if (ParseReal(text.substr(0, text.size() - 1), &p, why) && p > 0) {
            out->percent = p;
            return true;
        }
        *why = Quoted(text) + " is not a percentage above 0";
        return false;
    }
    const size_t x = text.find_first_of("xX");
    if (x != std::string::npos) {
        const std::string_view w = std::string_view(text).substr(0, x), h = std::string_view(text).substr(x + 1);
        int64_t wv = 0, hv = 0;
        const bool w_ok = w.empty() || (WholeInteger(w, &wv) && wv > 0);
        const bool h_ok = h.empty() || (WholeInteger(h, &hv) && hv > 0);
        if (w_ok && h_ok && !(w.empty() && h.empty())) {
            out->width = wv;
            out->height = hv;
            return true;
        }
    }
    *why = Quoted(text) + " is not a size (write it WxH, Wx, xH or N%, with sides of 1 or more)";
    return false;
}

bool ParseScale(const std::string &text, SizeSpec *out, std::string *why) {
    std::string rest = text;
    SizeFit fit = SizeFit::Inside;
    SizeOnly only = SizeOnly::Always;
    bool fit_given = false, only_given = false, twice = false;
    for (; !rest.empty() && std::string_view("!^<>").find(rest.back()) != std::string_view::npos; rest.pop_back()) {
        const char c = rest.back();
        bool &given = c == '!' || c == '^' ? fit_given : only_given;
        twice = twice || given;
        given = true;
        if (c == '!') fit = SizeFit::Exact;
        if (c == '^') fit = SizeFit::Fill;
        if (c == '>') only = SizeOnly::Shrink;
        if (c == '<') only = SizeOnly::Enlarge;
    }
    const char *const forms = " (write it WxH, WxH!, WxH^, with > or < after any of these or after Wx or xH, or N%)";
    if (twice || !ParseSize(rest, out, why)) {
        *why = Quoted(text) + " is not a size" + forms;
        return false;
    }
    if ((fit_given && !out->Box()) || (only_given && out->percent > 0)) {
        *why = Quoted(text) + ": " +
               (fit_given && !out->Box() ? "! and ^ need both sides" : "> and < do not go with a percentage") + forms;
        return false;
    }
    out->fit = fit;
    out->only = only;
    return true;
}

bool ParsePoint(const std::string &text, Point *out, std::string *why) {
    const size_t comma = text.find(',');
    if (comma != std::string::npos && text.find(',', comma + 1) == std::string::npos &&
        WholeInteger(std::string_view(text).substr(0, comma), &out->x) &&
        WholeInteger(std::string_view(text).substr(comma + 1), &out->y) &&
        InPosition(out->x) && InPosition(out->y))
        return true;
    *why = Quoted(text) + " is not a position (write it X,Y)";
    return false;
}

bool ParseKernel(const std::string &text, Kernel *out, std::string *why) {
    // The weights in the order written, and how many each row has (the last
    // row still open). A weight is a run of characters between separators:
    // text[start, start + length).
    std::vector<int32_t> weights;
    std::vector<size_t> rows(1, 0);
    weights.reserve(std::min<size_t>(text.size() / 2 + 1, 31 * 31));
    rows.reserve(32);
    size_t start = 0, length = 0;
    bool comment = false;
    auto flush = [&]() -> bool {
        if (length == 0) return true;
        const std::string_view number(text.data() + start, length);
        int64_t v = 0;
        if (!WholeInteger(number, &v) || v < -1000000 || v > 1000000) {
            *why = "kernel weight " + Quoted(std::string(number)) +
                   " is not a whole number between -1000000 and 1000000";
            return false;
        }
        weights.push_back(static_cast<int32_t>(v));
        ++rows.back();
        length = 0;
        return true;
    };
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        // The most of a kernel, read without asking which separator it is.
        if (!comment && ((c >= '0' && c <= '9') || c == '-')) {
            if (length == 0) start = i;
            ++length;
            continue;
        }
        if (comment) {
            if (c == '\n')
                comment = false;
            else
                continue;
        }
        if (c == '#') {
            if (!flush()) return false;
            comment = true;
        } else if (c == ';' || c == '\n') {
            if (!flush()) return false;
            if (rows.back() != 0) rows.push_back(0);
        } else if (c == ',' || std::isspace(static_cast<unsigned char>(c))) {
            if (!flush()) return false;
        } else {
            if (length == 0) start = i;
            ++length;
        }
    }
    if (!flush()) return false;
    if (rows.back() == 0) rows.pop_back();
    const size_t n = rows.size();
    if (n == 0) {
        *why = "the kernel is empty";
        return false;
    }
    if (n > 31) {
        *why = "the kernel has " + std::to_string(n) + " rows; at most 31 are taken";
        return false;
    }
    for (size_t r = 0; r < n; ++r) {
        if (rows[r] != n) {
            *why = "the kernel is not square: row " + std::to_string(r + 1) + " has " + std::to_string(rows[r]) +
                   " weights, " + std::to_string(n) + " expected";
            return false;
        }
    }
    out->n = static_cast<int32_t>(n);
    out->weights = std::move(weights);
    return true;
}

void ResolveSize(const SizeSpec &wanted, int64_t width, int64_t height, int64_t *out_width, int64_t *out_height) {
    if (wanted.percent > 0) {
        const double cap = static_cast<double>(kFollowCap);
        *out_width = std::max<int64_t>(1, std::llround(std::min(cap, width * wanted.percent / 100)));
        *out_height = std::max<int64_t>(1, std::llround(std::min(cap, height * wanted.percent / 100)));
    } else if (wanted.width == 0) {
        *out_height = wanted.height;
        *out_width = Proportional(width, wanted.height, height);
    } else if (wanted.height == 0) {
        *out_width = wanted.width;
        *out_height = Proportional(height, wanted.width, width);
    } else {
        *out_width = wanted.width;
        *out_height = wanted.height;
    }
}

bool ScaledSize(const SizeSpec &wanted, int64_t width, int64_t height, int64_t *out_width, int64_t *out_height) {
    const int64_t w = wanted.width, h = wanted.height;
    // A missing side of the box constrains nothing.
    const bool larger = (w > 0 && width > w) || (h > 0 && height > h);
    const bool smaller = (w == 0 || width < w) && (h == 0 || height < h);
    if ((wanted.only == SizeOnly::Shrink && !larger) || (wanted.only == SizeOnly::Enlarge && !smaller)) {
        *out_width = width;
        *out_height = height;
        return false;
    }
    SizeSpec side = wanted;  // the one side that sets the scale, the other following
    if (wanted.Box() && wanted.fit != SizeFit::Exact) {
        // w / width against h / height, as w x height against h x width.
        // Equal scales give the box either way.
        const bool by_width = wanted.fit == SizeFit::Inside ? Multiply(w, height) <= Multiply(h, width)
                                                            : Multiply(h, width) <= Multiply(w, height);
        (by_width ? side.height : side.width) = 0;
    }
    ResolveSize(side, width, height, out_width, out_height);
    return true;
}
}  // namespace px::steps
