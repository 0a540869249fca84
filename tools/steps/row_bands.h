// Work over a picture's rows shared among a few threads of the caller's.
// The library's pool is its own, out of reach above it, so a large picture's
// rows are split among threads started for the call: at most the library's
// thread setting (1 keeps every call on its caller's thread), at most
// kMostRowThreads, for whom memory rather than arithmetic is the limit, and
// each with at least kLeastBytesPerRowThread of pixels, which pays for
// starting it.
#pragma once

#include "pixvane.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <thread>
#include <vector>

namespace px::steps {

inline constexpr int64_t kMostRowThreads = 8;
inline constexpr int64_t kLeastBytesPerRowThread = int64_t{2} << 20;

// Runs band(begin, end) over rows 0..rows - 1 in disjoint bands, the first
// on the calling thread. A thread that cannot be started leaves its bands
// to the caller: the work is the same whoever does it.
template <class Band>
void ForRowBands(int32_t rows, size_t bytes_per_row, const Band &band) {
    const int64_t bytes = static_cast<int64_t>(bytes_per_row) * rows;
    const int64_t n = std::max<int64_t>(
        1, std::min<int64_t>({PixvaneGetThreadCount(), kMostRowThreads, bytes / kLeastBytesPerRowThread, rows}));
    auto begin = [&](int64_t i) { return static_cast<int32_t>(rows * i / n); };
    std::vector<std::thread> helpers;
    int64_t started = 1;
    try {
        helpers.reserve(static_cast<size_t>(n - 1));
        for (; started < n; ++started) helpers.emplace_back(band, begin(started), begin(started + 1));
    } catch (const std::exception &) {
        // No thread (or no memory for one): the rest runs here.
    }
    band(0, begin(1));
    if (started < n) band(begin(started), rows);
    for (std::thread &t : helpers) t.join();
}

}  // namespace px::steps
