// The palette: Xiaolin Wu's colour quantiser (Graphics Gems II, 1991). The
// opaque pixels go into a 32 x 32 x 32 histogram of their top five bits per
// channel, each cell keeping the count, the sums of the full 8-bit values
// and of their squares; cumulative sums make any box's moments eight
// look-ups. Starting from the box of all colours, the box of largest
// variance is cut where the two halves' sum of squared error is least (along
// whichever axis does that best), until there are enough boxes or none can
// be cut; each box's mean is a palette entry. Everything is in integers:
// the halves are compared by floor(sum^2 / count) per channel, computed
// exactly in 64 bits.
#include "quantize.h"

#include <algorithm>

namespace px::files {

namespace {

constexpr int kSide = 33;  // 32 levels of five bits and a border of zeros below them

struct Moments {
    int64_t w = 0, r = 0, g = 0, b = 0, m2 = 0;
    Moments &Add(const Moments &o, int sign) {
        w += sign * o.w, r += sign * o.r, g += sign * o.g, b += sign * o.b, m2 += sign * o.m2;
        return *this;
    }
};

// floor(m * m / w), without overflow for 0 <= m <= 255 w and 0 < w < 2^32:
// with m = q w + rem, m^2 / w = q^2 w + 2 q rem + rem^2 / w.
uint64_t SquareOver(uint64_t m, uint64_t w) {
    const uint64_t q = m / w, rem = m % w;
    return q * q * w + 2 * q * rem + rem * rem / w;
}

// Sum over the channels of sum^2 / count: the larger, the smaller the
// squared error of the box about its mean.
uint64_t Score(const Moments &m) {
    const auto w = static_cast<uint64_t>(m.w);
    return SquareOver(static_cast<uint64_t>(m.r), w) + SquareOver(static_cast<uint64_t>(m.g), w) +
           SquareOver(static_cast<uint64_t>(m.b), w);
}

// Lower bounds exclusive, upper inclusive, in histogram cells (0..32).
struct Box {
    int lo[3] = {0, 0, 0}, hi[3] = {kSide - 1, kSide - 1, kSide - 1};
    int64_t Volume() const { return int64_t{hi[0] - lo[0]} * (hi[1] - lo[1]) * (hi[2] - lo[2]); }
};

class Histogram {
public:
    Histogram() : cells_(kSide * kSide * kSide) {}
    void Add(int r, int g, int b) {
        Moments &m = At((r >> 3) + 1, (g >> 3) + 1, (b >> 3) + 1);
        m.w += 1, m.r += r, m.g += g, m.b += b, m.m2 += r * r + g * g + b * b;
    }
    // After every Add: each cell becomes the sum of the cells at or below
    // it on all three axes.
    void Accumulate() {
        for (int axis = 0; axis < 3; ++axis)
            for (int r = 1; r < kSide; ++r)
                for (int g = 1; g < kSide; ++g)
                    for (int b = 1; b < kSide; ++b)
                        At(r, g, b).Add(At(r - (axis == 0), g - (axis == 1), b - (axis == 2)), 1);
    }
    Moments Sum(const Box &box) const {
        Moments m;
        for (int corner = 0; corner < 8; ++corner) {
            const int r = corner & 1 ? box.lo[0] : box.hi[0], g = corner & 2 ? box.lo[1] : box.hi[1],
                      b = corner & 4 ? box.lo[2] : box.hi[2];
            const int lows = (corner & 1) + ((corner >> 1) & 1) + ((corner >> 2) & 1);
            m.Add(cells_[Index(r, g, b)], lows % 2 ? -1 : 1);
        }
        return m;
    }

private:
    static size_t Index(int r, int g, int b) { return (static_cast<size_t>(r) * kSide + g) * kSide + b; }
    Moments &At(int r, int g, int b) { return cells_[Index(r, g, b)]; }
    std::vector<Moments> cells_;
};

int64_t Variance(const Moments &m) { return m.w > 0 ? m.m2 - static_cast<int64_t>(Score(m)) : 0; }

// Cuts `box` in two where the halves' score is largest (the first such cut,
// red before green before blue), leaving the lower half in `box` and the
// upper in `upper`; false when no cut leaves pixels on both sides.
bool Cut(const Histogram &h, Box &box, Box *upper) {
    const Moments whole = h.Sum(box);
    bool found = false;
    uint64_t best = 0;
    int best_axis = 0, best_at = 0;
    for (int axis = 0; axis < 3; ++axis) {
        for (int at = box.lo[axis] + 1; at < box.hi[axis]; ++at) {
            Box lower = box;
            lower.hi[axis] = at;
            const Moments low = h.Sum(lower);
            const Moments high = Moments(whole).Add(low, -1);
            if (low.w == 0 || high.w == 0) continue;
            const uint64_t score = Score(low) + Score(high);
            if (!found || score > best) found = true, best = score, best_axis = axis, best_at = at;
        }
    }
    if (!found) return false;
    *upper = box;
    upper->lo[best_axis] = best_at;
    box.hi[best_axis] = best_at;
    return true;
}

std::vector<PaletteColour> WuPalette(const PixelRows &p, int colours) {
    Histogram h;
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t *px = p.Row(y);
        for (int32_t x = 0; x < p.width; ++x, px += 4)
            if (!IsTransparentPixel(px)) h.Add(px[2], px[1], px[0]);
    }
    h.Accumulate();
    std::vector<Box> boxes(static_cast<size_t>(colours));
    std::vector<int64_t> variance(boxes.size(), 0);
    size_t count = 1, next = 0;
    auto worth = [&](const Box &b) { return b.Volume() > 1 ? Variance(h.Sum(b)) : 0; };
    while (count < boxes.size()) {
        if (Cut(h, boxes[next], &boxes[count])) {
            variance[next] = worth(boxes[next]);
            variance[count] = worth(boxes[count]);
            ++count;
        } else {
            variance[next] = 0;
        }
        next = static_cast<size_t>(std::max_element(variance.begin(), variance.begin() + count) - variance.begin());
        if (variance[next] <= 0) break;
    }
    std::vector<PaletteColour> palette;
    for (size_t i = 0; i < count; ++i) {
        const Moments m = h.Sum(boxes[i]);
        auto mean = [&](int64_t sum) { return static_cast<uint8_t>((sum + m.w / 2) / m.w); };
        if (m.w > 0) palette.push_back({mean(m.r), mean(m.g), mean(m.b)});
    }
    return palette;
}

std::vector<PaletteColour> GreyPalette(int colours) {
    std::vector<PaletteColour> palette;
    for (int i = 0; i < colours; ++i) {
        const auto v = static_cast<uint8_t>((i * 255 + (colours - 1) / 2) / std::max(1, colours - 1));
        palette.push_back({v, v, v});
    }
    return palette;
}

uint32_t Rgb(const uint8_t *bgrt) { return (uint32_t{bgrt[2]} << 16) | (uint32_t{bgrt[1]} << 8) | bgrt[0]; }

// What one look at every pixel tells: transparency, greyness, and the
// opaque colours while there are few.
struct Survey {
    bool transparent = false, grey = true, many = false;
    std::vector<uint32_t> colours;  // sorted; incomplete when `many`
};

Survey Look(const PixelRows &p) {
    Survey s;
    // An open-addressing set, twice the size of the most colours kept.
    constexpr uint32_t kEmpty = 0xFFFFFFFF, kSlots = 2 * kMaxPaletteColours;
    std::vector<uint32_t> set(kSlots, kEmpty);
    uint32_t last = kEmpty;
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t *px = p.Row(y);
        for (int32_t x = 0; x < p.width; ++x, px += 4) {
            if (IsTransparentPixel(px)) {
                s.transparent = true;
                continue;
            }
            s.grey = s.grey && px[0] == px[1] && px[1] == px[2];
            const uint32_t c = Rgb(px);
            if (s.many || c == last) continue;
            last = c;
            uint32_t slot = (c * 2654435761u) >> 23;  // top 9 bits: 0..511
            while (set[slot] != kEmpty && set[slot] != c) slot = (slot + 1) % kSlots;
            if (set[slot] == c) continue;
            if (s.colours.size() == kMaxPaletteColours) {
                s.many = true;
                continue;
            }
            set[slot] = c;
            s.colours.push_back(c);
        }
    }
    std::sort(s.colours.begin(), s.colours.end());
    return s;
}

