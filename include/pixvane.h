/*
 * Pixvane: image processing on 32-bit device-independent bitmaps held in
 * global-memory handles.
 *
 * Every image is one DIB block: a 40-byte BITMAPINFOHEADER (32 bits per
 * pixel, uncompressed, positive height), width x height pixels of four bytes
 * (blue, green, red, fourth byte) in rows of exactly width x 4 bytes, then the
 * guard word 0x55AA55AA. A DIBHandle names such a block; 0 means "no image".
 *
 * Calling convention: on 32-bit Windows every function is WINAPI (__stdcall),
 * exported under its undecorated name, as the platform's own libraries are.
 * Elsewhere it is the platform's C convention.
 *
 * On Windows this header includes <windows.h>. Elsewhere it declares
 * fixed-width stand-ins for the few Windows types the interface uses, and the
 * small set of Windows services the library provides itself there (global
 * memory, rectangles, a GDI subset), so that Windows application code
 * compiles unchanged against the Linux build. LONG is 32-bit on every
 * platform here, as on Windows.
 */
#ifndef PIXVANE_H
#define PIXVANE_H

#include <stdint.h>
#include <stddef.h>

#if defined(_WIN32)
#  ifndef WIN32_LEAN_AND_MEAN
#    define WIN32_LEAN_AND_MEAN
#  endif
#  include <windows.h>
#  define PIXVANE_API WINAPI
#  define PIXVANE_EXPORT
#else
#  define PIXVANE_EXPORT __attribute__((visibility("default")))
#  define PIXVANE_API
#  ifndef WINAPI
#    define WINAPI
#  endif

typedef int32_t LONG;
typedef uint32_t DWORD;
typedef uint16_t WORD;
typedef uint8_t BYTE;
typedef int32_t BOOL;
typedef uint32_t UINT;
typedef void *LPVOID;
typedef void *HANDLE;
typedef void *HGLOBAL;
typedef void *HBITMAP;
typedef void *HDC;
typedef void *HGDIOBJ;
typedef void *HWND;
typedef uint32_t COLORREF;
typedef uintptr_t SIZE_T;

typedef struct tagRECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
} RECT, *LPRECT;

typedef struct tagBITMAPINFOHEADER {
    DWORD biSize;
    LONG biWidth;
    LONG biHeight;
    WORD biPlanes;
    WORD biBitCount;
    DWORD biCompression;
    DWORD biSizeImage;
    LONG biXPelsPerMeter;
    LONG biYPelsPerMeter;
    DWORD biClrUsed;
    DWORD biClrImportant;
} BITMAPINFOHEADER;

typedef struct tagRGBQUAD {
    BYTE rgbBlue;
    BYTE rgbGreen;
    BYTE rgbRed;
    BYTE rgbReserved;
} RGBQUAD;

typedef struct tagBITMAPINFO {
    BITMAPINFOHEADER bmiHeader;
    RGBQUAD bmiColors[1];
} BITMAPINFO;

typedef struct tagBITMAP {
    LONG bmType;
    LONG bmWidth;
    LONG bmHeight;
    LONG bmWidthBytes;
    WORD bmPlanes;
    WORD bmBitsPixel;
    LPVOID bmBits;
} BITMAP;

#  define GMEM_MOVEABLE 0x0002u
#  define GMEM_ZEROINIT 0x0040u
#  define GHND (GMEM_MOVEABLE | GMEM_ZEROINIT)
#  define BI_RGB 0u
#  define DIB_RGB_COLORS 0u
#  define CBM_INIT 4u
#  define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))
#endif /* !_WIN32 */

/* A DIB handle is the global-memory handle of one DIB block. */
typedef HGLOBAL DIBHandle;

#ifdef __cplusplus
extern "C" {
#endif

#if !defined(_WIN32)
/* Global memory: zeroed blocks that never move; a handle that names no live
 * block gives NULL from GlobalLock, 0 from GlobalSize and comes back
 * unchanged from GlobalFree. */
PIXVANE_EXPORT HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes);
PIXVANE_EXPORT LPVOID GlobalLock(HGLOBAL mem);
PIXVANE_EXPORT BOOL GlobalUnlock(HGLOBAL mem);
PIXVANE_EXPORT HGLOBAL GlobalFree(HGLOBAL mem);
PIXVANE_EXPORT SIZE_T GlobalSize(HGLOBAL mem);

/* Rectangles. */
PIXVANE_EXPORT BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom);
PIXVANE_EXPORT BOOL IntersectRect(LPRECT out, const RECT *a, const RECT *b);

/* A GDI subset: screen-compatible bitmaps are 32 bits per pixel. */
PIXVANE_EXPORT int GetObjectA(HGDIOBJ object, int size, LPVOID out);
PIXVANE_EXPORT HDC GetDC(HWND window);
PIXVANE_EXPORT int ReleaseDC(HWND window, HDC dc);
PIXVANE_EXPORT int GetDIBits(HDC dc, HBITMAP bitmap, UINT start, UINT lines,
                             LPVOID bits, BITMAPINFO *info, UINT usage);
PIXVANE_EXPORT HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER *header, DWORD init,
                                      const void *bits, const BITMAPINFO *info, UINT usage);
