// The internal accessors, and the validated view that whole-image loops use.
#include "core/dib.h"

#include <cstring>

// The lock is dropped before returning, so the caller owes no unlock; in the POSIX layer the
// address stays good until GlobalFree.
uint8_t *DIBBits(DIBHandle image) {
    if (!image) return nullptr;
    auto *p = static_cast<uint8_t *>(GlobalLock(image));
    GlobalUnlock(image);
    return p ? p + kHeaderBytes : nullptr;
}

// On success the lock is still held and the caller owes one GlobalUnlock; on null nothing was
// locked.
uint8_t *LockDIBBits(DIBHandle image) {
    if (!image) return nullptr;
    auto *p = static_cast<uint8_t *>(GlobalLock(image));
    return p ? p + kHeaderBytes : nullptr;
}

// Copies the two fields from the header at bytes 4 and 8, the height with its stored sign. On
// failure it returns 0 and leaves both outputs untouched.
int32_t GetDIBSize(DIBHandle image, int32_t *width, int32_t *height) {
    if (!image) return 0;
    auto *p = static_cast<const uint8_t *>(GlobalLock(image));
    if (!p) return 0;
    std::memcpy(width, p + 4, 4);
    std::memcpy(height, p + 8, 4);
    GlobalUnlock(image);
    return 1;
}

// Keeps only the low 16 bits of each side: a width of 70000 comes out as 4464.
int32_t GetDIBSize16(DIBHandle image, uint16_t *width, uint16_t *height) {
    int32_t w, h;
    if (!GetDIBSize(image, &w, &h)) return 0;
    *width = static_cast<uint16_t>(w);
    *height = static_cast<uint16_t>(h);
    return 1;
}

namespace {
// Pixel index x + y * width, formed wide so that no coordinate overflows.
uint8_t *PixelAt(DIBHandle image, int32_t x, int32_t y) {
    int32_t w = 0, h = 0;
    GetDIBSize(image, &w, &h);
    uint8_t *bits = LockDIBBits(image);
    if (!bits) return nullptr;
    // Rows follow one another without padding, in stored order: x = 3, y = 2 at width 10 gives
    // index 23, byte 92. Nothing here checks the range, so callers must pass coordinates inside
    // the image.
    const int64_t index = static_cast<int64_t>(x) + static_cast<int64_t>(y) * w;
    return bits + index * 4;
}
}  // namespace

// A result of 0 can mean a black pixel or a handle that did not lock.
uint32_t GetDIBPixel(DIBHandle image, int32_t x, int32_t y, uint8_t with_fourth) {
    const uint8_t *p = PixelAt(image, x, y);
    if (!p) return 0;
    uint32_t v;
    std::memcpy(&v, p, 4);
    return with_fourth ? v : (v & 0x00FFFFFFu);
}

void SetDIBPixel(int32_t x, int32_t y, uint32_t value, DIBHandle image, uint8_t with_fourth) {
    uint8_t *p = PixelAt(image, x, y);
    if (!p) return;
    // The fourth byte is then overwritten with 0, not preserved.
    if (!with_fourth) value &= 0x00FFFFFFu;
    std::memcpy(p, &value, 4);
}

// Red is the lowest byte: 0x00102030 gives red 0x30, green 0x20, blue 0x10.
void SplitColorRef(COLORREF colour, uint8_t *red, uint8_t *green, uint8_t *blue) {
    *red = static_cast<uint8_t>(colour & 0xFF);
    *green = static_cast<uint8_t>((colour >> 8) & 0xFF);
    *blue = static_cast<uint8_t>((colour >> 16) & 0xFF);
}

namespace px {

// `out` is written only on success.
bool OpenImage(DIBHandle handle, Image *out) {
    if (!IsValidDIBHandle(handle)) return false;
    Image img;
    img.handle = handle;
    GetDIBSize(handle, &img.width, &img.height);
    img.bits = DIBBits(handle);
    if (!img.bits) return false;
    *out = img;
    return true;
}

namespace {
bool MakeImage(int32_t width, int32_t height, bool zeroed, Image *out) {
    // Sizes are checked before anything is allocated.
    if (!SizeFits(width, height)) return false;
    DIBHandle h = AllocImageBlock(width, height, zeroed);
    if (!h) return false;
    Image img;
    img.handle = h;
    img.width = width;
    img.height = height;
    img.bits = DIBBits(h);
    *out = img;
    return true;
}
}  // namespace

bool NewImage(int32_t width, int32_t height, Image *out) { return MakeImage(width, height, true, out); }

// The block is requested unzeroed, so write every pixel before reading any.
bool NewImageToOverwrite(int32_t width, int32_t height, Image *out) {
    return MakeImage(width, height, false, out);
}

}  // namespace px
