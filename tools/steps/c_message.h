// A message handed to a C caller's buffer, for the C interfaces of the steps
// and of the file library alike.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace px::steps {

// The caller's buffer gets `text`, cut to fit and always ended; a null
// buffer or a size of 0 gets nothing.
inline void CopyMessage(const std::string &text, char *out, size_t size) {
    if (!out || size == 0) return;
    const size_t n = std::min(text.size(), size - 1);
    std::memcpy(out, text.data(), n);
    out[n] = '\0';
}

}  // namespace px::steps