void MapExactly(const PixelRows &p, const std::vector<uint32_t> &colours, uint8_t transparent, uint8_t *out) {
    for (int32_t y = 0; y < p.height; ++y) {
        const uint8_t *px = p.Row(y);
        for (int32_t x = 0; x < p.width; ++x, px += 4)
            *out++ = IsTransparentPixel(px)
                         ? transparent
                         : static_cast<uint8_t>(std::lower_bound(colours.begin(), colours.end(), Rgb(px)) -
                                                colours.begin());
    }
}

int32_t FloorSixteenth(int32_t v) { return v >= 0 ? v / 16 : -((15 - v) / 16); }

// Floyd-Steinberg as quantize.h states it. The nearest entry is searched
// among a shortlist per 8 x 8 x 8 cell of colours: the entries whose nearest
// point of the cell is no farther than the farthest point of the cell is
// from the entry that is best at its worst. Every entry that can be nearest
// to some colour of the cell is on it, in index order, so the answer is
// that of a search of all entries.
class Ditherer {
public:
    explicit Ditherer(const std::vector<PaletteColour> &palette)
        : palette_(palette), start_(32 * 32 * 32, -1), count_(32 * 32 * 32, 0) {}

    void Run(const PixelRows &p, uint8_t transparent, uint8_t *out) {
        const size_t cells = (static_cast<size_t>(p.width) + 2) * 3;
        std::vector<int32_t> here(cells, 0), below(cells, 0);
        for (int32_t y = 0; y < p.height; ++y) {
            Row(p.Row(y), p.width, y % 2 == 0, transparent, here.data(), below.data(),
                out + static_cast<size_t>(y) * p.width);
            std::fill(here.begin(), here.end(), 0);
            here.swap(below);
        }
    }

private:
    // `error` and `below` hold three channels per pixel of the row and one
    // cell beyond each end, which catches what falls outside.
    void Row(const uint8_t *row, int32_t width, bool forward, uint8_t transparent, int32_t *error, int32_t *below,
             uint8_t *out) {
        const int32_t dir = forward ? 3 : -3;
        for (int32_t i = 0; i < width; ++i) {
            const int32_t x = forward ? i : width - 1 - i;
            const uint8_t *px = row + static_cast<size_t>(x) * 4;
            if (IsTransparentPixel(px)) {
                out[x] = transparent;
                continue;
            }
            int32_t *own = error + (x + 1) * 3, *under = below + (x + 1) * 3;
            int32_t want[3];
            for (int c = 0; c < 3; ++c) want[c] = std::clamp(px[2 - c] + FloorSixteenth(own[c] + 8), 0, 255);
            const int k = Nearest(want[0], want[1], want[2]);
            out[x] = static_cast<uint8_t>(k);
            const int32_t got[3] = {palette_[k].r, palette_[k].g, palette_[k].b};
            for (int c = 0; c < 3; ++c) {
                const int32_t e = want[c] - got[c];
                own[dir + c] += 7 * e;
                under[-dir + c] += 3 * e;
                under[c] += 5 * e;
                under[dir + c] += e;
            }
        }
    }

