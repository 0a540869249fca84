#include "core/file.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace px {

OutputFile::OutputFile(const char *name) {
    if (!name) return;
    int fd;
    do {
        fd = ::open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    handle_ = fd;
    open_ = fd >= 0;
}

OutputFile::~OutputFile() { Close(); }

bool OutputFile::Write(const void *data, size_t bytes) {
    if (!open_) return false;
    auto *p = static_cast<const char *>(data);
    while (bytes > 0) {
        const ssize_t n = ::write(static_cast<int>(handle_), p, bytes);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        bytes -= static_cast<size_t>(n);
    }
    return true;
}

int32_t OutputFile::Close() {
    if (!open_) return 0;
    open_ = false;
    return ::close(static_cast<int>(handle_)) == 0 ? 1 : 0;
}

}  // namespace px
