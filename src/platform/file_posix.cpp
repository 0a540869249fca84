#include "core/file.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace px {
namespace {

std::atomic<unsigned> g_serial{0};

int OpenRetrying(const char *name, int flags, mode_t mode) {
    int fd;
    do {
        fd = ::open(name, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// A name in the folder of `name`, hidden, that no other writer uses.
std::string TemporaryBeside(const std::string &name) {
    const size_t slash = name.rfind('/');
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    return name.substr(0, base) + "." + name.substr(base) + "." + std::to_string(::getpid()) + "-" +
           std::to_string(g_serial.fetch_add(1)) + ".tmp";
}

}  // namespace

OutputFile::OutputFile(const char *name) {
    if (!name || !*name) return;
    try {
        name_ = name;
        struct stat st;
        const bool exists = ::stat(name, &st) == 0;
        if (exists && S_ISDIR(st.st_mode)) return;
        if (exists && !S_ISREG(st.st_mode)) {
            // A device or a pipe is written as it is: there is no file to
            // keep, and renaming over it would replace the node itself.
            const int fd = OpenRetrying(name, O_WRONLY | O_TRUNC, 0);
            handle_ = fd;
            open_ = direct_ = fd >= 0;
            return;
        }
        // A file we may not write stays as it is, as opening it would refuse.
        if (exists && ::access(name, W_OK) != 0) return;
        // Through a symbolic link the file it names is replaced, not the link.
        struct stat link;
        if (::lstat(name, &link) == 0 && S_ISLNK(link.st_mode)) {
            char *real = ::realpath(name, nullptr);
            if (!real) return;
            name_ = real;
            std::free(real);
        }
        for (int attempt = 0; attempt < 100 && handle_ < 0; ++attempt) {
            temporary_ = TemporaryBeside(name_);
            const int fd = OpenRetrying(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
            if (fd < 0 && errno != EEXIST) break;
            handle_ = fd;
        }
        if (handle_ < 0) {
            temporary_.clear();
            return;
        }
        // The replacement takes the old file's permissions; a new file gets
        // what the umask gives, as a plain create would.
        if (exists) (void)::fchmod(static_cast<int>(handle_), st.st_mode & 07777);
        open_ = true;
    } catch (...) {
        Discard();
    }
}

OutputFile::~OutputFile() { Discard(); }

size_t OutputFile::WriteSome(const void *data, size_t bytes) {
    if (bytes > SSIZE_MAX) bytes = SSIZE_MAX;
    for (;;) {
        const ssize_t n = ::write(static_cast<int>(handle_), data, bytes);
        if (n < 0 && errno == EINTR) continue;
        return n > 0 ? static_cast<size_t>(n) : 0;
    }
}

void OutputFile::Discard() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = -1;
    open_ = false;
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
    temporary_.clear();
}

int32_t OutputFile::Commit() {
    if (!open_) return 0;
    const int fd = static_cast<int>(handle_);
    handle_ = -1;
    open_ = false;
    // Some file systems report a full disk only when the file is closed.
    const bool closed = ::close(fd) == 0;
    if (direct_) return closed && !failed_ ? 1 : 0;
    if (!closed || failed_ || ::rename(temporary_.c_str(), name_.c_str()) != 0) {
        Discard();
        return 0;
    }
    temporary_.clear();
    return 1;
}

}  // namespace px
