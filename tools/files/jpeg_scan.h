// Reading a baseline JPEG's one Huffman-coded scan as libjpeg-turbo reads
// it, without decoding a pixel: its headers, each MCU's bits and DC
// predictions, the places of its restart markers, and the reads from
// guessed places that jpeg_bands.h describes. Only jpeg_bands.cpp uses it.
#pragma once

#include "crew.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace px::files {

namespace scan {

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

}  // namespace scan

struct JpegScan {
    using Component = scan::Component;
    using Huffman = scan::Huffman;
    using Share = scan::Share;
    static constexpr int kMaxComponents = scan::kMaxComponents;
    static constexpr int kMaxBlocksInMcu = scan::kMaxBlocksInMcu;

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
    // What one share's reads may hold: every MCU of the frame and the place
    // after, and a guessed read's MCUs before it falls into step.
    size_t MostSnapshots() const { return static_cast<size_t>(total) + 1 + 4096; }
    bool Meet(Share *s, const Share &next) const;
    bool Chain(std::vector<Share> &shares);
};

}  // namespace px::files
