#include "jpeg_scan.h"

#include <algorithm>
#include <atomic>
#include <new>
#include <numeric>

namespace px::files {

using namespace scan;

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
        // More MCUs than the frame holds: data that goes on past its last
        // (an MCU can take two bits), read no further.
        if (s->at.size() > MostSnapshots()) {
            s->failed = true;
            return;
        }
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
        if (s->at.size() + s->tail.size() > MostSnapshots()) return false;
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
        // A share met past the scan's last MCU is a damaged scan too (its
        // end would come before its start).
        if (s.base > total) return false;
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

}  // namespace px::files
