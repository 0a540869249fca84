// A GDI subset for builds without Windows: the screen's device context,
// bitmaps compatible with a 32-bit screen, DIB sections at 24 and 32 bits, and
// the conversions between them and uncompressed 24- and 32-bit DIBs.
//
// A handle is never an address: it packs a slot index, the slot's generation
// and a tag (not the global-memory tag, so a DIB handle is no GDI object).
// A deleted, released or forged handle names nothing and every call refuses
// it. One lock guards the table and is held while pixels are copied, so an
// object cannot be deleted under a conversion that reads it.
//
// Compatible bitmaps keep their rows top row first, 4 bytes a pixel. DIB
// sections keep the layout their header asked for, since the caller writes
// and reads their bits directly: rows of whole 32-bit words, bottom row first
// for a positive height.
#include "platform/fork_posix.h"
#include "platform/gdi_objects.h"
#include "pixvane.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

// The tag, index and generation share one handle: 64 bits of it.
static_assert(sizeof(uintptr_t) >= 8, "GDI handles need 64-bit pointers");

namespace {

constexpr uint64_t kTag = uint64_t{0x47} << 56;
constexpr uint64_t kTagMask = uint64_t{0xFF} << 56;
constexpr unsigned kIndexBits = 16;
constexpr size_t kMaxObjects = (size_t{1} << kIndexBits) - 1;  // about what Windows allows a process
// Pixel storage of one bitmap stays within what a signed 32-bit size can
// describe, as every size in the interface is.
constexpr int64_t kMaxBitmapBytes = 0x7FFFFFFF;

enum class Kind : uint8_t { kFree, kScreenDC, kBitmap };

// Where the pixels of a bitmap or a DIB live and how they are laid out.
struct Surface {
    uint8_t *bits = nullptr;
    int32_t width = 0;
    int32_t height = 0;   // rows, always positive
    size_t stride = 0;    // bytes a row
    int bits_per_pixel = 32;
    bool top_down = true;  // storage row 0 is the picture's top row

