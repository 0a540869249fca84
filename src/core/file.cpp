// The part of the file layer both platforms share.
#include "core/file.h"

namespace px {
namespace {
thread_local int64_t t_bytes_left = -1;  // negative: no limit
}  // namespace

namespace testing {
void FailFileWritesAfter(int64_t bytes) { t_bytes_left = bytes < 0 ? -1 : bytes; }
}  // namespace testing

bool OutputFile::Write(const void *data, size_t bytes) {
    if (!open_ || failed_) return false;
    auto *p = static_cast<const char *>(data);
    while (bytes > 0) {
        size_t chunk = bytes;
        if (t_bytes_left >= 0 && chunk > static_cast<uint64_t>(t_bytes_left)) chunk = static_cast<size_t>(t_bytes_left);
        const size_t n = chunk ? WriteSome(p, chunk) : 0;
        if (n == 0) {
            failed_ = true;
            return false;
        }
        if (t_bytes_left >= 0) t_bytes_left -= static_cast<int64_t>(n);
        p += n;
        bytes -= n;
    }
    return true;
}

}  // namespace px
