// One input, opened once and shared by the format sniff and the decoder.
// Regular files (and memory) allow positioned reads; FIFOs, pipes and
// terminals are read once, front to back, the sniffed bytes kept for the
// decoder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace px::files {

class Input {
public:
    Input() = default;
    ~Input();
    Input(const Input &) = delete;
    Input &operator=(const Input &) = delete;

    // A path, or "-" for standard input. False with a reason.
    bool Open(const std::string &path, std::string *error);
    // An fd the caller keeps (not closed here).
    void UseFd(int fd);
    void UseMemory(const uint8_t *bytes, size_t size);

    // Up to `n` bytes from the current position; fewer only at the end or on
    // a read error (failed() tells).
    size_t Read(void *buffer, size_t n);
    // The first bytes, without moving the position (only before any Read).
    size_t Peek(uint8_t *buffer, size_t n);
    bool Skip(uint64_t n);
    // To `offset`, for seekable inputs only.
    bool Seek(uint64_t offset);

    bool seekable() const { return memory_ != nullptr || regular_; }
    // Total length when seekable, else -1.
    int64_t size() const { return size_; }
    uint64_t position() const { return position_; }
    // For an input in memory, its bytes from `offset` (their count in
    // *available); null for any other input.
    const uint8_t *MemoryFrom(uint64_t offset, size_t *available) const {
        if (!memory_) return nullptr;
        const auto size = static_cast<uint64_t>(size_);
        if (offset > size) offset = size;
        *available = static_cast<size_t>(size - offset);
        return memory_ + offset;
    }
    // Positioned read, for seekable inputs only.
    size_t ReadAt(uint64_t offset, void *buffer, size_t n);
    // The same, recording no error: for several threads reading parts of one
    // input at once (a short count is the only sign of trouble).
    size_t ReadAtQuietly(uint64_t offset, void *buffer, size_t n) const;

    // Everything from the current position, but no more than `limit` bytes:
    // false with "too large" when there is more, or with the read error.
    bool ReadRest(std::vector<uint8_t> *out, uint64_t limit, std::string *error);

    bool failed() const { return errno_ != 0; }
    int error_number() const { return errno_; }
    std::string ReadError() const;

private:
    size_t ReadStream(void *buffer, size_t n);
    // A positioned read whose error, if any, goes to *error.
    size_t ReadAtInto(uint64_t offset, void *buffer, size_t n, int *error) const;

    int fd_ = -1;
    bool own_fd_ = false;
    bool regular_ = false;
    const uint8_t *memory_ = nullptr;
    int64_t size_ = -1;
    uint64_t position_ = 0;
    int errno_ = 0;
    std::vector<uint8_t> head_;  // a stream's peeked bytes, given out first
    size_t head_used_ = 0;
};
}  // namespace px::files
