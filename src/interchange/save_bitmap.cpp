// SaveBitmap: a GDI bitmap as a .bmp file. A bitmap whose bits GDI exposes is
// written as GDI holds them; for one whose bits GDI keeps to itself (any
// device-dependent bitmap, and every bitmap GetBitmapFromDIB makes) GDI is
// asked for them at the bitmap's own depth, bottom row first, as the file's
// positive height says.
#include "interchange/bmp_file.h"
#include "core/file.h"
#include "core/dib.h"

#include <cstring>

using px::Put16;
using px::Put32;

namespace {

// The bitmap's pixels from GetDIBits into `out`, rows of bm.bmWidthBytes
// each: GDI hands out rows of whole 32-bit words, which a device-dependent
// bitmap's own (whole 16-bit words) may be shorter than. False when GDI does
// not deliver every row.
bool FetchBits(HBITMAP bitmap, const BITMAP &bm, size_t dib_stride, uint8_t *out) {
    // Room for a colour table behind the header: GDI writes one at 8 bits
    // a pixel and below, and the file has none.
    struct {
        BITMAPINFOHEADER header;
        RGBQUAD colours[256];
    } info;
    std::memset(&info, 0, sizeof info);
    info.header.biSize = kHeaderBytes;
    info.header.biWidth = bm.bmWidth;
    info.header.biHeight = bm.bmHeight;
    info.header.biPlanes = 1;
    info.header.biBitCount = bm.bmBitsPixel;
    info.header.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    if (!dc) return false;
    const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(bm.bmHeight), out,
                               reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (rows != bm.bmHeight) return false;
    const size_t row_bytes = static_cast<size_t>(bm.bmWidthBytes);
    if (row_bytes != dib_stride)
        for (int32_t y = 1; y < bm.bmHeight; ++y)
            std::memmove(out + static_cast<size_t>(y) * row_bytes, out + static_cast<size_t>(y) * dib_stride, row_bytes);
    return true;
}

// The two headers of the file, then `n` bytes of `bits`.
int32_t WriteBmp(const BITMAP &bm, const void *bits, uint32_t n, const char *file_name) {
    uint8_t headers[54];
    px::PutFileHeader(headers, n);
    Put32(headers + 14, kHeaderBytes);
    Put32(headers + 18, static_cast<uint32_t>(bm.bmWidth));
    Put32(headers + 22, static_cast<uint32_t>(bm.bmHeight));
    Put16(headers + 26, bm.bmPlanes);
    Put16(headers + 28, bm.bmBitsPixel);
    Put32(headers + 30, 0);
    Put32(headers + 34, n);
    Put32(headers + 38, kPixelsPerMetre);
    Put32(headers + 42, kPixelsPerMetre);
    Put32(headers + 46, 0);
    Put32(headers + 50, 0);

    px::OutputFile file(file_name);
    if (!file.ok()) return 0;
    const bool written = file.Write(headers, 14) && file.Write(headers + 14, 40) && file.Write(bits, n);
    return written ? file.Commit() : 0;
}

}  // namespace

extern "C" int32_t PIXVANE_API SaveBitmap(HBITMAP bitmap, const char *file_name) {
    if (!bitmap || !file_name) return 0;
    BITMAP bm;
    std::memset(&bm, 0, sizeof bm);
    // The platform's own BITMAP: 24 bytes in 32-bit programs, 32 in 64-bit.
    if (GetObjectA(bitmap, static_cast<int>(sizeof(BITMAP)), &bm) < static_cast<int>(sizeof(BITMAP))) return 0;
    // The file's sizes must be representable: no negative, empty or
    // overflowing product.
    if (bm.bmWidthBytes <= 0 || bm.bmHeight <= 0 || bm.bmWidth <= 0) return 0;
    const int64_t pixel_bytes = static_cast<int64_t>(bm.bmWidthBytes) * bm.bmHeight;
    if (pixel_bytes > kMaxBlockBytes - 54) return 0;
    const auto n = static_cast<uint32_t>(pixel_bytes);
    if (bm.bmBits) return WriteBmp(bm, bm.bmBits, n, file_name);

    // Fetched rows are laid out at GDI's length first; a bitmap that reports
    // rows longer than those has none GDI could fill.
    const int64_t dib_stride = (int64_t{bm.bmWidth} * bm.bmBitsPixel + 31) / 32 * 4;
    if (dib_stride < bm.bmWidthBytes || dib_stride * bm.bmHeight > kMaxBlockBytes) return 0;
    px::Scratch<uint8_t> fetched(static_cast<size_t>(dib_stride * bm.bmHeight));
    if (!fetched || !FetchBits(bitmap, bm, static_cast<size_t>(dib_stride), fetched.get())) return 0;
    return WriteBmp(bm, fetched.get(), n, file_name);
}
