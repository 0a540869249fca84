// Windy: every row smeared along one direction with a fading trail.
#include "filters/random.h"
#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>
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

// One row of w pixels in travel order, read from `src` and written to `dst`:
// position t is pixel t x step of each. Each position from 0 to w - 2 becomes
// S / (n + 1), where the running sum S is fed by the input n + 1 positions
// ahead (the far-end pixel E past the row's end) and drained by the output
// just written. The last position keeps its value, and so do fourth bytes.
//
// S stays within 0 .. 256 (n + 1) - 1: it starts at most 255 (n + 1); while
// it is within, a step removes its truncated quotient, at least
// (S - n) / (n + 1), and adds at most 255, which keeps it within; and it
// removes at most S / (n + 1), so it never goes below 0. Hence the
// quotients never exceed 255 and need no clamp, and, for any window up to
// 2^31 - 1, S fits 64 bits unsigned.
//
// The output just written is kept in q rather than read back, which keeps
// memory out of the chain from one position to the next.
template <ptrdiff_t step>
void WindRow(const uint32_t *src, uint32_t *dst, int32_t w, int64_t n) {
    auto byte = [](uint32_t p, int c) { return (p >> (8 * c)) & 0xFF; };
    const uint32_t far_end = src[(w - 1) * step];
    dst[(w - 1) * step] = far_end;
    if (w == 1) return;
    const int64_t inside = std::min<int64_t>(n, w - 1);
    const Divider div(static_cast<uint64_t>(n) + 1);
    uint64_t s[3], q[3];
    for (int c = 0; c < 3; ++c) {
        // Positions past the row count as E: (n - inside) of them, not looped.
        uint64_t total = static_cast<uint64_t>(n - inside) * byte(far_end, c);
        for (int64_t t = 0; t <= inside; ++t) total += byte(src[t * step], c);
        s[c] = total;
        q[c] = div(total);
    }
    auto word = [&](uint32_t fourth) {
        return static_cast<uint32_t>(q[0] | (q[1] << 8) | (q[2] << 16)) | (fourth & 0xFF000000u);
    };
    auto advance = [&](int64_t i, uint32_t feed) {
        for (int c = 0; c < 3; ++c) {
            s[c] = s[c] + byte(feed, c) - q[c];
            q[c] = div(s[c]);
        }
        dst[(i + 1) * step] = word(src[(i + 1) * step]);
    };
    dst[0] = word(src[0]);
    // Fed from inside the row while position i + n + 1 is in it, then by E.
    const int64_t last = w - 2;
    const int64_t fed_inside = std::min<int64_t>(last, w - 1 - n);
    int64_t i = 0;
    for (; i < fed_inside; ++i) advance(i, src[(i + n + 1) * step]);
    for (; i < last; ++i) advance(i, far_end);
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
    px::ParallelFor(in.height, px::GrainFor(in.stride(), 16), [&](int32_t begin, int32_t end) {
        for (int32_t y = begin; y < end; ++y) {
            const size_t first = static_cast<size_t>(w - 1);
            const int64_t n = fixed ? strength : length[y];
            if (direction == 0)
                WindRow<1>(in.row32(y), out.row32(y), w, n);
            else
                WindRow<-1>(in.row32(y) + first, out.row32(y) + first, w, n);
        }
    });
    return out.release();
}