PIXVANE_EXPORT HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
PIXVANE_EXPORT HBITMAP CreateDIBSection(HDC dc, const BITMAPINFO *info, UINT usage,
                                        void **bits, HANDLE section, DWORD offset);
PIXVANE_EXPORT HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
PIXVANE_EXPORT BOOL DeleteObject(HGDIOBJ object);
#endif

/* Image store */
PIXVANE_EXPORT DIBHandle PIXVANE_API AllocDIBHandle(int32_t width, int32_t height);
PIXVANE_EXPORT int32_t PIXVANE_API IsValidDIBHandle(DIBHandle image);
PIXVANE_EXPORT DIBHandle PIXVANE_API FreeDIBHandle(DIBHandle image);
PIXVANE_EXPORT DIBHandle PIXVANE_API ImgNewDib(int32_t width, int32_t height, COLORREF colour,
                                               int32_t flag);

/* Tone and colour */
PIXVANE_EXPORT DIBHandle PIXVANE_API Light(DIBHandle image, int32_t brightness, int32_t contrast);
PIXVANE_EXPORT DIBHandle PIXVANE_API Gamma(DIBHandle image, float gamma);
PIXVANE_EXPORT DIBHandle PIXVANE_API Colorize(DIBHandle image, int32_t hue_shift,
                                              int32_t saturation_factor);
PIXVANE_EXPORT uint32_t PIXVANE_API RGBtoHSL(uint32_t pixel);
PIXVANE_EXPORT uint32_t PIXVANE_API HSLtoRGB(uint32_t hsl);
PIXVANE_EXPORT DIBHandle PIXVANE_API ConvertToGray(DIBHandle image);
PIXVANE_EXPORT DIBHandle PIXVANE_API HistogramEqualize(DIBHandle image);
PIXVANE_EXPORT DIBHandle PIXVANE_API HistogramNormalize(DIBHandle image);
PIXVANE_EXPORT DIBHandle PIXVANE_API HistogramStretch(DIBHandle image, int32_t mode);
PIXVANE_EXPORT int32_t PIXVANE_API DeRedEye(DIBHandle image, const RECT *rect);
PIXVANE_EXPORT int32_t PIXVANE_API IsRectInRect(const RECT *inner, const RECT *outer);

/* Neighbourhood filters and effects */
PIXVANE_EXPORT DIBHandle PIXVANE_API DIBFilter(DIBHandle image, const int32_t *kernel, int32_t n,
                                               int32_t divisor, int32_t offset);
PIXVANE_EXPORT DIBHandle PIXVANE_API BlurDIB(DIBHandle image, float sigma);
PIXVANE_EXPORT DIBHandle PIXVANE_API SharpDIB(DIBHandle image, float sigma);
PIXVANE_EXPORT DIBHandle PIXVANE_API Emboss(DIBHandle image, int32_t strength);
PIXVANE_EXPORT DIBHandle PIXVANE_API Mosiac(DIBHandle image, int32_t block_size);
PIXVANE_EXPORT DIBHandle PIXVANE_API Windy(DIBHandle image, int32_t strength, int32_t direction,
                                           int32_t fixed);

/* Geometry and resampling */
PIXVANE_EXPORT DIBHandle PIXVANE_API ClipDIB(DIBHandle image, const RECT *rect);
PIXVANE_EXPORT DIBHandle PIXVANE_API FlipDIB(DIBHandle image, int32_t mode);
PIXVANE_EXPORT DIBHandle PIXVANE_API Rotate90(DIBHandle image);
PIXVANE_EXPORT DIBHandle PIXVANE_API BilinearInterpolation(DIBHandle image, int32_t width,
                                                           int32_t height);
PIXVANE_EXPORT DIBHandle PIXVANE_API ResampleDIB(DIBHandle image, int32_t width, int32_t height,
                                                 int32_t mode, COLORREF colour);
PIXVANE_EXPORT DIBHandle PIXVANE_API QuickResample(DIBHandle image, int32_t width, int32_t height);

/* Compositing: write into dest in place; 1 when the overlap was written. */
PIXVANE_EXPORT int32_t PIXVANE_API DIBMixingOverWrite(DIBHandle source, DIBHandle dest, int32_t x,
                                                      int32_t y);
PIXVANE_EXPORT int32_t PIXVANE_API DIBMixingWithColorKey(DIBHandle source, DIBHandle dest,
                                                         int32_t x, int32_t y, uint32_t key);
PIXVANE_EXPORT int32_t PIXVANE_API DIBMixingWithAlphaBlend(DIBHandle source, DIBHandle dest,
                                                           int32_t x, int32_t y);

/* Platform interchange */
PIXVANE_EXPORT DIBHandle PIXVANE_API GetHandleFormBitmap(HBITMAP bitmap);
PIXVANE_EXPORT HBITMAP PIXVANE_API GetBitmapFromDIB(DIBHandle image, int32_t top_down);
PIXVANE_EXPORT int32_t PIXVANE_API SaveDIB(DIBHandle image, const char *file_name);
PIXVANE_EXPORT int32_t PIXVANE_API SaveBitmap(HBITMAP bitmap, const char *file_name);

#ifdef __cplusplus
}
#endif

#endif /* PIXVANE_H */
