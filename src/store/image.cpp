// The validated view that whole-image loops use, the owning result, and
// the pixels' address as code outside the library asks for it.
#include "core/dib.h"

#include <cstring>
#include <utility>

namespace px {

namespace {

// The view of a block whose header has been checked, or is the library's own.
Image View(DIBHandle handle) {
    Image img;
    auto *block = static_cast<uint8_t *>(GlobalLock(handle));
    if (!block) return img;
    // Blocks never move: the address stays usable after the unlock.
    GlobalUnlock(handle);
    img.handle = handle;
    img.bits = block + kHeaderBytes;
    std::memcpy(&img.width, block + 4, 4);
    std::memcpy(&img.height, block + 8, 4);
    return img;
}

bool MakeImage(int32_t width, int32_t height, bool zeroed, Image *out) {
    if (!SizeFits(width, height)) return false;
    DIBHandle h = AllocImageBlock(width, height, zeroed);
    if (!h) return false;
    *out = View(h);
    return true;
}

}  // namespace

bool OpenImage(DIBHandle handle, Image *out) {
    if (!IsValidDIBHandle(handle)) return false;
    const Image img = View(handle);
    if (!img.bits) return false;
    *out = img;
    return true;
}

bool AdoptImage(DIBHandle handle, Result *out) {
    Result taken;
    taken.handle = handle;
    if (!OpenImage(handle, &taken)) return false;
    *out = std::move(taken);
    return true;
}

bool NewImage(int32_t width, int32_t height, Image *out) { return MakeImage(width, height, true, out); }

bool NewImageToOverwrite(int32_t width, int32_t height, Image *out) {
    return MakeImage(width, height, false, out);
}

Result &Result::operator=(Result &&o) noexcept {
    if (this != &o) {
        reset();
        static_cast<Image &>(*this) = o;
        o.handle = nullptr;
    }
    return *this;
}

DIBHandle Result::release() {
    DIBHandle h = handle;
    static_cast<Image &>(*this) = Image{};
    return h;
}

void Result::reset() {
    if (handle) FreeBlock(handle);
    static_cast<Image &>(*this) = Image{};
}

}  // namespace px

extern "C" void *PIXVANE_API PixvaneImagePixels(DIBHandle image, int32_t *width, int32_t *height) {
    px::Image img;
    if (!px::OpenImage(image, &img)) return nullptr;
    if (width) *width = img.width;
    if (height) *height = img.height;
    return img.bits;
}
