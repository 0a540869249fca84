// Windy: every row smeared along one direction with a fading trail.
#include "filters/random.h"
#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace {

// Window length of a row in random mode: one draw, and a second when the
// first one's remainder is at least 1; strength must be 1 or more.
int32_t DrawLength(int32_t strength) {
    if (px::NextRandom() % strength < 1) return 1;
    return px::NextRandom() % strength;
}

// The quotient S / d by a row's window, without a division per pixel, for
// d <= 2^23 (windows up to 8,388,607). S is below 256 d (see WindRow); with
// M = ceil(2^55 / d), S x M / 2^55 exceeds S / d by less than
// S / 2^55 < 256 d / 2^55 <= 2^-24, less than the 1 / d by which a quotient
// that is not whole stays below the next whole number: the shifted product is
// the truncated quotient. S x M stays below 2^63 + 256 d. Longer windows
// divide.
struct Divider {
    uint64_t d, m;
    explicit Divider(uint64_t divisor)
        : d(divisor), m(divisor <= kFastLimit ? ((uint64_t{1} << 55) + divisor - 1) / divisor : 0) {}
    uint64_t operator()(uint64_t s) const { return m ? (s * m) >> 55 : s / d; }
    static constexpr uint64_t kFastLimit = uint64_t{1} << 23;
};

// One row of w pixels in travel order: position t is at first + t x step
// bytes. Each position from 0 to w - 2 becomes S / (n + 1), where the running
// sum S is fed by the input n + 1 positions ahead (the far-end pixel E past
// the row's end) and drained by the output just written. The last position
// keeps its value, and fourth bytes are not touched.
//
// S stays within 0 .. 256 (n + 1) - 1: it starts at most 255 (n + 1); while
// it is within, a step removes its truncated quotient, at least
// (S - n) / (n + 1), and adds at most 255, which keeps it within; and it
// removes at most S / (n + 1), so it never goes below 0. Hence the
// quotients never exceed 255 (the clamp is kept all the same) and, for any
// window up to 2^31 - 1, S fits 64 bits unsigned.
void WindRow(uint8_t *first, ptrdiff_t step, int32_t w, int64_t n) {
    auto at = [&](int64_t t) { return first + t * step; };
    const uint8_t *far_end = at(w - 1);
    const uint8_t e[3] = {far_end[0], far_end[1], far_end[2]};
    const int64_t inside = std::min<int64_t>(n, w - 1);
    const Divider div(static_cast<uint64_t>(n) + 1);
    uint64_t s[3];
    for (int c = 0; c < 3; ++c) {
        // Positions past the row count as E: (n - inside) of them, not looped.
        uint64_t total = static_cast<uint64_t>(n - inside) * e[c];
        for (int64_t t = 0; t <= inside; ++t) total += at(t)[c];
        s[c] = total;
    }
    auto put = [&](uint8_t *p) {
        for (int c = 0; c < 3; ++c) p[c] = static_cast<uint8_t>(std::min<uint64_t>(div(s[c]), 255));
    };
    put(first);
    for (int64_t i = 0; i + 2 < w; ++i) {
        const int64_t ahead = i + n + 1;
        const uint8_t *feed = ahead <= w - 1 ? at(ahead) : e;
        const uint8_t *drain = at(i);
        for (int c = 0; c < 3; ++c) s[c] = s[c] + feed[c] - drain[c];
        put(at(i + 1));
    }
}

}  // namespace

extern "C" DIBHandle PIXVANE_API Windy(DIBHandle image, int32_t strength, int32_t direction,
                                       int32_t fixed) {
    px::Image in;
    px::Result out;
    if (!px::OpenImage(image, &in)) return nullptr;
    // Only the two directions exist; a fixed window cannot be negative, and a
    // random one needs a bound of at least 1 (a remainder modulo 0 or a
    // negative bound has no meaning). Refused before anything is drawn.
    if (direction != 0 && direction != 1) return nullptr;
    if (fixed ? strength < 0 : strength < 1) return nullptr;
    if (!px::NewImageToOverwrite(in.width, in.height, &out)) return nullptr;
    // Random windows are drawn here, row 0 first, before the rows are shared
    // out: the calling thread's generator gives the same draws in the same
    // order and ends where it always has, whichever threads do the rows.
    std::optional<px::Scratch<int32_t>> drawn;
    int32_t *length = nullptr;
    if (!fixed) {
        drawn.emplace(static_cast<size_t>(in.height));
        if (!*drawn) return nullptr;
        length = drawn->get();
        for (int32_t y = 0; y < in.height; ++y) length[y] = DrawLength(strength);
    }

    const int32_t w = out.width;
    const ptrdiff_t step = direction == 0 ? 4 : -4;
    px::ParallelFor(in.height, px::GrainFor(in.stride(), 8), [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            // Each row is copied just before it is smeared, while it is in cache.
            std::memcpy(out.row(y), in.row(y), in.stride());
            uint8_t *first = direction == 0 ? out.row(y) : out.row(y) + static_cast<size_t>(w - 1) * 4;
            WindRow(first, step, w, fixed ? strength : length[y]);
        }
    });
    return out.release();
}
