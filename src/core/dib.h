// Internal view of the image store: the accessors every operation uses, and
// the allocation layer that counts blocks and lets tests inject failures.
#pragma once

#include "pixvane.h"

#include <cstddef>
#include <cstdint>

// Layout of a DIB block.
inline constexpr int32_t kHeaderBytes = 40;
inline constexpr uint32_t kGuardWord = 0x55AA55AAu;
// All size arithmetic of the data model is signed 32-bit: w * h * 4 + 44
// must stay at or below this.
inline constexpr int64_t kMaxBlockBytes = 0x7FFFFFFF;

// Accessors. None validates the block; callers that need a valid block call
// IsValidDIBHandle first. Addresses stay usable after the lock is released:
// blocks never move.
uint8_t *DIBBits(DIBHandle image);
uint8_t *LockDIBBits(DIBHandle image);
int32_t GetDIBSize(DIBHandle image, int32_t *width, int32_t *height);
int32_t GetDIBSize16(DIBHandle image, uint16_t *width, uint16_t *height);
uint32_t GetDIBPixel(DIBHandle image, int32_t x, int32_t y, uint8_t with_fourth);
void SetDIBPixel(int32_t x, int32_t y, uint32_t value, DIBHandle image, uint8_t with_fourth);

// COLORREF 0x00BBGGRR into its three bytes.
void SplitColorRef(COLORREF colour, uint8_t *red, uint8_t *green, uint8_t *blue);

namespace px {

// True when width x height fits the data model (both > 0, block <= 2^31 - 1).
bool SizeFits(int64_t width, int64_t height);

// A validated image: pixel address taken once, full 32-bit sizes.
struct Image {
    DIBHandle handle = nullptr;
    uint8_t *bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;

    size_t stride() const { return static_cast<size_t>(width) * 4; }
    size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    uint8_t *row(int32_t y) const { return bits + static_cast<size_t>(y) * stride(); }
    uint32_t *row32(int32_t y) const { return reinterpret_cast<uint32_t *>(row(y)); }
};

// Validates `handle` (IsValidDIBHandle) and fills `out`; false when invalid.
bool OpenImage(DIBHandle handle, Image *out);

// A new zeroed image of width x height (AllocDIBHandle), or false when the
// size is outside the data model or memory cannot be had.
bool NewImage(int32_t width, int32_t height, Image *out);

// The same for a result whose every pixel the caller writes before it
// returns: its pixel bytes start undefined (header and guard word are set),
// so a recently released block can serve without being zeroed again.
bool NewImageToOverwrite(int32_t width, int32_t height, Image *out);

// AllocDIBHandle, with the pixels zeroed or left for the caller to write.
DIBHandle AllocImageBlock(int32_t width, int32_t height, bool zeroed);

// Global blocks made by the library go through here, so that tests can count
// them and make any one of them fail.
HGLOBAL AllocBlock(size_t bytes, bool zeroed = true);
HGLOBAL FreeBlock(HGLOBAL block);

// Ordinary heap scratch, subject to the same failure injection.
void *AllocScratch(size_t bytes);
void FreeScratch(void *p);

// Owning scratch array; empty (null) when the allocation failed.
template <class T>
class Scratch {
public:
    explicit Scratch(size_t count) : p_(static_cast<T *>(AllocScratch(count * sizeof(T) + 1))) {}
    ~Scratch() { FreeScratch(p_); }
    Scratch(const Scratch &) = delete;
    Scratch &operator=(const Scratch &) = delete;
    explicit operator bool() const { return p_ != nullptr; }
    T *get() const { return p_; }
    T &operator[](size_t i) const { return p_[i]; }

private:
    T *p_;
};

namespace testing {
// Makes the n-th allocation from now (global block or scratch, counted from
// 1 in the calling thread) fail; 0 turns failures off.
void FailAllocation(int nth);
// Allocations attempted in the calling thread since the counter was reset.
int AllocationCount();
void ResetAllocationCount();
// Blocks allocated through AllocBlock and not yet released, all threads.
long LiveBlocks();
// Scratch arrays not yet released, all threads.
long LiveScratch();
}  // namespace testing

}  // namespace px
