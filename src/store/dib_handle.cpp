// AllocDIBHandle, IsValidDIBHandle, FreeDIBHandle.
#include "core/dib.h"

#include <cstdlib>
#include <cstring>

namespace {

void Put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }
void Put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, 2); }
int32_t Get32(const uint8_t *p) {
    int32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
uint16_t Get16(const uint8_t *p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

}  // namespace

namespace px {

bool SizeFits(int64_t width, int64_t height) {
    if (width <= 0 || height <= 0) return false;
    // Divided first, so that no product of untrusted sizes can overflow.
    return height <= (kMaxBlockBytes - kFrameBytes) / 4 / width;
}

DIBHandle AllocImageBlock(int32_t width, int32_t height, bool zeroed) {
    // A zero width or height is inside the data model (a block of header and
    // guard word alone, which fails validation); negative sizes and blocks past 2^31 - 1 are not.
    if (width < 0 || height < 0) return nullptr;
    if (width > 0 && height > 0 && !px::SizeFits(width, height)) return nullptr;
    const int64_t pixel_bytes = static_cast<int64_t>(width) * height * 4;
    const size_t size = static_cast<size_t>(pixel_bytes) + kFrameBytes;

    HGLOBAL block = px::AllocBlock(size, zeroed);
    if (!block) return nullptr;
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    if (!p) {
        px::FreeBlock(block);
        return nullptr;
    }
    Put32(p + 0, kHeaderBytes);
    Put32(p + 4, static_cast<uint32_t>(width));
    Put32(p + 8, static_cast<uint32_t>(height));
    Put16(p + 12, 1);
    Put16(p + 14, 32);
    Put32(p + 16, 0);
    Put32(p + 20, static_cast<uint32_t>(pixel_bytes));
    Put32(p + 24, kPixelsPerMetre);
    Put32(p + 28, kPixelsPerMetre);
    Put32(p + 32, 0);
    Put32(p + 36, 0);
    Put32(p + size - 4, kGuardWord);
    GlobalUnlock(block);
    return block;
}

}  // namespace px

extern "C" DIBHandle PIXVANE_API AllocDIBHandle(int32_t width, int32_t height) {
    return px::AllocImageBlock(width, height, true);
}

extern "C" int32_t PIXVANE_API IsValidDIBHandle(DIBHandle image) {
    if (!image) return 0;
    // Beyond the header checks, the block's real size bounds every read: a
    // block shorter than its header claims is refused before it is read past.
    const size_t block_size = GlobalSize(image);
    auto *p = static_cast<const uint8_t *>(GlobalLock(image));
    if (!p) return 0;
    int32_t ok = 0;
    if (block_size >= static_cast<size_t>(kHeaderBytes) && Get32(p + 16) == 0 &&
        Get16(p + 14) == 32) {
        const int64_t w = Get32(p + 4);
        const int64_t h = Get32(p + 8);
        const int64_t size_image = Get32(p + 20);
        if (px::SizeFits(w, h) && std::llabs(size_image) == w * h * 4) {
            const size_t guard_at = static_cast<size_t>(kHeaderBytes + w * h * 4);
            if (guard_at + 4 <= block_size && static_cast<uint32_t>(Get32(p + guard_at)) == kGuardWord)
                ok = 1;
        }
    }
    GlobalUnlock(image);
    return ok;
}

extern "C" DIBHandle PIXVANE_API FreeDIBHandle(DIBHandle image) {
    if (!image) return nullptr;
    (void)IsValidDIBHandle(image);
    GlobalUnlock(image);
    return px::FreeBlock(image);
}