    int Nearest(int r, int g, int b) {
        const size_t cell = (static_cast<size_t>(r >> 3) << 10) | (static_cast<size_t>(g >> 3) << 5) | (b >> 3);
        if (start_[cell] < 0) Shortlist(cell);
        const uint8_t *k = shortlist_.data() + start_[cell];
        int best = k[0], best_d = 1 << 30;
        for (int i = 0; i < count_[cell]; ++i) {
            const PaletteColour &e = palette_[k[i]];
            const int d = (r - e.r) * (r - e.r) + (g - e.g) * (g - e.g) + (b - e.b) * (b - e.b);
            if (d < best_d) best_d = d, best = k[i];
        }
        return best;
    }

    void Shortlist(size_t cell) {
        const int lo[3] = {static_cast<int>(cell >> 10) * 8, static_cast<int>((cell >> 5) & 31) * 8,
                           static_cast<int>(cell & 31) * 8};
        std::vector<int> nearest(palette_.size());
        int worst_best = 1 << 30;
        for (size_t j = 0; j < palette_.size(); ++j) {
            const int v[3] = {palette_[j].r, palette_[j].g, palette_[j].b};
            int near = 0, far = 0;
            for (int c = 0; c < 3; ++c) {
                const int below = lo[c] - v[c], above = v[c] - (lo[c] + 7);
                const int gap = std::max({below, above, 0}), span = std::max(v[c] - lo[c], lo[c] + 7 - v[c]);
                near += gap * gap;
                far += span * span;
            }
            nearest[j] = near;
            worst_best = std::min(worst_best, far);
        }
        start_[cell] = static_cast<int32_t>(shortlist_.size());
        for (size_t j = 0; j < palette_.size(); ++j)
            if (nearest[j] <= worst_best) shortlist_.push_back(static_cast<uint8_t>(j));
        count_[cell] = static_cast<uint16_t>(shortlist_.size() - static_cast<size_t>(start_[cell]));
    }

    const std::vector<PaletteColour> &palette_;
    std::vector<int32_t> start_;  // -1: not listed yet
    std::vector<uint16_t> count_;
    std::vector<uint8_t> shortlist_;
};

}  // namespace

std::vector<uint8_t> DitherOnto(const PixelRows &pixels, const std::vector<PaletteColour> &palette,
                                uint8_t transparent) {
    std::vector<uint8_t> indices(static_cast<size_t>(pixels.width) * static_cast<size_t>(pixels.height));
    Ditherer(palette).Run(pixels, transparent, indices.data());
    return indices;
}

Quantized Quantize(const PixelRows &p) {
    const Survey s = Look(p);
    Quantized q;
    const int room = kMaxPaletteColours - (s.transparent ? 1 : 0);
    if (!s.many && static_cast<int>(s.colours.size()) <= room) {
        q.indices.resize(static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
        for (uint32_t c : s.colours)
            q.palette.push_back({static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 8), static_cast<uint8_t>(c)});
        MapExactly(p, s.colours, static_cast<uint8_t>(q.palette.size()), q.indices.data());
    } else {
        q.palette = s.grey ? GreyPalette(room) : WuPalette(p, room);
        q.indices = DitherOnto(p, q.palette, static_cast<uint8_t>(q.palette.size()));
    }
    if (s.transparent) {
        q.transparent = static_cast<int>(q.palette.size());
        q.palette.push_back({});
    }
    return q;
}
}  // namespace px::files
