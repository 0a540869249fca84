#include "jpeg_bands.h"

#include "pixvane.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <numeric>
#include <new>

namespace px::files {

namespace {

constexpr int kMaxComponents = 4;
constexpr int kMaxBlocksInMcu = 10;  // as the standard and libjpeg allow
constexpr int kLookBits = 11;
// The most bits one MCU can take (every block 64 codes of 16 bits and 15
// more): the unstuffed data is padded with this many zero bytes, so that an
// MCU begun inside the data is read without a bound check per code.
constexpr size_t kMcuBytes = kMaxBlocksInMcu * 64 * 31 / 8 + 16;
// The MCU snapshots kept (24 bytes each) stay within this.
constexpr size_t kMostSnapshotBytes = size_t{64} << 20;

struct Huffman {
    bool defined = false;
    uint8_t counts[17] = {};
    uint8_t symbols[256] = {};
    // Decoding: codes of up to kLookBits bits by table (length << 8 |
    // symbol, 0 for a longer code), longer ones by the largest code of
    // each length.
    uint16_t look[1 << kLookBits] = {};
    // For AC codes: the bits a code and its extra bits take together
    // (length << 8 | how far it moves through the block: 64 for the end of
    // block), when they fit in kLookBits; else 0.
    uint16_t skip[1 << kLookBits] = {};
    int32_t max_code[18] = {};
    int32_t offset[17] = {};
    // Encoding: each symbol's code and length (0: none).
    uint16_t code[256] = {};
    uint8_t length[256] = {};

    // As libjpeg checks a table: false when its codes do not fit.
    bool Build() {
        int n = 0;
        for (int l = 1; l <= 16; ++l) n += counts[l];
        if (n > 256) return false;
        std::memset(look, 0, sizeof look);
        std::memset(length, 0, sizeof length);
        int32_t next = 0;
        int k = 0;
        for (int l = 1; l <= 16; ++l) {
            offset[l] = k - next;
            for (int i = 0; i < counts[l]; ++i, ++k, ++next) {
                // No code may be all ones.
                if (next >= (1 << l) - 1) return false;
                const uint8_t s = symbols[k];
                if (!length[s]) code[s] = static_cast<uint16_t>(next), length[s] = static_cast<uint8_t>(l);
                if (l <= kLookBits) {
                    const int spread = 1 << (kLookBits - l);
                    for (int j = 0; j < spread; ++j) look[(next << (kLookBits - l)) + j] = static_cast<uint16_t>(l << 8 | s);
                }
            }
            max_code[l] = counts[l] ? next - 1 : -1;
            next <<= 1;
        }
        max_code[17] = 0x7FFFFFFF;
        for (int i = 0; i < (1 << kLookBits); ++i) {
            const int len = look[i] >> 8, rs = look[i] & 0xFF, r = rs >> 4, size = rs & 15;
            int step = 0;
            skip[i] = 0;
            if (!len || len + size > kLookBits) continue;
            if (size)
                step = r + 1;
            else
                step = r == 15 ? 16 : 64;
            skip[i] = static_cast<uint16_t>((len + size) << 8 | step);
        }
        return true;
    }
};

struct Component {
    int id = 0, h = 1, v = 1, dc = 0, ac = 0;
};

// The unstuffed data is read 64 bits at a time, big-endian.
inline uint64_t Load(const uint8_t *data, uint64_t bit) {
    uint64_t w;
    std::memcpy(&w, data + (bit >> 3), 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    w = __builtin_bswap64(w);
#endif
    return w << (bit & 7);
}

struct Snapshot {
    uint64_t bit;                  // where the MCU begins
    int32_t dc[kMaxComponents];    // the DC predictions before it
};

// One thread's read of the scan from its guessed start.
struct Share {
    uint64_t begin = 0, end = 0;   // bits: its own part of the data
    std::vector<Snapshot> at;      // every MCU begun, in order
    std::vector<size_t> restarts;  // indices of `at` where a read began again after a bad code
    bool failed = false;
    Snapshot stop{};               // where the read stopped, after an MCU read whole
    bool stopped_clean = false;
    std::vector<Snapshot> tail;    // the MCUs read on from there until the next share's read was met
    // Where the read from the share before meets this one: the index in
    // `at`, and the true MCU number and predictions there.
    size_t from = 0;
    int64_t base = 0;
    int32_t dc_offset[kMaxComponents] = {};
    // Where this read met the next share's: its own count of MCUs then
    // (`at` and `tail`) and its predictions; `met` indexes the next share's `at`.
    size_t met = 0;
    size_t met_count = 0;
    int32_t met_dc[kMaxComponents] = {};
};

}  // namespace

struct JpegScan {
    int width = 0, height = 0;
    std::vector<Component> comps;  // in scan order
    Huffman dc[4], ac[4];
    int hmax = 1, vmax = 1;
    int mcu_w = 8, mcu_h = 8, per_row = 0, rows = 0;
    int64_t total = 0;
    int blocks = 0;
    uint8_t block_comp[kMaxBlocksInMcu] = {};
    std::vector<uint8_t> header;   // SOI up to the SOS segment, without metadata
    size_t height_at = 0;          // the frame's height in `header`
    std::unique_ptr<uint8_t[]> data;  // the scan's data unstuffed, then kMcuBytes of 0
    uint64_t bits = 0;             // of data, before the padding
    std::vector<uint64_t> row_bit; // MCU row r begins there; rows + 1 entries
    std::vector<std::array<int32_t, kMaxComponents>> row_dc;
    // With restart markers: MCUs to an interval, and where (in the file)
    // each interval's data begins and each marker (its 0xFF) is, the last
    // being the end marker.
    int restart_interval = 0;
    const uint8_t *file = nullptr;
    std::vector<size_t> interval_at, marker_at;
    int32_t aligned_rows = 1;  // MCU rows that begin an interval: multiples of this

