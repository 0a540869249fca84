#include "jpeg_bands.h"

#include "jpeg_scan.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>

namespace px::files {

using namespace scan;

JpegBands::JpegBands() = default;
JpegBands::~JpegBands() = default;

bool JpegBands::Cut(const uint8_t *file, size_t size, Crew &crew, size_t least_share, int bands) {
    cuts_.clear();
    try {
        auto scan = std::make_unique<JpegScan>();
        JpegScan &s = *scan;
        size_t at = 0;
        if (!s.ReadHeaders(file, size, &at)) return false;
        for (const Component &c : s.comps) s.hmax = std::max(s.hmax, c.h), s.vmax = std::max(s.vmax, c.v);
        if (s.comps.size() == 1) {
            // One component is a scan of single blocks, row by block row.
            if (s.comps[0].h != 1 || s.comps[0].v != 1) return false;
            s.blocks = 1;
        } else {
            for (size_t c = 0; c < s.comps.size(); ++c)
                for (int b = 0; b < s.comps[c].h * s.comps[c].v; ++b) {
                    if (s.blocks == kMaxBlocksInMcu) return false;
                    s.block_comp[s.blocks++] = static_cast<uint8_t>(c);
                }
        }
        s.mcu_w = 8 * s.hmax;
        s.mcu_h = 8 * s.vmax;
        s.per_row = (s.width + s.mcu_w - 1) / s.mcu_w;
        s.rows = (s.height + s.mcu_h - 1) / s.mcu_h;
        s.total = int64_t{s.per_row} * s.rows;
        if (s.restart_interval > 0) {
            // The intervals begin where libjpeg starts afresh: bands begin
            // and end at rows that begin one, each interval read first only
            // to see that it is exact.
            if (!s.FindRestarts(file, size, at) || !s.IntervalsExact(crew)) return false;
            const int32_t steps = s.rows / s.aligned_rows;
            const int nb = std::min<int64_t>({bands > 0 ? bands : crew.size(), steps / 2,
                                              static_cast<int64_t>((size - at) / std::max<size_t>(least_share, 1))});
            if (nb < 2) return false;
            std::vector<int32_t> cuts{0};
            const size_t data = s.marker_at.back() - at;
            for (int b = 1; b < nb; ++b) {
                const size_t want = at + data * static_cast<size_t>(b) / static_cast<size_t>(nb);
                int32_t row = cuts.back() + s.aligned_rows;
                while (row < s.rows && s.interval_at[static_cast<size_t>(int64_t{row} * s.per_row / s.restart_interval)] < want)
                    row += s.aligned_rows;
                if (row < s.rows) cuts.push_back(row);
            }
            cuts.push_back(s.rows);
            if (cuts.size() < 3) return false;
            scan_ = std::move(scan);
            cuts_ = std::move(cuts);
            return true;
        }
        if (static_cast<size_t>(s.total) * sizeof(Snapshot) > kMostSnapshotBytes) return false;
        // Each band keeps a few MCU rows of its own, each share enough data.
        const int n = static_cast<int>(std::min<int64_t>(
            {crew.size(), s.rows / 2, static_cast<int64_t>((size - at) / std::max<size_t>(least_share, 1))}));
        if (n < 2 || !s.Unstuff(file, size, at, crew)) return false;
        std::vector<Share> shares(static_cast<size_t>(n));
        for (int j = 0; j < n; ++j) {
            shares[j].begin = s.bits / 8 * static_cast<uint64_t>(j) / static_cast<uint64_t>(n) * 8;
            shares[j].end = j + 1 < n ? s.bits / 8 * static_cast<uint64_t>(j + 1) / static_cast<uint64_t>(n) * 8
                                      : UINT64_MAX;
            shares[j].at.reserve(static_cast<size_t>(s.total / n + s.total / (4 * n) + 16));
        }
        bool ok = true;
        crew.Run(n, [&](int j) {
            try {
                s.ReadShare(&shares[j], j > 0);
            } catch (const std::bad_alloc &) {
                shares[j].failed = true;
            }
        });
        for (const Share &sh : shares) ok = ok && !sh.failed;
        if (!ok) return false;
        std::vector<char> met(static_cast<size_t>(n), 1);
        crew.Run(n - 1, [&](int j) {
            try {
                met[j] = s.Meet(&shares[j], shares[j + 1]);
            } catch (const std::bad_alloc &) {
                met[j] = 0;
            }
        });
        for (int j = 0; j + 1 < n; ++j) ok = ok && met[j];
        if (!ok || !s.Chain(shares)) return false;
        // Cut where the data, not the rows, is evenly shared: the bits are
        // the work.
        const int nb = std::min(bands > 0 ? bands : n, s.rows / 2);
        std::vector<int32_t> cuts{0};
        for (int b = 1; b < nb; ++b) {
            const uint64_t want = s.bits * static_cast<uint64_t>(b) / static_cast<uint64_t>(nb);
            auto it = std::lower_bound(s.row_bit.begin(), s.row_bit.end() - 1, want);
            const auto row = static_cast<int32_t>(it - s.row_bit.begin());
            if (row > cuts.back() && row < s.rows) cuts.push_back(row);
        }
        cuts.push_back(s.rows);
        if (cuts.size() < 3) return false;
        scan_ = std::move(scan);
        cuts_ = std::move(cuts);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

bool JpegBands::needs_file() const { return scan_ && scan_->restart_interval > 0; }

JpegBands::Extent JpegBands::ExtentOf(int band) const {
    Extent e;
    e.first = cuts_[band];
    e.end = cuts_[band + 1];
    const int32_t context = context_rows_ ? 1 : 0;  // the rows above and below
    e.from = std::max(e.first - context, 0);
    e.to = std::min(e.end + context, scan_->rows);
    e.ramp = e.from > 0;  // from the top the predictions start at 0 anyway
    if (scan_->restart_interval > 0) {
        // From and to rows that begin an interval.
        const int32_t q = scan_->aligned_rows;
        e.from = e.from / q * q;
        e.to = std::min((e.to + q - 1) / q * q, scan_->rows);
        e.ramp = false;
    }
    return e;
}

JpegBands::Rows JpegBands::RowsOf(int band, int reduction) const {
    const JpegScan &s = *scan_;
    const Extent e = ExtentOf(band);
    const int32_t per = s.mcu_h / reduction;  // output rows per MCU row
    const int32_t out_height = (s.height + reduction - 1) / reduction;
    Rows r;
    r.skip = ((e.ramp ? 1 : 0) + e.first - e.from) * per;
    r.first = e.first * per;
    r.count = std::min(e.end * per, out_height) - r.first;
    return r;
}

namespace {

// Bits out, each 0xFF byte followed by a stuffed 0.
// Into room the caller sized for the worst case, every byte stuffed.
class BitWriter {
public:
    explicit BitWriter(uint8_t *out) : out_(out) {}
    void Put(uint32_t value, int n) {  // n <= 32
        acc_ = acc_ << n | value;
        fill_ += n;
        while (fill_ >= 8) {
            fill_ -= 8;
            const auto byte = static_cast<uint8_t>(acc_ >> fill_);
            *out_++ = byte;
            if (byte == 0xFF) *out_++ = 0;
        }
    }
    // Pads the last byte with ones, as encoders do.
    void Finish() {
        if (fill_) Put((1u << (8 - fill_)) - 1, 8 - fill_);
    }
    uint8_t *end() const { return out_; }

private:
    uint8_t *out_;
    uint64_t acc_ = 0;
    int fill_ = 0;
};

// The DC difference of one category a made-up block takes towards `left`:
// all of it when a code of its category exists, else the most that has one.
bool RampStep(const Huffman &t, int64_t left, int32_t *diff, int *category) {
    const int64_t a = left < 0 ? -left : left;
    if (a == 0) {
        *diff = 0;
        *category = 0;
        return t.length[0] != 0;
    }
    for (int s = 15; s >= 1; --s) {
        if (!t.length[s] || (int64_t{1} << (s - 1)) > a) continue;
        const int64_t v = std::min<int64_t>(a, (int64_t{1} << s) - 1);
        *diff = static_cast<int32_t>(left < 0 ? -v : v);
        *category = s;
        return true;
    }
    return false;
}

}  // namespace

bool JpegBands::Stream(int band, JpegStream *out) const {
    const JpegScan &s = *scan_;
    const Extent e = ExtentOf(band);
    const int32_t from = e.from, to = e.to;
    const bool ramp = e.ramp;
    const int64_t height = std::min<int64_t>(int64_t{to} * s.mcu_h, s.height) - int64_t{from} * s.mcu_h +
                           (ramp ? s.mcu_h : 0);
    if (s.restart_interval > 0) return RestartStream(e, height, out);
    const uint64_t begin_bit = s.row_bit[static_cast<size_t>(from)], end_bit = s.row_bit[static_cast<size_t>(to)];
    try {
        // At worst every byte is stuffed; the made-up blocks take at most
        // two codes and their extra bits each.
        const size_t room = s.header.size() + 2 * ((end_bit - begin_bit) / 8 + 2) +
                            (ramp ? 2 * static_cast<size_t>(s.per_row) * static_cast<size_t>(s.blocks) * 6 : 0) + 8;
        out->bytes.reset(new uint8_t[room]);
        uint8_t *p = out->bytes.get();
        std::memcpy(p, s.header.data(), s.header.size());
        p[s.height_at] = static_cast<uint8_t>(height >> 8);
        p[s.height_at + 1] = static_cast<uint8_t>(height);
        BitWriter w(p + s.header.size());
        if (ramp) {
            const std::array<int32_t, kMaxComponents> &target = s.row_dc[static_cast<size_t>(from)];
            int64_t left[kMaxComponents] = {};
            for (size_t c = 0; c < s.comps.size(); ++c) left[c] = target[c];
            for (int m = 0; m < s.per_row; ++m)
                for (int b = 0; b < s.blocks; ++b) {
                    const int ci = s.block_comp[b];
                    const Huffman &dc = s.dc[s.comps[ci].dc], &ac = s.ac[s.comps[ci].ac];
                    int32_t diff;
                    int cat;
                    if (!RampStep(dc, left[ci], &diff, &cat) || !ac.length[0]) return false;
                    left[ci] -= diff;
                    w.Put(dc.code[cat], dc.length[cat]);
                    if (cat) w.Put(static_cast<uint32_t>(diff < 0 ? diff + (1 << cat) - 1 : diff), cat);
                    w.Put(ac.code[0], ac.length[0]);  // end of block: no AC
                }
            for (size_t c = 0; c < s.comps.size(); ++c)
                if (left[c] != 0) return false;
        }
        const uint8_t *d = s.data.get();
        uint64_t bit = begin_bit;
        for (; bit + 32 <= end_bit; bit += 32) w.Put(static_cast<uint32_t>(Load(d, bit) >> 32), 32);
        if (bit < end_bit) {
            const int n = static_cast<int>(end_bit - bit);
            w.Put(static_cast<uint32_t>(Load(d, bit) >> (64 - n)), n);
        }
        w.Finish();
        uint8_t *q = w.end();
        *q++ = 0xFF;
        *q++ = 0xD9;
        out->size = static_cast<size_t>(q - p);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The file's own bytes from the interval row `from` begins to the marker
// before the one row `to` begins (the end marker for the last rows), its
// restart markers numbered again from RST0 as libjpeg expects them after
// the frame's start.
bool JpegBands::RestartStream(const Extent &e, int64_t height, JpegStream *out) const {
    const JpegScan &s = *scan_;
    const auto interval = [&](int32_t row) { return static_cast<size_t>(int64_t{row} * s.per_row / s.restart_interval); };
    const size_t first = interval(e.from);
    const size_t last = e.to == s.rows ? s.interval_at.size() : interval(e.to);  // intervals first .. last - 1
    const size_t begin = s.interval_at[first], end = s.marker_at[last - 1];
    try {
        out->bytes.reset(new uint8_t[s.header.size() + (end - begin) + 2]);
        uint8_t *p = out->bytes.get();
        std::memcpy(p, s.header.data(), s.header.size());
        p[s.height_at] = static_cast<uint8_t>(height >> 8);
        p[s.height_at + 1] = static_cast<uint8_t>(height);
        uint8_t *data = p + s.header.size();
        std::memcpy(data, s.file + begin, end - begin);
        for (size_t k = first; k + 1 < last; ++k) data[s.marker_at[k] + 1 - begin] = static_cast<uint8_t>(0xD0 + (k - first) % 8);
        data[end - begin] = 0xFF;
        data[end - begin + 1] = 0xD9;
        out->size = s.header.size() + (end - begin) + 2;
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

}  // namespace px::files
