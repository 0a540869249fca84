// Internal view of the image store: the validated image every operation
// reaches pixels through, the owning result an operation builds, and the
// allocation layer that counts blocks and lets tests inject failures.
#pragma once

#include "pixvane.h"

#include <cstddef>
#include <cstdint>

// Layout of a DIB block: a 40-byte BITMAPINFOHEADER, the pixels, then the
// guard word directly behind the last pixel. The pixels start at byte 40
// whatever biSize holds; outside the library, PixvaneImagePixels says so.
inline constexpr int32_t kHeaderBytes = 40;
inline constexpr uint32_t kGuardWord = 0x55AA55AAu;
// What a block holds besides its pixels: header and guard word.
inline constexpr int32_t kFrameBytes = kHeaderBytes + 4;
// The resolution written into every header the library makes: about 200 dpi.
inline constexpr int32_t kPixelsPerMetre = 7874;
// All size arithmetic of the data model is signed 32-bit: the block,
// w * h * 4 + kFrameBytes, must stay at or below this.
inline constexpr int64_t kMaxBlockBytes = PIXVANE_MAX_BLOCK_BYTES;
static_assert(PIXVANE_MAX_PIXELS == (kMaxBlockBytes - kFrameBytes) / 4, "the public pixel limit is the block's");

namespace px {

// True when width x height fits the data model (both > 0, block <= 2^31 - 1).
bool SizeFits(int64_t width, int64_t height);

// COLORREF 0x00BBGGRR as a pixel word 0x00RRGGBB (bits 24-31 dropped).
inline uint32_t PixelWord(COLORREF colour) {
    return ((colour & 0xFFu) << 16) | (colour & 0xFF00u) | ((colour >> 16) & 0xFFu);
}

// A validated image: pixel address taken once, full 32-bit sizes.
struct Image {
    DIBHandle handle = nullptr;
    uint8_t *bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;

    size_t stride() const { return static_cast<size_t>(width) * 4; }
    // The sizes as the 16-bit size query has always reported them: modulo
    // 65,536. Some operations still choose between paths on them.
    uint16_t width16() const { return static_cast<uint16_t>(width); }
    uint16_t height16() const { return static_cast<uint16_t>(height); }
    size_t pixels() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
    // The block's first byte: its header.
    uint8_t *block() const { return bits - kHeaderBytes; }
    uint8_t *row(int32_t y) const { return bits + static_cast<size_t>(y) * stride(); }
    uint32_t *row32(int32_t y) const { return reinterpret_cast<uint32_t *>(row(y)); }
};

// An image the library is making: its block is freed when the object goes
// out of scope, so every early return of an operation gives back what it had
// made. release() hands the block to the caller. (Returning `handle` instead
// would hand out a block this object is about to free.)
struct Result : Image {
    Result() = default;
    ~Result() { reset(); }
    Result(Result &&o) noexcept : Image(o) { o.handle = nullptr; }
    Result &operator=(Result &&o) noexcept;
    Result(const Result &) = delete;
    Result &operator=(const Result &) = delete;

    explicit operator bool() const { return handle != nullptr; }
    DIBHandle release();
    void reset();
};

// Validates `handle` (IsValidDIBHandle) and fills `out`; false when invalid.
bool OpenImage(DIBHandle handle, Image *out);

// Takes over `handle`, a new image that another operation returned (or
// null), and opens it; false, with the block already freed, when it is null
// or not a valid image.
bool AdoptImage(DIBHandle handle, Result *out);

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

// Owning scratch array; empty (null) when the allocation failed, or when
// `count` elements would not fit in memory's address range at all.
template <class T>
class Scratch {
public:
    explicit Scratch(size_t count)
        : p_(count > SIZE_MAX / sizeof(T) ? nullptr : static_cast<T *>(AllocScratch(count * sizeof(T)))) {}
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
// 1 over the calling thread's calls, the pool's workers on them included)
// fail; 0 turns failures off.
void FailAllocation(int nth);
// Allocations attempted since the counter was reset, counted as above.
int AllocationCount();
void ResetAllocationCount();
// Fills every block asked for unzeroed with `fill` (0..255) from now on, all
// threads, so that a result that leaves a byte unwritten shows it; -1 hands
// such blocks out as the platform gives them again.
void FillUnzeroedBlocks(int fill);
// Blocks allocated through AllocBlock and not yet released, all threads.
long LiveBlocks();
// Scratch arrays not yet released, all threads.
long LiveScratch();
// The most scratch bytes live at once, all threads, since the last reset
// (which starts from the bytes live then).
size_t ScratchBytesPeak();
void ResetScratchBytesPeak();
}  // namespace testing

}  // namespace px
