// GetHandleFormBitmap and GetBitmapFromDIB: GDI bitmaps into images and back.
// GDI converts between its own formats and the 32-bit block; the library fills
// in the header, hands over the pixels and gives back every device context and
// temporary bitmap it took.
#include "core/dib.h"

#include <cstring>

namespace {

// What GDI is shown as the format of an image: a header written here, never
// the block's own bytes. A block that passes validation may still hold any
// biSize, plane count or colour count, from which GDI would read a longer
// header or a colour table past the 40 bytes, or write one back over the
// pixels. The room behind the header takes whatever GDI writes there.
struct FormatInfo {
    BITMAPINFOHEADER header;
    RGBQUAD colours[256];
};

void SetFormat(FormatInfo *info, int32_t width, int32_t height, WORD planes) {
    std::memset(info, 0, sizeof *info);
    BITMAPINFOHEADER &h = info->header;
    h.biSize = 40;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = planes;
    h.biBitCount = 32;
    h.biCompression = BI_RGB;
    h.biSizeImage = static_cast<DWORD>(static_cast<int64_t>(width) * (height < 0 ? -height : height) * 4);
    h.biXPelsPerMeter = kPixelsPerMetre;
    h.biYPelsPerMeter = kPixelsPerMetre;
}

BITMAPINFO *AsInfo(FormatInfo *info) { return reinterpret_cast<BITMAPINFO *>(info); }

}  // namespace

extern "C" DIBHandle PIXVANE_API GetHandleFormBitmap(HBITMAP bitmap) {
    if (!bitmap) return nullptr;
    BITMAP bm;
    std::memset(&bm, 0, sizeof bm);
    // The platform's own BITMAP: 24 bytes in 32-bit programs, 32 in 64-bit.
    if (GetObjectA(bitmap, static_cast<int>(sizeof(BITMAP)), &bm) < static_cast<int>(sizeof(BITMAP))) return nullptr;
    // Sizes GDI reports that no block can hold give no image.
    if (!px::SizeFits(bm.bmWidth, bm.bmHeight)) return nullptr;
    px::Result img;
    if (!px::NewImage(bm.bmWidth, bm.bmHeight, &img)) return nullptr;

    FormatInfo info;
    SetFormat(&info, img.width, img.height, bm.bmPlanes);
    std::memcpy(img.block(), &info.header, kHeaderBytes);

    // GDI writes exactly `height` rows of width x 4 bytes: the guard word
    // behind them stays.
    int copied = 0;
    if (HDC dc = GetDC(nullptr)) {
        copied = GetDIBits(dc, bitmap, 0, static_cast<UINT>(img.height), img.bits, AsInfo(&info), DIB_RGB_COLORS);
        ReleaseDC(nullptr, dc);
    }
    // A picture GDI did not deliver is no picture: an all-black image in its
    // place would be a failure reported as success.
    if (copied != img.height) return nullptr;
    return img.release();
}

extern "C" HBITMAP PIXVANE_API GetBitmapFromDIB(DIBHandle image, int32_t top_down) {
    px::Image img;
    if (!px::OpenImage(image, &img)) return nullptr;
    // A negative height shows row 0 at the top. Only this copy of the format
    // is negated; the block is not written.
    FormatInfo info;
    SetFormat(&info, img.width, top_down ? -img.height : img.height, 1);

    HDC dc = GetDC(nullptr);
    if (!dc) return nullptr;
    // A small compatible bitmap is selected around the creation and the
    // previous object put back, which would pin the format of a memory
    // context. The screen's context refuses bitmaps, so here it changes
    // nothing; the bitmap is deleted on every path that made it.
    HBITMAP scratch = CreateCompatibleBitmap(dc, 2, 2);
    HGDIOBJ previous = scratch ? SelectObject(dc, scratch) : nullptr;
    HBITMAP result = CreateDIBitmap(dc, &info.header, CBM_INIT, img.bits, AsInfo(&info), DIB_RGB_COLORS);
    if (previous) SelectObject(dc, previous);
    if (scratch) DeleteObject(scratch);
    ReleaseDC(nullptr, dc);
    return result;
}