    // The picture's row `from_top` (0 = top).
    uint8_t *row(int32_t from_top) const {
        const int32_t stored = top_down ? from_top : height - 1 - from_top;
        return bits + static_cast<size_t>(stored) * stride;
    }
};

struct Object {
    Kind kind = Kind::kFree;
    uint32_t generation = 0;
    Surface surface;          // bitmaps
    bool dib_section = false;  // bits exposed to the caller
};

std::mutex g_mutex;
// Never destroyed, like the global-memory layer's tables: other threads may
// still make or release bitmaps while the process exits.
std::vector<Object> &g_objects = *new std::vector<Object>;  // index = slot; guarded by g_mutex
std::vector<uint32_t> &g_free_slots = *new std::vector<uint32_t>;
long g_live = 0;

void *ToHandle(uint32_t index, uint32_t generation) {
    const uint64_t v = kTag | (uint64_t{generation} << kIndexBits) | (index + 1);
    return reinterpret_cast<void *>(static_cast<uintptr_t>(v));
}

// The live object of `kind` that `handle` names, else null. Lock held.
Object *Find(const void *handle, Kind kind) {
    const auto v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    if ((v & kTagMask) != kTag) return nullptr;
    const uint64_t index1 = v & ((uint64_t{1} << kIndexBits) - 1);
    if (index1 == 0 || index1 > g_objects.size()) return nullptr;
    Object &o = g_objects[index1 - 1];
    const uint64_t generation = (v & ~kTagMask) >> kIndexBits;
    if (o.kind != kind || o.generation != generation) return nullptr;
    return &o;
}

// A new object of `kind` (its surface taken over), or null. Lock held.
void *Add(Kind kind, const Surface &surface, bool dib_section) {
    uint32_t index;
    if (!g_free_slots.empty()) {
        index = g_free_slots.back();
        g_free_slots.pop_back();
    } else {
        if (g_objects.size() >= kMaxObjects) return nullptr;
        try {
            g_objects.emplace_back();
        } catch (...) {
            return nullptr;
        }
        index = static_cast<uint32_t>(g_objects.size() - 1);
    }
    Object &o = g_objects[index];
    o.kind = kind;
    // 24 bits of generation fit below the tag; a slot reused that often
    // wraps, as any finite generation must.
    o.generation = (o.generation + 1) & 0xFFFFFFu;
    o.surface = surface;
    o.dib_section = dib_section;
    ++g_live;
    return ToHandle(index, o.generation);
}

void Remove(Object *o) {
    std::free(o->surface.bits);
    o->surface = Surface{};
    o->kind = Kind::kFree;
    g_free_slots.push_back(static_cast<uint32_t>(o - g_objects.data()));
    --g_live;
}

// Zeroed storage for a surface whose geometry is set; false when too large
// or not to be had.
bool Allocate(Surface *s) {
    const int64_t bytes = static_cast<int64_t>(s->stride) * s->height;
    if (bytes > kMaxBitmapBytes) return false;
    s->bits = static_cast<uint8_t *>(std::calloc(static_cast<size_t>(bytes ? bytes : 1), 1));
    return s->bits != nullptr;
}

// Rows of whole 32-bit words, as DIBs have them.
size_t DibStride(int32_t width, int bits_per_pixel) {
    return static_cast<size_t>((static_cast<int64_t>(width) * bits_per_pixel + 31) / 32 * 4);
}

// The layout an uncompressed 24- or 32-bit DIB header describes, with
// `bits` as its pixels; false for any other header.
bool DescribeDib(const BITMAPINFOHEADER *h, void *bits, Surface *out) {
    if (!h || h->biSize < 40 || h->biCompression != BI_RGB) return false;
    if (h->biBitCount != 24 && h->biBitCount != 32) return false;
    if (h->biWidth <= 0 || h->biHeight == 0 || h->biHeight == INT32_MIN) return false;
    Surface s;
    s.bits = static_cast<uint8_t *>(bits);
    s.width = h->biWidth;
    s.height = h->biHeight < 0 ? -h->biHeight : h->biHeight;
    s.bits_per_pixel = h->biBitCount;
    s.stride = DibStride(s.width, s.bits_per_pixel);
    s.top_down = h->biHeight < 0;
    if (static_cast<int64_t>(s.stride) * s.height > kMaxBitmapBytes) return false;
    *out = s;
    return true;
}

// `count` pixels from a 24- or 32-bit row into a 32-bit row. A 24-bit pixel
// gets a fourth byte of 0; a 32-bit one keeps its own.
void ConvertRow(const uint8_t *from, int from_bits, uint8_t *to, size_t count) {
    if (from_bits == 32) {
        std::memcpy(to, from, count * 4);
        return;
    }
    for (size_t i = 0; i < count; ++i) {
        to[i * 4 + 0] = from[i * 3 + 0];
        to[i * 4 + 1] = from[i * 3 + 1];
        to[i * 4 + 2] = from[i * 3 + 2];
        to[i * 4 + 3] = 0;
    }
}

// Scan lines as DIBs count them: from the bottom for a bottom-up DIB, from the
// top for a top-down one. Copies scan lines first .. first + lines - 1 of
// `dib` to or from the bitmap, the DIB's line `first` at its row `first`
// counted in its own order, as far as both reach. The DIB's rows are at
// `dib.bits`, the first of them being line `first`. Returns the lines copied.
int CopyScanLines(const Surface &bitmap, const Surface &dib, uint32_t first, uint32_t lines, bool into_dib) {
    const int64_t end = std::min<int64_t>(int64_t{first} + lines, std::min(bitmap.height, dib.height));
    const size_t cols = static_cast<size_t>(std::min(bitmap.width, dib.width));
    int copied = 0;
    for (int64_t line = first; line < end; ++line, ++copied) {
        const auto k = static_cast<int32_t>(line);
        const int32_t from_top = dib.top_down ? k : bitmap.height - 1 - k;
        uint8_t *dib_row = dib.bits + static_cast<size_t>(line - first) * dib.stride;
        if (into_dib)
            ConvertRow(bitmap.row(from_top), bitmap.bits_per_pixel, dib_row, cols);
        else
            ConvertRow(dib_row, dib.bits_per_pixel, bitmap.row(from_top), cols);
    }
    return copied;
}

}  // namespace

namespace px::platform {
namespace {
const bool g_fork_safe = RegisterForkHandlers();
}  // namespace
void LockGdiTable() { g_mutex.lock(); }
void UnlockGdiTable() { g_mutex.unlock(); }
}  // namespace px::platform

namespace px::testing {
long LiveGdiObjects() {
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_live;
}
}  // namespace px::testing