    bool ReadHeaders(const uint8_t *file, size_t size, size_t *data_at);
    bool FindRestarts(const uint8_t *bytes, size_t size, size_t at);
    bool IntervalsExact(Crew &crew) const;
    bool Unstuff(const uint8_t *file, size_t size, size_t at, Crew &crew);
    bool ReadMcu(uint64_t *bit, int32_t *dc) const { return ReadMcu(data.get(), bit, dc); }
    bool ReadMcu(const uint8_t *d, uint64_t *bit, int32_t *dc) const;
    void ReadShare(Share *s, bool guessed) const;
    bool Meet(Share *s, const Share &next) const;
    bool Chain(std::vector<Share> &shares);
};

namespace {

uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }

}  // namespace

bool JpegScan::ReadHeaders(const uint8_t *file, size_t size, size_t *data_at) {
    if (size < 4 || file[0] != 0xFF || file[1] != 0xD8) return false;
    header.assign(file, file + 2);
    bool frame = false;
    size_t i = 2;
    for (;;) {
        if (i + 4 > size || file[i] != 0xFF) return false;
        const uint8_t marker = file[i + 1];
        const size_t n = Be16(file + i + 2);
        if (n < 2 || i + 2 + n > size) return false;
        const uint8_t *p = file + i + 4;
        const size_t len = n - 2;
        bool keep = false;
        if (marker == 0xC0 || marker == 0xC1) {
            if (frame || len < 6 || p[0] != 8) return false;
            height = Be16(p + 1);
            width = Be16(p + 3);
            const int nf = p[5];
            if (nf < 1 || nf > kMaxComponents || len != 6 + 3u * nf || height == 0 || width == 0) return false;
            comps.resize(nf);
            for (int c = 0; c < nf; ++c) {
                comps[c].id = p[6 + 3 * c];
                comps[c].h = p[7 + 3 * c] >> 4;
                comps[c].v = p[7 + 3 * c] & 15;
                if (comps[c].h < 1 || comps[c].h > 4 || comps[c].v < 1 || comps[c].v > 4) return false;
            }
            height_at = header.size() + 5;
            frame = keep = true;
        } else if (marker == 0xC4) {
            keep = true;
            for (size_t k = 0; k < len;) {
                if (k + 17 > len) return false;
                const int cls = p[k] >> 4, slot = p[k] & 15;
                if (cls > 1 || slot > 3) return false;
                Huffman &t = cls ? ac[slot] : dc[slot];
                int count = 0;
                for (int l = 1; l <= 16; ++l) count += t.counts[l] = p[k + l];
                if (count > 256 || k + 17 + count > len) return false;
                std::memcpy(t.symbols, p + k + 17, count);
                if (!t.Build()) return false;
                t.defined = true;
                k += 17 + count;
            }
        } else if (marker == 0xDB || marker == 0xE0 || marker == 0xEE) {
            // Tables, and what says the colour space: JFIF and Adobe.
            keep = true;
        } else if (marker == 0xDD) {
            if (len != 2) return false;
            restart_interval = Be16(p);
            keep = true;
        } else if (marker == 0xDA) {
            if (!frame || len < 1) return false;
            const size_t ns = p[0];
            if (ns != comps.size() || len != 4 + 2 * ns) return false;
            std::vector<Component> ordered;
            for (size_t c = 0; c < ns; ++c) {
                auto f = std::find_if(comps.begin(), comps.end(), [&](const Component &x) { return x.id == p[1 + 2 * c]; });
                if (f == comps.end()) return false;
                Component k = *f;
                k.dc = p[2 + 2 * c] >> 4;
                k.ac = p[2 + 2 * c] & 15;
                if (k.dc > 3 || k.ac > 3 || !dc[k.dc].defined || !ac[k.ac].defined) return false;
                for (const Component &o : ordered)
                    if (o.id == k.id) return false;
                ordered.push_back(k);
            }
            // The whole spectrum at full precision in one scan: baseline.
            if (p[1 + 2 * ns] != 0 || p[2 + 2 * ns] != 63 || p[3 + 2 * ns] != 0) return false;
            comps = ordered;
            header.insert(header.end(), file + i, file + i + 2 + n);
            *data_at = i + 2 + n;
            return true;
        } else if ((marker >= 0xE1 && marker <= 0xEF) || marker == 0xFE) {
            // Metadata, which the bands do not need.
        } else {
            return false;  // other frames, arithmetic coding, DNL, stray markers
        }
        if (keep) header.insert(header.end(), file + i, file + i + 2 + n);
        i += 2 + n;
    }
}

namespace {

// One stretch of the stuffed data: where it ends, the bytes it gives, and
// whether the data ends in it (at `marker`, the byte after its 0xFF).
struct Stretch {
    size_t begin = 0, end = 0, bytes = 0, marker = 0;
    bool ends = false;
};

// Walks a stretch: each 0xFF followed by 0 gives 0xFF. Writes to `out`
// when given.
void Walk(const uint8_t *file, size_t size, Stretch *st, uint8_t *out) {
    const uint8_t *p = file + st->begin, *end = file + st->end, *limit = file + size;
    size_t bytes = 0;
    while (p < end) {
        const auto *ff = static_cast<const uint8_t *>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
        const size_t run = static_cast<size_t>((ff ? ff : end) - p);
        if (out) std::memcpy(out + bytes, p, run);
        bytes += run;
        if (!ff) break;
        if (ff + 1 >= limit || ff[1] != 0x00) {
            st->ends = true;
            st->marker = static_cast<size_t>(ff + 1 - file);
            break;
        }
        if (out) out[bytes] = 0xFF;
        ++bytes;
        p = ff + 2;
    }
    st->bytes = bytes;
}

}  // namespace

// The stretches are walked at once, twice: to count what each gives, then
// to write it where the counts before it put it.
bool JpegScan::Unstuff(const uint8_t *file, size_t size, size_t at, Crew &crew) {
    const int n = crew.size();
    std::vector<Stretch> st(static_cast<size_t>(n));
    for (int j = 0; j < n; ++j) {
        size_t b = at + (size - at) * static_cast<size_t>(j) / static_cast<size_t>(n);
        // A stretch never begins between an 0xFF and what follows it.
        while (j > 0 && b < size && b > at && file[b - 1] == 0xFF) ++b;
        st[j].begin = j > 0 ? std::max(b, st[j - 1].begin) : at;
        if (j > 0) st[j - 1].end = st[j].begin;
    }
    st[n - 1].end = size;
    crew.Run(n, [&](int j) { Walk(file, size, &st[j], nullptr); });
    size_t total = 0;
    int last = -1;
    for (int j = 0; j < n && last < 0; ++j) {
        total += st[j].bytes;
        if (st[j].ends) last = j;
    }
    // The data must end at the end marker itself: fill bytes, restart
    // markers or any other marker are left to libjpeg.
    if (last < 0 || st[last].marker >= size || file[st[last].marker] != 0xD9) return false;
    data.reset(new uint8_t[total + kMcuBytes]);
    std::vector<size_t> offset(static_cast<size_t>(last) + 1, 0);
    for (int j = 1; j <= last; ++j) offset[j] = offset[j - 1] + st[j - 1].bytes;
    crew.Run(last + 1, [&](int j) { Walk(file, size, &st[j], data.get() + offset[j]); });
    bits = static_cast<uint64_t>(total) * 8;
    std::memset(data.get() + total, 0, kMcuBytes);
    return true;
}

// Every restart marker, which must come in order (RST0 .. RST7 again and
// again) after every interval but the last, which the end marker ends; any
// other marker is left to libjpeg. An interval with too many or too few
// bits is a warning libjpeg gives when it decodes it, in whichever band.
bool JpegScan::FindRestarts(const uint8_t *bytes, size_t size, size_t at) {
    const int64_t intervals = (total + restart_interval - 1) / restart_interval;
    file = bytes;
    interval_at.assign(1, at);
    marker_at.clear();
    const uint8_t *p = bytes + at, *end = bytes + size;
    for (;;) {
        const auto *ff = static_cast<const uint8_t *>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
        if (!ff || ff + 1 >= end) return false;
        const uint8_t m = ff[1];
        p = ff + 2;
        if (m == 0x00) continue;
        marker_at.push_back(static_cast<size_t>(ff - bytes));
        if (m == 0xD9) break;
        if (m != 0xD0 + (marker_at.size() - 1) % 8 || static_cast<int64_t>(marker_at.size()) >= intervals) return false;
        interval_at.push_back(static_cast<size_t>(p - bytes));
    }
    if (static_cast<int64_t>(interval_at.size()) != intervals) return false;
    // Row r begins interval r * per_row / restart_interval when that divides.
    aligned_rows = restart_interval / std::gcd(restart_interval, per_row);
    return true;
}

// Whether every interval holds its MCUs exactly, in valid codes, its data
// ending in the byte where its last MCU does. libjpeg warns of the bytes
// an interval has over only when it next scans for a marker, which may be
// intervals later, or never: a band that ends first would miss what the
// whole decode reports (and before the end marker that ends a band's last
// interval, what libjpeg has read ahead is not counted at all). So the
// bands take only a file that no such warning can come from.
bool JpegScan::IntervalsExact(Crew &crew) const {
    const int64_t intervals = static_cast<int64_t>(interval_at.size());
    const int parts = static_cast<int>(std::min<int64_t>(crew.size(), intervals));
    std::atomic<bool> exact{true};
    crew.Run(parts, [&](int j) {
        try {
            std::vector<uint8_t> d;
            for (int64_t k = intervals * j / parts; k < intervals * (j + 1) / parts && exact; ++k) {
                // Unstuffed: FindRestarts saw every 0xFF in an interval
                // followed by 0.
                d.clear();
                const uint8_t *p = file + interval_at[static_cast<size_t>(k)];
                const uint8_t *const end = file + marker_at[static_cast<size_t>(k)];
                while (p < end) {
                    const auto *ff =
                        static_cast<const uint8_t *>(std::memchr(p, 0xFF, static_cast<size_t>(end - p)));
                    d.insert(d.end(), p, ff ? ff + 1 : end);
                    p = ff ? ff + 2 : end;
                }
                const uint64_t bits_in = static_cast<uint64_t>(d.size()) * 8;
                d.resize(d.size() + kMcuBytes, 0);
                const int64_t mcus = std::min<int64_t>(restart_interval, total - k * restart_interval);
                uint64_t bit = 0;
                int32_t dc[kMaxComponents] = {};
                for (int64_t m = 0; m < mcus && exact; ++m)
                    if (bit > bits_in || !ReadMcu(d.data(), &bit, dc)) exact = false;
                if ((bit + 7) / 8 * 8 != bits_in) exact = false;
            }
        } catch (const std::bad_alloc &) {
            exact = false;
        }
    });
    return exact;
}

// One MCU as libjpeg-turbo reads it (jdhuff.c): its bits and the DC
// predictions it leaves. False on a code no table has.
bool JpegScan::ReadMcu(const uint8_t *d, uint64_t *bit_io, int32_t *dc_io) const {
    // The next bits stay in a register, topped up from memory when fewer
    // than a code and its extra bits are left: the read is one chain of
    // table look-ups, and its speed is that chain's. `d` is unstuffed data
    // followed by kMcuBytes of 0.
    uint64_t bit = *bit_io;
    uint64_t buf = Load(d, bit);
    int avail = 56;  // Load gives at least 57 valid bits
    auto consume = [&](int n) {
        buf <<= n;
        avail -= n;
        bit += static_cast<uint64_t>(n);
    };
    auto top_up = [&] {
        if (avail < 31) {
            buf = Load(d, bit);
            avail = 56;
        }
    };
    auto decode = [&](const Huffman &t, int *symbol) {
        const uint16_t e = t.look[buf >> (64 - kLookBits)];
        if (e) {
            consume(e >> 8);
            *symbol = e & 0xFF;
            return true;
        }
        for (int l = kLookBits + 1; l <= 16; ++l) {
            const auto code = static_cast<int32_t>(buf >> (64 - l));
            if (code <= t.max_code[l]) {
                consume(l);
                *symbol = t.symbols[(code + t.offset[l]) & 0xFF];
                return true;
            }
        }
        return false;
    };
    for (int b = 0; b < blocks; ++b) {
        const Component &c = comps[block_comp[b]];
        int s;
        top_up();
        if (!decode(dc[c.dc], &s) || s > 15) return false;
        if (s) {
            const auto r = static_cast<int32_t>(buf >> (64 - s));
            const int32_t diff = r < (1 << (s - 1)) ? r - (1 << s) + 1 : r;
            consume(s);
            // As libjpeg-turbo adds, wrapping rather than overflowing.
            dc_io[block_comp[b]] = static_cast<int32_t>(static_cast<uint32_t>(dc_io[block_comp[b]]) +
                                                        static_cast<uint32_t>(diff));
        }
        const Huffman &t = ac[c.ac];
        for (int k = 1; k < 64;) {
            top_up();
            const uint16_t f = t.skip[buf >> (64 - kLookBits)];
            if (f) {
                consume(f >> 8);
                k += f & 0xFF;
                continue;
            }
            int rs;
            if (!decode(t, &rs)) return false;
            const int r = rs >> 4, size = rs & 15;
            if (size) {
                k += r + 1;
                consume(size);
            } else {
                if (r != 15) break;
                k += 16;
            }
        }
    }
    *bit_io = bit;
    return true;
}

// Reads from s->begin until the first MCU that begins at or after s->end
// (the whole data for the last share). A guessed read that meets a bad code
// begins again at the next byte; the true one fails.
void JpegScan::ReadShare(Share *s, bool guessed) const {
    uint64_t bit = s->begin;
    int32_t dc_now[kMaxComponents] = {};
    while (bit < s->end && bit <= bits) {
        Snapshot snap{bit, {}};
        std::memcpy(snap.dc, dc_now, sizeof dc_now);
        s->at.push_back(snap);
        if (ReadMcu(&bit, dc_now)) {
            s->stopped_clean = true;
            continue;
        }
        if (!guessed) {
            s->failed = true;
            return;
        }
        // A read begun in the data's last byte, with no byte after it to
        // begin again at, is the one after the last MCU: what it reads is
        // the encoder's padding (ones) and the zeros added here, which need
        // not decode. Its start stays, as where the last MCU ended (Chain
        // checks that it did); a restart counted here would refuse the file.
        if ((snap.bit >> 3) + 1 >= bits >> 3) {
            s->stopped_clean = false;
            break;
        }
        s->at.pop_back();
        s->restarts.push_back(s->at.size());
        s->stopped_clean = false;
        bit = ((snap.bit >> 3) + 1) << 3;
    }
    s->stop.bit = bit;
    std::memcpy(s->stop.dc, dc_now, sizeof dc_now);
}

// Goes on reading from where share s stopped until an MCU begins where one
// of the next share's does: from there the two reads are one.
// Only `next.at` is read, which no other thread changes by then.
bool JpegScan::Meet(Share *s, const Share &next) const {
    // A read that stopped where it began again after a bad code has lost
    // its place.
    if (s->failed || !s->stopped_clean) return false;
    uint64_t bit = s->stop.bit;
    int32_t dc_now[kMaxComponents];
    std::memcpy(dc_now, s->stop.dc, sizeof dc_now);
    size_t q = 0;
    while (bit <= bits) {
        while (q < next.at.size() && next.at[q].bit < bit) ++q;
        if (q == next.at.size()) return false;
        if (next.at[q].bit == bit) {
            s->met = q;
            s->met_count = s->at.size() + s->tail.size();
            std::memcpy(s->met_dc, dc_now, sizeof dc_now);
            return true;
        }
        Snapshot snap{bit, {}};
        std::memcpy(snap.dc, dc_now, sizeof dc_now);
        s->tail.push_back(snap);
        if (!ReadMcu(&bit, dc_now)) return false;
    }
    return false;
}

// Numbers every share's MCUs from the first share's true start and finds
// each MCU row's bit and predictions.
bool JpegScan::Chain(std::vector<Share> &shares) {
    const int nc = static_cast<int>(comps.size());
    for (size_t j = 0; j + 1 < shares.size(); ++j) {
        Share &s = shares[j], &n = shares[j + 1];
        if (s.met_count < s.from) return false;
        n.from = s.met;
        n.base = s.base + static_cast<int64_t>(s.met_count - s.from);
        for (int c = 0; c < nc; ++c)
            n.dc_offset[c] = static_cast<int32_t>(static_cast<uint32_t>(s.met_dc[c]) + static_cast<uint32_t>(s.dc_offset[c]) -
                                                  static_cast<uint32_t>(n.at[s.met].dc[c]));
    }
    row_bit.assign(static_cast<size_t>(rows) + 1, 0);
    row_dc.assign(static_cast<size_t>(rows) + 1, {});
    for (size_t j = 0; j < shares.size(); ++j) {
        const Share &s = shares[j];
        const bool last = j + 1 == shares.size();
        // The snapshots of the true read: from where it was met to where
        // it met the next (the last share: to the end of the scan).
        const size_t end = last ? s.from + static_cast<size_t>(total - s.base) + 1 : s.met_count;
        if (end > s.at.size() + s.tail.size() || end < s.from) return false;
        auto snapshot = [&](size_t i) -> const Snapshot & { return i < s.at.size() ? s.at[i] : s.tail[i - s.at.size()]; };
        // A bad code inside the true read means a damaged scan.
        for (size_t r : s.restarts)
            if (r > s.from && r < end) return false;
        const int64_t first_row = (s.base + per_row - 1) / per_row;
        for (int64_t row = first_row; row <= rows; ++row) {
            const int64_t index = static_cast<int64_t>(s.from) + row * per_row - s.base;
            if (index >= static_cast<int64_t>(end)) break;
            const Snapshot &snap = snapshot(static_cast<size_t>(index));
            row_bit[static_cast<size_t>(row)] = snap.bit;
            for (int c = 0; c < nc; ++c)
                row_dc[static_cast<size_t>(row)][c] =
                    static_cast<int32_t>(static_cast<uint32_t>(snap.dc[c]) + static_cast<uint32_t>(s.dc_offset[c]));
        }
        if (last) {
            // The data ends in the byte where the last MCU does: a whole
            // byte more is what libjpeg warns of as extraneous.
            if ((snapshot(end - 1).bit + 7) / 8 * 8 != bits) return false;
        }
    }
    return true;
}

JpegBands::JpegBands() = default;
JpegBands::~JpegBands() = default;

namespace {

// Helpers of every crew at once, held within the library's thread count
// less the callers' own: callers on many threads share what is free, as
// the library's own calls do, instead of each starting a full crew.
std::atomic<int> helpers_in_use{0};

int TakeHelpers(int wanted) {
    const int most = std::max(0, static_cast<int>(PixvaneGetThreadCount()) - 1);
    int in_use = helpers_in_use.load();
    for (;;) {
        const int take = std::clamp(most - in_use, 0, std::max(wanted, 0));
        if (take == 0 || helpers_in_use.compare_exchange_weak(in_use, in_use + take)) return take;
    }
}

}  // namespace

Crew::Crew(int threads) {
    taken_ = TakeHelpers(threads - 1);
    try {
        helpers_.reserve(static_cast<size_t>(taken_));
        for (int i = 0; i < taken_; ++i) helpers_.emplace_back([this] { Help(); });
    } catch (const std::exception &) {
        // No thread (or no memory for one): fewer helpers.
    }
}

Crew::~Crew() {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        quit_ = true;
    }
    wake_.notify_all();
    for (std::thread &t : helpers_) t.join();
    helpers_in_use -= taken_;
}

void Crew::TakeTasks() {
    for (int i; (i = next_.fetch_add(1)) < count_;) fn_(task_, i);
}

void Crew::Help() {
    uint64_t seen = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            wake_.wait(hold, [&] { return quit_ || round_ != seen; });
            if (quit_) return;
            seen = round_;
        }
        TakeTasks();
        std::lock_guard<std::mutex> hold(mutex_);
        if (--busy_ == 0) done_.notify_one();
    }
}

void Crew::RunErased(int count, Erased fn, const void *task, Erased own_fn, const void *own) {
    {
        std::lock_guard<std::mutex> hold(mutex_);
        fn_ = fn;
        task_ = task;
        count_ = count;
        next_ = 0;
        busy_ = static_cast<int>(helpers_.size());
        ++round_;
    }
    wake_.notify_all();
    if (own_fn) own_fn(own, 0);
    TakeTasks();
    std::unique_lock<std::mutex> hold(mutex_);
    done_.wait(hold, [&] { return busy_ == 0; });
}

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
