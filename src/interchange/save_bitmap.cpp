// SaveBitmap: a GDI bitmap whose bits GDI exposes, as a .bmp file holding
// those bits as GDI keeps them.
#include "interchange/bmp_file.h"
#include "core/file.h"
#include "core/dib.h"

#include <cstring>

using px::Put16;
using px::Put32;

extern "C" int32_t PIXVANE_API SaveBitmap(HBITMAP bitmap, const char *file_name) {
    if (!bitmap || !file_name) return 0;
    BITMAP bm;
    std::memset(&bm, 0, sizeof bm);
    // The platform's own BITMAP: 24 bytes in 32-bit programs, 32 in 64-bit.
    if (GetObjectA(bitmap, static_cast<int>(sizeof(BITMAP)), &bm) < static_cast<int>(sizeof(BITMAP))) return 0;
    // A bitmap whose bits GDI keeps to itself cannot be saved: a file of
    // headers alone would claim pixels it does not hold.
    if (!bm.bmBits) return 0;
    // Exactly the bits GDI exposes are read, and the file's sizes must be
    // representable: no negative, empty or overflowing product.
    if (bm.bmWidthBytes <= 0 || bm.bmHeight <= 0) return 0;
    const int64_t pixel_bytes = static_cast<int64_t>(bm.bmWidthBytes) * bm.bmHeight;
    if (pixel_bytes > kMaxBlockBytes - 54) return 0;
    const auto n = static_cast<uint32_t>(pixel_bytes);

    uint8_t headers[54];
    px::PutFileHeader(headers, n);
    Put32(headers + 14, 40);
    Put32(headers + 18, static_cast<uint32_t>(bm.bmWidth));
    Put32(headers + 22, static_cast<uint32_t>(bm.bmHeight));
    Put16(headers + 26, bm.bmPlanes);
    Put16(headers + 28, bm.bmBitsPixel);
    Put32(headers + 30, 0);
    Put32(headers + 34, n);
    Put32(headers + 38, 7874);
    Put32(headers + 42, 7874);
    Put32(headers + 46, 0);
    Put32(headers + 50, 0);

    px::OutputFile file(file_name);
    if (!file.ok()) return 0;
    const bool written = file.Write(headers, 14) && file.Write(headers + 14, 40) && file.Write(bm.bmBits, n);
    const int32_t closed = file.Close();
    return written ? closed : 0;
}