extern "C" {

HDC GetDC(HWND window) {
    // The screen is the only device; there are no windows.
    if (window) return nullptr;
    std::lock_guard<std::mutex> hold(g_mutex);
    return Add(Kind::kScreenDC, Surface{}, false);
}

int ReleaseDC(HWND window, HDC dc) {
    if (window) return 0;
    std::lock_guard<std::mutex> hold(g_mutex);
    Object *o = Find(dc, Kind::kScreenDC);
    if (!o) return 0;
    Remove(o);
    return 1;
}

int GetObjectA(HGDIOBJ object, int size, LPVOID out) {
    std::lock_guard<std::mutex> hold(g_mutex);
    const Object *o = Find(object, Kind::kBitmap);
    if (!o) return 0;
    if (!out) return static_cast<int>(sizeof(BITMAP));
    if (size < static_cast<int>(sizeof(BITMAP))) return 0;
    const Surface &s = o->surface;
    BITMAP bm{};
    bm.bmType = 0;
    bm.bmWidth = s.width;
    bm.bmHeight = s.height;
    bm.bmWidthBytes = static_cast<LONG>(s.stride);
    bm.bmPlanes = 1;
    bm.bmBitsPixel = static_cast<WORD>(s.bits_per_pixel);
    bm.bmBits = o->dib_section ? s.bits : nullptr;
    std::memcpy(out, &bm, sizeof bm);
    return static_cast<int>(sizeof(BITMAP));
}

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height) {
    if (width <= 0 || height <= 0) return nullptr;
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!Find(dc, Kind::kScreenDC)) return nullptr;
    Surface s;
    s.width = width;
    s.height = height;
    s.stride = static_cast<size_t>(width) * 4;
    if (!Allocate(&s)) return nullptr;
    void *h = Add(Kind::kBitmap, s, false);
    if (!h) std::free(s.bits);
    return h;
}

HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage, void **bits, HANDLE section, DWORD) {
    if (bits) *bits = nullptr;
    // Sections backed by a file mapping are not offered.
    if (!info || usage != DIB_RGB_COLORS || section) return nullptr;
    Surface s;
    if (!DescribeDib(&info->bmiHeader, nullptr, &s)) return nullptr;
    std::lock_guard<std::mutex> hold(g_mutex);
    // The colours come from the header alone, so no context is needed.
    if (dc && !Find(dc, Kind::kScreenDC)) return nullptr;
    if (!Allocate(&s)) return nullptr;
    void *h = Add(Kind::kBitmap, s, true);
    if (!h) {
        std::free(s.bits);
        return nullptr;
    }
    if (bits) *bits = s.bits;
    return h;
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER *header, DWORD init, const void *bits,
                       const BITMAPINFO *info, UINT usage) {
    if (!header || header->biWidth <= 0 || header->biHeight == 0 || header->biHeight == INT32_MIN)
        return nullptr;
    const bool fill = (init & CBM_INIT) && bits && info;
    Surface source;
    if (fill && (usage != DIB_RGB_COLORS || !DescribeDib(&info->bmiHeader, const_cast<void *>(bits), &source)))
        return nullptr;
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!Find(dc, Kind::kScreenDC)) return nullptr;
    Surface s;
    s.width = header->biWidth;
    s.height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    s.stride = static_cast<size_t>(s.width) * 4;
    if (!Allocate(&s)) return nullptr;
    if (fill) CopyScanLines(s, source, 0, static_cast<uint32_t>(source.height), false);
    void *h = Add(Kind::kBitmap, s, false);
    if (!h) std::free(s.bits);
    return h;
}

int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines, LPVOID bits, BITMAPINFO *info, UINT usage) {
    // Only conversions into 32-bit DIBs are offered; asking for the format
    // alone (no bits) is not.
    if (!bits || !info || usage != DIB_RGB_COLORS || info->bmiHeader.biBitCount != 32) return 0;
    Surface dib;
    if (!DescribeDib(&info->bmiHeader, bits, &dib)) return 0;
    std::lock_guard<std::mutex> hold(g_mutex);
    if (!Find(dc, Kind::kScreenDC)) return 0;
    const Object *o = Find(bitmap, Kind::kBitmap);
    if (!o) return 0;
    return CopyScanLines(o->surface, dib, start, lines, true);
}

HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
    // The screen's context takes no bitmap (only memory contexts do, and
    // there are none here), and bitmaps are the only objects: every
    // selection is refused, as Windows refuses a bitmap into the screen.
    (void)dc;
    (void)object;
    return nullptr;
}

BOOL DeleteObject(HGDIOBJ object) {
    std::lock_guard<std::mutex> hold(g_mutex);
    // Device contexts are given back with ReleaseDC, never deleted. No
    // bitmap can be selected anywhere (see SelectObject), so none is held.
    Object *o = Find(object, Kind::kBitmap);
    if (!o) return 0;
    Remove(o);
    return 1;
}

}  // extern "C"
