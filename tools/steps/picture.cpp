#include "picture.h"

#include <cstdint>
#include <cstring>

Picture &Picture::operator=(Picture &&other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        bits_ = other.bits_;
        width_ = other.width_;
        height_ = other.height_;
        flags_ = other.flags_;
        other.flags_ = {};
        other.handle_ = nullptr;
        other.bits_ = nullptr;
        other.width_ = other.height_ = 0;
    }
    return *this;
}

void Picture::reset(DIBHandle handle) {
    if (handle_) FreeDIBHandle(handle_);
    handle_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
    flags_ = {};
    if (!handle) return;
    int32_t width = 0, height = 0;
    auto *bits = static_cast<uint8_t *>(PixvaneImagePixels(handle, &width, &height));
    if (!bits) {
        FreeDIBHandle(handle);
        return;
    }
    handle_ = handle;
    bits_ = bits;
    width_ = width;
    height_ = height;
}

DIBHandle Picture::release() {
    DIBHandle handle = handle_;
    handle_ = nullptr;
    reset();
    return handle;
}

Picture Picture::Copy() const {
    Picture copy = New(width_, height_);
    if (!copy) return copy;
    std::memcpy(copy.bits(), bits_, stride() * static_cast<size_t>(height_));
    copy.flags_ = flags_;
    return copy;
}

bool Picture::HasTransparency() const {
    if (flags_.opaque) return false;
    const size_t n = static_cast<size_t>(pixels());
    for (size_t i = 0; i < n; ++i)
        if (bits_[i * 4 + 3] != 0) return true;
    return false;
}

bool Picture::IsGrey() const {
    if (flags_.grey != Greyness::Unknown) return flags_.grey == Greyness::Grey;
    const size_t n = static_cast<size_t>(pixels());
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = bits_ + i * 4;
        if (p[0] != p[1] || p[1] != p[2]) return false;
    }
    return true;
}

int64_t PixelCount(int64_t width, int64_t height) {
    if (width < 0 || height < 0) return -1;
    if (width != 0 && height > INT64_MAX / width) return INT64_MAX;
    return width * height;
}

std::string PixelCapMessage(int64_t width, int64_t height, int64_t setting) {
    const int64_t limit = EffectivePixelCap(setting);
    return std::to_string(width) + " x " + std::to_string(height) + " pixels is more than the " +
           std::to_string(limit) + " a picture may have" +
           (limit == kLibraryMaxPixels ? " (the library's 2 GB limit)"
                                       : " (--max-pixels N, or pixvane.set_max_pixels in Python, raises it)");
}

bool SizeFitsLibrary(int64_t width, int64_t height, int64_t limit) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
    return width * height <= EffectivePixelCap(limit);
}

void CarryTransparency(const Picture &from, Picture &to) {
    if (from.width() != to.width() || from.height() != to.height()) return;
    const size_t n = static_cast<size_t>(from.pixels());
    const uint8_t *s = from.bits();
    uint8_t *d = to.bits();
    for (size_t i = 0; i < n; ++i) d[i * 4 + 3] = s[i * 4 + 3];
    PictureFlags flags = to.flags();
    flags.opaque = from.flags().opaque;
    to.set_flags(flags);
}
