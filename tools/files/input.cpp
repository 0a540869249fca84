/*
 * Serves bytes from a descriptor or a memory block through one interface, by one of two paths.
 * Seekable sources go through ReadAtInto with the position kept in position_, so the descriptor's
 * own offset stays put; streams go through ReadStream, and what Peek took from them waits in head_
 * until Read hands it out. Open, UseFd or UseMemory has to come first. A read error shows as a
 * short count with errno_ set, and later reads do not clear it.
 */
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace px::files {

Input::~Input() {
    if (own_fd_ && fd_ >= 0) close(fd_);
}

bool Input::Open(const std::string &path, std::string *error) {
    if (path == "-") {
        UseFd(0);
        return true;
    }
    // Opened once: a FIFO's writer sees one reader, and the sniffed bytes
    // stay for the decoder.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot open: ") + std::strerror(errno);
        return false;
    }
    UseFd(fd);
    // Set after UseFd, which clears it; from here the destructor closes the descriptor, also on
    // the folder return below.
    own_fd_ = true;
    struct stat s;
    // Opening a folder read-only succeeds, so it has to be caught here.
    if (fstat(fd, &s) == 0 && S_ISDIR(s.st_mode)) {
        *error = "is a folder";
        return false;
    }
    return true;
}

void Input::UseFd(int fd) {
    fd_ = fd;
    own_fd_ = false;
    struct stat s;
    if (fstat(fd, &s) == 0 && S_ISREG(s.st_mode)) {
        regular_ = true;
        size_ = s.st_size;
        // The caller may have read part of the file already, so reading starts at the descriptor's
        // offset, not at 0.
        const off_t at = lseek(fd, 0, SEEK_CUR);
        position_ = at > 0 ? static_cast<uint64_t>(at) : 0;
    }
}

void Input::UseMemory(const uint8_t *bytes, size_t size) {
    static const uint8_t kNothing = 0;
    // A non-null memory_ is what marks an input as memory, so an empty block given as null still
    // needs an address.
    memory_ = bytes ? bytes : &kNothing;
    size_ = static_cast<int64_t>(size);
    position_ = 0;
}

namespace {

// Calls `call(at, want, done)` until n bytes are in, the end is reached or
// an error other than an interruption stops it (its errno goes to *error).
template <class Call>
size_t ReadFully(void *buffer, size_t n, int *error, Call call) {
    size_t done = 0;
    auto *b = static_cast<uint8_t *>(buffer);
    // One call may give less than asked: for n = 100 and a pipe that gives 60, the next call wants
    // 40 with done = 60.
    while (done < n) {
        const ssize_t r = call(b + done, n - done, done);
        if (r < 0) {
            if (errno == EINTR) continue;
            *error = errno;
            break;
        }
        if (r == 0) break;
        done += static_cast<size_t>(r);
    }
    return done;
}

}  // namespace

std::string Input::ReadError() const { return std::string("cannot read: ") + std::strerror(errno_); }

size_t Input::ReadAtInto(uint64_t offset, void *buffer, size_t n, int *error) const {
    if (memory_) {
        // Checked first so that the subtraction below cannot wrap; with size 10, offset 8 and n =
        // 5, 2 bytes are copied.
        if (offset >= static_cast<uint64_t>(size_)) return 0;
        const size_t k = static_cast<size_t>(std::min<uint64_t>(n, static_cast<uint64_t>(size_) - offset));
        std::memcpy(buffer, memory_ + offset, k);
        return k;
    }
    if (!regular_) return 0;
    return ReadFully(buffer, n, error, [&](uint8_t *at, size_t want, size_t done) {
        // pread leaves the descriptor's offset alone, so `done` is added here and threads can
        // share the descriptor.
        return pread(fd_, at, want, static_cast<off_t>(offset + done));
    });
}

size_t Input::ReadAt(uint64_t offset, void *buffer, size_t n) { return ReadAtInto(offset, buffer, n, &errno_); }

size_t Input::ReadAtQuietly(uint64_t offset, void *buffer, size_t n) const {
    // A local, so that threads do not write errno_ together.
    int ignored = 0;
    return ReadAtInto(offset, buffer, n, &ignored);
}

size_t Input::ReadStream(void *buffer, size_t n) {
    return ReadFully(buffer, n, &errno_, [&](uint8_t *at, size_t want, size_t) { return read(fd_, at, want); });
}

size_t Input::Read(void *buffer, size_t n) {
    if (seekable()) {
        const size_t k = ReadAt(position_, buffer, n);
        position_ += k;
        return k;
    }
    auto *b = static_cast<uint8_t *>(buffer);
    size_t done = 0;
    // With 16 bytes peeked, a Read of 100 copies those 16 and asks the descriptor for 84.
    if (head_used_ < head_.size()) {
        done = std::min(n, head_.size() - head_used_);
        std::memcpy(b, head_.data() + head_used_, done);
        head_used_ += done;
    }
    if (done < n && fd_ >= 0) done += ReadStream(b + done, n - done);
    position_ += done;
    return done;
}

size_t Input::Peek(uint8_t *buffer, size_t n) {
    if (seekable()) return ReadAt(position_, buffer, n);
    if (head_.size() < n) {
        const size_t had = head_.size();
        head_.resize(n);
        // Cut to what arrived: 8 held, 16 wanted and 3 read leaves 11, with no zero padding passed
        // off as input.
        head_.resize(had + ReadStream(head_.data() + had, n - had));
    }
    const size_t k = std::min(n, head_.size());
    std::memcpy(buffer, head_.data(), k);
    return k;
}

bool Input::Skip(uint64_t n) {
    if (seekable()) {
        if (position_ + n > static_cast<uint64_t>(size_)) {
            position_ = static_cast<uint64_t>(size_);
            return false;
        }
        position_ += n;
        return true;
    }
    uint8_t chunk[4096];
    while (n > 0) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(n, sizeof chunk));
        if (Read(chunk, want) != want) return false;
        n -= want;
    }
    return true;
}

bool Input::Seek(uint64_t offset) {
    if (!seekable() || offset > static_cast<uint64_t>(size_)) return false;
    position_ = offset;
    return true;
}

bool Input::ReadRest(std::vector<uint8_t> *out, uint64_t limit, std::string *error) {
    out->clear();
    if (seekable()) {
        const uint64_t left = position_ < static_cast<uint64_t>(size_) ? static_cast<uint64_t>(size_) - position_ : 0;
        if (left > limit) {
            *error = "file too large (" + std::to_string(left) + " bytes, at most " + std::to_string(limit) + " read)";
            return false;
        }
        out->resize(static_cast<size_t>(left));
        const size_t got = Read(out->data(), out->size());
        // Shorter than `left` if the file shrank after its size was taken.
        out->resize(got);
        if (failed()) {
            *error = ReadError();
            return false;
        }
        return true;
    }
    uint8_t chunk[65536];
    for (;;) {
        const size_t got = Read(chunk, sizeof chunk);
        if (out->size() + got > limit) {
            *error = "input too large (more than " + std::to_string(limit) + " bytes)";
            return false;
        }
        out->insert(out->end(), chunk, chunk + got);
        // Read fills the chunk unless the input ended or failed, and failed() below tells which.
        if (got < sizeof chunk) break;
    }
    if (failed()) {
        *error = ReadError();
        return false;
    }
    return true;
}
}  // namespace px::files
