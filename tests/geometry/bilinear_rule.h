// The bilinear scaling rule written plainly, for the tests of both workers.
#pragma once

#include "support/test_support.h"

#include <cstdint>
#include <vector>

namespace geotest {

// The scaling rule written plainly, one result byte at a time: the two
// input neighbours and their weights along each axis from running
// positions, then the four-term sum divided by 65536 and truncated.
struct Tap {
    int32_t lo, hi;
    int32_t weight;  // of lo; hi gets 256 - weight
};

inline std::vector<Tap> Taps(int32_t n1, int32_t n2, bool rows) {
    std::vector<Tap> taps;
    const double step = static_cast<double>(n1) / n2;
    double pos = step * 0.5 - 0.5;
    for (int32_t i = 0; i < n2; ++i) {
        const double at = pos < 0 ? 0.0 : pos;
        pos += step;
        const int32_t k = static_cast<int32_t>(at);
        int32_t lo = k, hi;
        int32_t weight = static_cast<int32_t>(((k + 1.0) - at) * 256.0 + 0.5);
        if (rows) {
            hi = k + 1;
            if (lo >= n1) lo = n1 - 1;
            if (hi >= n1) hi = n1 - 1;
            if (lo == hi) weight = 256;
        } else {
            if (lo >= n1) lo = n1 - 1;
            hi = lo + 1 < n1 ? lo + 1 : lo;
        }
        taps.push_back({lo, hi, weight});
    }
    return taps;
}

// The whole image by the rule; from_last numbers rows from the last stored
// row, in the input and in the result.
inline std::vector<uint32_t> BilinearRule(const pxtest::Dib &in, int32_t w2, int32_t h2, bool from_last) {
    const int32_t w1 = in.width(), h1 = in.height();
    const auto cols = Taps(w1, w2, false), rows = Taps(h1, h2, true);
    const auto src = in.pixels();
    std::vector<uint32_t> out(static_cast<size_t>(w2) * h2);
    for (int32_t r = 0; r < h2; ++r) {
        const Tap &t = rows[r];
        const int32_t y0 = from_last ? h1 - 1 - t.lo : t.lo, y1 = from_last ? h1 - 1 - t.hi : t.hi;
        const int32_t ys = from_last ? h2 - 1 - r : r;
        for (int32_t i = 0; i < w2; ++i) {
            const Tap &c = cols[i];
            uint32_t word = 0;
            for (int q = 0; q < 4; ++q) {
                auto b = [&](int32_t x, int32_t y) {
                    return static_cast<int64_t>((src[static_cast<size_t>(y) * w1 + x] >> (8 * q)) & 0xFF);
                };
                const int64_t sum = b(c.lo, y0) * c.weight * t.weight + b(c.hi, y0) * (256 - c.weight) * t.weight +
                                    b(c.lo, y1) * c.weight * (256 - t.weight) +
                                    b(c.hi, y1) * (256 - c.weight) * (256 - t.weight);
                word |= static_cast<uint32_t>(sum >> 16) << (8 * q);
            }
            out[static_cast<size_t>(ys) * w2 + i] = word;
        }
    }
    return out;
}

}  // namespace geotest
