// Helpers of the GDI tests. They call GDI by its Windows names only, so the
// same tests run against the library's own GDI subset and, in the Windows
// builds, against the platform's (Wine's, in CI).
#pragma once

#include "support/test_support.h"

#if !defined(_WIN32)
#include "platform/gdi_objects.h"
#endif

#include <cstring>
#include <vector>

namespace gditest {

// Owns a bitmap and deletes it.
class Bitmap {
public:
    Bitmap() = default;
    explicit Bitmap(HBITMAP b) : b_(b) {}
    ~Bitmap() {
        if (b_) DeleteObject(b_);
    }
    Bitmap(Bitmap &&o) noexcept : b_(o.b_) { o.b_ = nullptr; }
    Bitmap(const Bitmap &) = delete;
    Bitmap &operator=(const Bitmap &) = delete;
    HBITMAP get() const { return b_; }
    operator HBITMAP() const { return b_; }
    explicit operator bool() const { return b_ != nullptr; }

private:
    HBITMAP b_ = nullptr;
};

// The screen's device context for the life of the object.
class ScreenDC {
public:
    ScreenDC() : dc_(GetDC(nullptr)) {}
    ~ScreenDC() {
        if (dc_) ReleaseDC(nullptr, dc_);
    }
    ScreenDC(const ScreenDC &) = delete;
    ScreenDC &operator=(const ScreenDC &) = delete;
    operator HDC() const { return dc_; }

private:
    HDC dc_;
};

inline BITMAPINFOHEADER Header(int32_t w, int32_t h, int bits) {
    BITMAPINFOHEADER hd;
    std::memset(&hd, 0, sizeof hd);
    hd.biSize = 40;
    hd.biWidth = w;
    hd.biHeight = h;
    hd.biPlanes = 1;
    hd.biBitCount = static_cast<WORD>(bits);
    hd.biCompression = BI_RGB;
    return hd;
}

inline size_t Stride(int32_t w, int bits) { return static_cast<size_t>((w * bits + 31) / 32 * 4); }

// The picture pixel (x, row from the top) the tests paint: distinct in every
// byte, fourth byte included.
inline uint32_t Paint(int32_t x, int32_t t) {
    return static_cast<uint32_t>((t * 16 + x + 1) | ((x * 7 + 3) << 8) | ((t * 5 + 100) << 16) | ((x + t + 10) << 24));
}

// A w x |h| DIB section (h < 0: top-down) at `bits` per pixel, painted with
// Paint through the bits GDI exposes unless `paint` is false.
struct Section {
    Bitmap bitmap;
    uint8_t *bits = nullptr;
};
inline Section MakeSection(int32_t w, int32_t h, int bits, bool paint = true) {
    BITMAPINFOHEADER hd = Header(w, h, bits);
    void *p = nullptr;
    Section s{Bitmap(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&hd), DIB_RGB_COLORS, &p, nullptr, 0)),
              static_cast<uint8_t *>(p)};
    if (!s.bits || !paint) return s;
    const int32_t rows = h < 0 ? -h : h;
    const size_t stride = Stride(w, bits);
    for (int32_t t = 0; t < rows; ++t) {
        uint8_t *row = s.bits + static_cast<size_t>(h < 0 ? t : rows - 1 - t) * stride;
        for (int32_t x = 0; x < w; ++x) {
            const uint32_t v = Paint(x, t);
            std::memcpy(row + static_cast<size_t>(x) * (bits / 8), &v, static_cast<size_t>(bits / 8));
        }
    }
    return s;
}

// The picture of a bitmap as GDI converts it to 32 bits, top row first.
inline std::vector<uint32_t> PictureOf(HBITMAP b, int32_t w, int32_t h) {
    std::vector<uint32_t> out(static_cast<size_t>(w) * h);
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[256];
    } info{};
    info.h = Header(w, -h, 32);
    ScreenDC dc;
    const int lines = GetDIBits(dc, b, 0, static_cast<UINT>(h), out.data(), reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS);
    EXPECT_EQ(lines, h);
    return out;
}

// The picture GDI shows for an image: its rows last to first.
inline std::vector<uint32_t> PictureOfImage(const pxtest::Dib &d) {
    const int32_t w = d.width(), h = d.height();
    std::vector<uint32_t> out;
    for (int32_t y = h - 1; y >= 0; --y)
        for (int32_t x = 0; x < w; ++x) out.push_back(d.at(x, y));
    return out;
}

// GDI objects of this process not yet given back.
inline long LiveGdiObjects() {
#if defined(_WIN32)
    if (DWORD n = GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)) return static_cast<long>(n);
    // Wine answers 0 above. Its handle table also takes a handle's index
    // alone (the upper half 0), so probing every index counts what is live.
    long live = 0;
    for (uintptr_t i = 1; i < 0x10000; ++i)
        if (GetObjectType(reinterpret_cast<HGDIOBJ>(i))) ++live;
    return live;
#else
    return px::testing::LiveGdiObjects();
#endif
}

}  // namespace gditest
