/**
 * @file pixvane.h
 * Pixvane: image processing on 32-bit device-independent bitmaps held in
 * global-memory handles. The whole interface, every function with C
 * linkage: the operations on images (the filtered resampler among them), the
 * two controls of the thread count and the address of an image's pixels;
 * src/exports.list gives each its number.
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
 *
 * Each exported function's comment opens with a one-line @brief: its row in
 * the README's table of functions, which is made from these lines and
 * src/exports.list.
 */
#ifndef PIXVANE_H
#define PIXVANE_H

#include <stdint.h>
#include <stddef.h>

/* The data model's size limit: a block (header, width x height x 4 bytes of
 * pixels, guard word) holds at most 2^31 - 1 bytes, so an image has at most
 * PIXVANE_MAX_PIXELS pixels. Every size check of the library and of its
 * program derives from these two. */
#define PIXVANE_MAX_BLOCK_BYTES 0x7FFFFFFF
#define PIXVANE_MAX_PIXELS ((PIXVANE_MAX_BLOCK_BYTES - 44) / 4)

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

/**
 * @defgroup store Image store
 * Creating, validating and releasing images.
 * @{
 */

/**
 * @brief new black image
 *
 * Creates a black image.
 * @param width  width in pixels, 1 or more.
 * @param height height in pixels, 1 or more.
 * @return a new image, all pixels (0, 0, 0, 0), owned by the caller (free it
 *         with FreeDIBHandle); 0 when memory cannot be had or the size is
 *         outside the data model (negative, or width x height x 4 + 44 above
 *         2^31 - 1). A width or height of 0 gives a 44-byte block that
 *         IsValidDIBHandle rejects and that can only be freed.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API AllocDIBHandle(int32_t width, int32_t height);

/**
 * @brief 1 when the handle names a usable image
 *
 * Tells whether a handle names a usable image.
 * @param image any value.
 * @return 1 when the block is a 32-bit uncompressed DIB of positive size whose
 *         biSizeImage (or its negative) matches width x height x 4, whose guard
 *         word 0x55AA55AA follows the pixels, and which is as long as its header
 *         says; 0 otherwise, including for 0 and for handles that name no block.
 *         Nothing is written.
 */
PIXVANE_EXPORT int32_t PIXVANE_API IsValidDIBHandle(DIBHandle image);

/**
 * @brief where a valid image's pixels are (byte 40, whatever `biSize` says) and its size
 *
 * Where a valid image's pixels are: byte 40 of its block, whatever the
 * header's biSize says (a caller's block may carry any value there; the
 * library never reads it). Code outside the library reaches pixels through
 * this, so that it reads exactly the bytes the operations read.
 * @param image  any value.
 * @param width, height  the image's size, written only on success (either may
 *               be NULL).
 * @return the address of pixel (0, 0), rows of width x 4 bytes from there,
 *         for a handle IsValidDIBHandle accepts; NULL otherwise. The address
 *         stays usable until the block is freed (on Windows, while the block
 *         is locked or was never moved: the library's own blocks never move).
 */
PIXVANE_EXPORT void *PIXVANE_API PixvaneImagePixels(DIBHandle image, int32_t *width, int32_t *height);

/**
 * @brief releases an image, valid or not
 *
 * Releases an image, valid or not.
 * @param image a handle from the library or the caller's own global block; 0
 *              releases nothing.
 * @return 0 when the block was released (and for 0); otherwise the handle.
 *         The handle names nothing afterwards.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API FreeDIBHandle(DIBHandle image);

/**
 * @brief new image of one `COLORREF` colour
 *
 * Creates an image of one colour.
 * @param width, height as for AllocDIBHandle.
 * @param colour a COLORREF, 0x00BBGGRR; bits 24-31 are ignored.
 * @param flag   ignored: every value makes the same 32-bit image.
 * @return a new image whose every pixel holds the colour with a fourth byte of
 *         0, owned by the caller; 0 as for AllocDIBHandle.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API ImgNewDib(int32_t width, int32_t height, COLORREF colour,
                                               int32_t flag);
/** @} */

/**
 * @defgroup tone Tone and colour
 * Operations that compute each pixel from itself. Unless a function says
 * otherwise, the input is only read and the result is a new image of the same
 * size, owned by the caller, or 0 when the input is not a valid image (see
 * IsValidDIBHandle), an argument is refused, or memory cannot be had.
 * @{
 */

/**
 * @brief brightness and contrast through a level table
 *
 * Brightness and contrast, through a table applied to all four bytes.
 * @param image      the image; only read.
 * @param brightness shift of the mid level: level 128 maps to 128 + brightness.
 * @param contrast   slope change in percent around 128: slope (100 + contrast)
 *                   / 100 with the single-precision 0.01, so 0 keeps the slope
 *                   (level 255 maps to 254), -100 flattens every level.
 *                   Any int32 is accepted; the sums are formed without wrapping.
 * @return the new image (fourth bytes go through the same table).
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API Light(DIBHandle image, int32_t brightness, int32_t contrast);

/**
 * @brief gamma correction through a level table
 *
 * Gamma correction: level v becomes 255 x (v / 255)^(1 / gamma), truncated,
 * applied to all four bytes.
 * @param image the image; only read.
 * @param gamma above 1 lightens, below 1 darkens; +infinity maps every level
 *              to 255. Zero, negative and NaN are refused (0).
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API Gamma(DIBHandle image, float gamma);

/**
 * @brief turns hue, scales saturation (8-bit HSL)
 *
 * Turns the hue of every pixel and scales its saturation, in the library's
 * 8-bit HSL model.
 * @param image             the image; only read.
 * @param hue_shift         added to every hue modulo 256 (256 steps a turn, 0
 *                          red, 85 green, 170 blue); only bits 0-7 count.
 * @param saturation_factor saturation x factor / 128; only bits 0-7 count, so
 *                          0..255: 128 keeps, 0 makes grey; saturations above
 *                          255 are clamped to 255.
 * @return the new image; fourth bytes are 0.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API Colorize(DIBHandle image, int32_t hue_shift,
                                              int32_t saturation_factor);

/**
 * @brief pixel word to HSL word
 *
 * A pixel word (0x00RRGGBB, bits 24-31 ignored) to its HSL word: lightness in
 * bits 0-7, saturation in 8-15, hue in 16-23, each 0..255. Greys get hue 170.
 */
PIXVANE_EXPORT uint32_t PIXVANE_API RGBtoHSL(uint32_t pixel);

/**
 * @brief HSL word to pixel word
 *
 * An HSL word (bits 24-31 ignored) back to a pixel word 0x00RRGGBB.
 */
PIXVANE_EXPORT uint32_t PIXVANE_API HSLtoRGB(uint32_t hsl);

/**
 * @brief grey by luma
 *
 * Grey by luma: every pixel becomes Y = 0.299 R + 0.587 G + 0.114 B
 * (single-precision weights), truncated, in all three colour bytes.
 * @return the new image; fourth bytes are 0.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API ConvertToGray(DIBHandle image);

/**
 * @brief luma histogram equalisation, colour kept
 *
 * Histogram equalisation of luma; the colour of each pixel is kept.
 * @return the new image (fourth bytes 0); 0 also when every pixel is black.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API HistogramEqualize(DIBHandle image);

/**
 * @brief luma stretch between the 1 % cut-offs
 *
 * Stretches luma linearly between the levels that cut off 1 % of the pixels
 * at each end (the stretched range ends at 254).
 * @return the new image (fourth bytes 0); 0 also when a single luma level holds
 *         every pixel.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API HistogramNormalize(DIBHandle image);

/**
 * @brief min–max stretch: common, per channel, or luma
 *
 * Stretches levels linearly between the smallest and the largest.
 * @param image the image; only read.
 * @param mode 1: blue, green and red over one common range; 2: each channel
 *             over its own range; any other value: luma, keeping colour.
 * @return the new image (fourth bytes 0); in the luma mode 0 also when every
 *         pixel has the same luma.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API HistogramStretch(DIBHandle image, int32_t mode);

/**
 * @brief lowers the red of red pixels in a rectangle, in place
 *
 * Lowers the red of strongly red pixels (hue below 17 or above 180, saturation
 * 50 or more) inside a rectangle. Writes in place.
 * @param image the image to correct; changed in place.
 * @param rect  columns left..right - 1 and rows top..bottom - 1 (row 0 is the
 *              first row stored); must be non-empty and inside the image.
 * @return 1 when the rectangle was treated (also when no pixel qualified); 0
 *         for an invalid image, a null or empty rectangle or one reaching
 *         outside the image, with the image untouched.
 */
PIXVANE_EXPORT int32_t PIXVANE_API DeRedEye(DIBHandle image, const RECT *rect);

/**
 * @brief rectangle containment
 *
 * @return 1 when `inner` is non-empty and lies wholly inside `outer` (shared
 *         edges allowed), else 0; 0 when either pointer is null.
 */
PIXVANE_EXPORT int32_t PIXVANE_API IsRectInRect(const RECT *inner, const RECT *outer);
/** @} */

/**
 * @defgroup filters Neighbourhood filters and effects
 * The input is only read; the result is a new image of the same size owned by
 * the caller, or 0 when the input is not a valid image, an argument is
 * refused, or memory cannot be had.
 * @{
 */

/**
 * @brief convolution with any square integer kernel
 *
 * Convolution with a square integer kernel, on blue, green and red.
 * @param image   the image to filter; only read.
 * @param kernel  n x n weights, row after row; kernel rows run along y (row 0
 *                of the image is the first stored), columns along x; not
 *                mirrored. Must not be null when n > 0 (0 is returned).
 * @param n       kernel size, up to 4096 (larger is refused); the window covers
 *                offsets -n/2 .. n-1-n/2. n of 0 or less: every pixel is the
 *                offset, clamped, and the kernel is not read.
 * @param divisor each weighted sum is divided by it (truncating); 0: none.
 * @param offset  added after the division; the result is clamped to 0..255.
 * @return the new image; fourth bytes are 0. Taps outside the image take the
 *         nearest edge pixel.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API DIBFilter(DIBHandle image, const int32_t *kernel, int32_t n,
                                               int32_t divisor, int32_t offset);

/**
 * @brief moving-average blur, window from σ
 *
 * Moving-average blur, along rows then along columns, of all four bytes.
 * Each mean is (sum x floor(65536 / count)) >> 16, so it never rounds up.
 * @param image the image to blur; only read.
 * @param sigma window size floor(sigma x 5 + 1.5), made odd: 0 gives a copy,
 *              1 a window of 7, 10 the widest (51). Windows are cut off at the
 *              ends of a line. Values giving a size outside 0..51 (sigma
 *              below -0.3 or from 10.1 on), NaN and infinities are refused
 *              (0). sigma 0 returns a copy of the whole block.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API BlurDIB(DIBHandle image, float sigma);

/**
 * @brief unsharp masking
 *
 * Unsharp masking against BlurDIB at sigma / 2: each colour byte becomes
 * (19000 s - 9000 b) / 10000, clamped; fourth bytes are the input's.
 * @param image the image to sharpen; only read.
 * @param sigma as for BlurDIB, halved (so up to 20).
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API SharpDIB(DIBHandle image, float sigma);

/**
 * @brief grey relief
 *
 * Grey relief of horizontal brightness steps.
 * @param image    the image; only read.
 * @param strength multiplies each step; the result is clamped to 0..255, so
 *                 extreme strengths saturate by the sign of the step.
 * @return the new image; fourth bytes are 0.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API Emboss(DIBHandle image, int32_t strength);

/**
 * @brief mosaic of square blocks
 *
 * Replaces square blocks, from column 0 and row 0, by their mean colour.
 * @param image      the image; only read.
 * @param block_size block edge in pixels, 1 or more (below 1 is refused).
 * @return the new image; fourth bytes are the input's.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API Mosiac(DIBHandle image, int32_t block_size);

/**
 * @brief wind smear, fixed or random per row
 *
 * Wind: smears every row with a fading trail.
 * @param image     the image; only read.
 * @param strength  window length (fixed mode, 0 or more) or its bound (random
 *                  mode, 1 or more); other values are refused (0).
 * @param direction 0: the trail runs towards higher columns; 1: towards lower;
 *                  other values are refused (0).
 * @param fixed     nonzero: every row uses `strength`; 0: each row draws its
 *                  length from the calling thread's own generator (which starts
 *                  at 1 in every thread and carries over between calls; a
 *                  refused call draws nothing).
 * @return the new image; fourth bytes are the input's.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API Windy(DIBHandle image, int32_t strength, int32_t direction,
                                           int32_t fixed);
/** @} */

/**
 * @defgroup geometry Geometry and resampling
 * Pixels are moved whole, fourth byte included. The input is only read; the
 * result is a new image owned by the caller, or 0 when the input is not a
 * valid image, an argument is refused, or memory cannot be had.
 * @{
 */

/**
 * @brief crop
 *
 * Copies a rectangle out of an image.
 * @param image the image; only read.
 * @param rect left and top inside the crop, right and bottom the first column
 *             and row past it; must satisfy 0 <= left < right <= width and
 *             0 <= top < bottom <= height. Null or empty rectangles give 0.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API ClipDIB(DIBHandle image, const RECT *rect);

/**
 * @brief upside down (0) or mirror
 *
 * Turns an image upside down or mirrors it.
 * @param image the image; only read.
 * @param mode  0: reverses the order of the rows; any other value mirrors each row.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API FlipDIB(DIBHandle image, int32_t mode);

/**
 * @brief quarter turn
 *
 * A quarter turn: shown bottom-up as GDI shows a block, clockwise. The result
 * is height x width.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API Rotate90(DIBHandle image);

/**
 * @brief bilinear scaling
 *
 * Bilinear scaling with 8-bit fixed-point weights, pixel centres aligned; each
 * result byte is truncated, never rounded up. Which pass runs first follows
 * from the two scale factors and decides the rounding at exact half steps.
 * @param image  the image; only read.
 * @param width  the result's width, 1 or more.
 * @param height the result's height, 1 or more.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API BilinearInterpolation(DIBHandle image, int32_t width,
                                                           int32_t height);

/**
 * @brief stretch, or fit on a background
 *
 * Stretching or fitting into a new size.
 * @param image  the image; only read.
 * @param width  the result's width, 1 or more.
 * @param height the result's height, 1 or more.
 * @param mode   1: stretched to width x height (BilinearInterpolation);
 *               2: refused (0); 3: scaled to the largest size with the same
 *               proportions that fits, centred on the background; any other
 *               value: the background alone. A fitted picture 0 pixels wide
 *               or high leaves the background alone.
 * @param colour the background, a COLORREF 0x00BBGGRR (fourth byte 0).
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API ResampleDIB(DIBHandle image, int32_t width, int32_t height,
                                                 int32_t mode, COLORREF colour);

/**
 * @brief nearest-neighbour scaling
 *
 * Nearest-neighbour scaling anchored at the first column and first stored
 * row, with single-precision factors; indices stay inside the image for any size.
 * @param image  the image; only read.
 * @param width  the result's width, 1 or more.
 * @param height the result's height, 1 or more.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API QuickResample(DIBHandle image, int32_t width, int32_t height);

/** @name ResampleDIBFiltered's filters
 * The numbers are part of the interface: they never change.
 * @{ */
#define PIXVANE_FILTER_BOX 0      /**< the exact area average; enlarging repeats pixels */
#define PIXVANE_FILTER_TRIANGLE 1 /**< linear interpolation, widened when shrinking */
#define PIXVANE_FILTER_CATROM 2   /**< Catmull-Rom cubic */
#define PIXVANE_FILTER_MITCHELL 3 /**< Mitchell-Netravali cubic, B = C = 1/3 */
#define PIXVANE_FILTER_LANCZOS3 4 /**< Lanczos, 3 lobes */
/** @} */

/** @name ResampleDIBFiltered's flags, or-ed together
 * @{ */
/** The fourth byte is transparency as DIBMixingWithAlphaBlend reads it (0
 * opaque, 255 fully transparent): colours are weighted by opacity while
 * filtering, so transparent pixels lend no colour, and a result pixel left
 * fully transparent is black with fourth byte 255. Without it the fourth byte
 * is filtered like a colour. */
#define PIXVANE_RESAMPLE_TRANSPARENCY 1
/** Blue, green and red are filtered in linear light (sRGB decoded to 15 bits,
 * encoded back after); the fourth byte never is. */
#define PIXVANE_RESAMPLE_LINEAR 2
/** @} */

/**
 * @brief antialiased scaling: `PIXVANE_FILTER_BOX`, `_TRIANGLE`, `_CATROM` (Catmull-Rom), `_MITCHELL`, `_LANCZOS3`; flags `PIXVANE_RESAMPLE_TRANSPARENCY`, `PIXVANE_RESAMPLE_LINEAR`
 *
 * Scaling through a filter whose support grows with the shrink factor, so a
 * shrink by any factor averages every input pixel a result pixel covers;
 * enlargements interpolate. The result is exact to a fixed-point rule (the
 * same bytes on every build, vector level and thread count): weights in
 * 14-bit fixed point summing to exactly 1 per result pixel, inputs beyond the
 * edges left out and the rest renormalised, one direction filtered after the
 * other with 16-bit values between, each result byte rounded to nearest and
 * clamped. A direction whose size stays is not filtered; the input's own size
 * gives an exact copy.
 * @param image  the image; only read.
 * @param width  the result's width, 1 or more.
 * @param height the result's height, 1 or more.
 * @param filter one of the PIXVANE_FILTER_ values below; other values give 0.
 * @param flags  0, or PIXVANE_RESAMPLE_TRANSPARENCY and PIXVANE_RESAMPLE_LINEAR
 *               or-ed together; other bits give 0.
 * @return a new width x height image owned by the caller; 0 for an invalid
 *         image, a refused argument, a size past the block limit, or no
 *         memory, with nothing left allocated.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API ResampleDIBFiltered(DIBHandle image, int32_t width, int32_t height,
                                                         int32_t filter, int32_t flags);

/** One row of a picture being handed over to ResampleRowsFiltered: `y`
 * counts from the top row (0) down, as files and decoders give rows; an
 * image stores row y at height - 1 - y, bottom row first. The function returns the
 * row's `width` pixels of 4 bytes each (blue, green, red, the fourth byte, as
 * an image stores them) at any address, or 0 to stop the work. */
typedef const uint8_t *(PIXVANE_API *PixvaneRowSource)(void *context, int32_t y);

/**
 * @brief ResampleDIBFiltered on rows handed over one at a time, so that they can be decoded meanwhile
 *
 * The bytes ResampleDIBFiltered gives for the width x height picture whose
 * rows, top row first, are the ones `source` returns, with the same result
 * size, filter and flags, and the same refusals. `source` is called with `y`
 * increasing, each row at most once (rows no result pixel needs are
 * skipped); the row it returns is read only until the next call or until
 * this function returns, so one buffer may serve every row. All the work runs
 * on the calling thread, the thread pool unused, so that the caller can
 * decode rows on another thread meanwhile.
 *
 * Sizes that need more than one pass over the rows are refused before
 * `source` is called at all: those where ResampleRowsPossible gives 0
 * (results so large one way that their taps are made in parts). Read such a
 * picture whole and call ResampleDIBFiltered instead. The input's own size
 * copies the rows.
 * @param width   the picture's width, 1 or more.
 * @param height  the picture's height, 1 or more; width x height within the
 *                block limit, as a DIB's.
 * @param source  gives row y; returning 0 stops the work and gives 0.
 * @param context passed to `source` as it is.
 * @param out_width  the result's width, 1 or more.
 * @param out_height the result's height, 1 or more.
 * @param filter  as ResampleDIBFiltered's.
 * @param flags   as ResampleDIBFiltered's.
 * @return a new out_width x out_height image owned by the caller; 0 for a
 *         refused argument, sizes ResampleRowsPossible refuses, a row
 *         `source` did not give, or no memory, with nothing left allocated.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API ResampleRowsFiltered(int32_t width, int32_t height, PixvaneRowSource source,
                                                          void *context, int32_t out_width, int32_t out_height,
                                                          int32_t filter, int32_t flags);

/**
 * @brief whether ResampleRowsFiltered takes these sizes in one pass over the rows
 *
 * 1 when ResampleRowsFiltered with these sizes and filter (whatever its
 * flags) reads the rows in one pass; 0 when it would refuse them before
 * asking for a row: a size or filter refused, or a direction whose taps
 * exceed one table: more than 32,768 result pixels along it, or more than
 * 2^20 taps in all (a shrink has about the input's length times 1, 2, 4 or
 * 6 for the box, triangle, cubic and Lanczos filters, an enlargement the
 * result's length times 2, 2, 4 or 6). The answer depends on the arguments
 * alone; a direction whose size stays exceeds it only past 32,768 pixels.
 * @param width      the picture's width.
 * @param height     the picture's height.
 * @param out_width  the result's width.
 * @param out_height the result's height.
 * @param filter     one of the PIXVANE_FILTER_ values.
 */
PIXVANE_EXPORT int32_t PIXVANE_API ResampleRowsPossible(int32_t width, int32_t height, int32_t out_width,
                                                        int32_t out_height, int32_t filter);
/** @} */

/**
 * @defgroup composite Compositing
 * Lays `source` onto `dest` with its pixel (0, 0) at (x, y) of dest, and
 * writes the overlap into dest in place; the source is only read. x and y
 * may be negative or beyond dest. The source and dest may be the same image:
 * rows are treated first to last, pixels left to right, each source pixel read
 * just before its destination pixel is written.
 * @return 1 when the overlap was written; 0 when either image is invalid or
 *         there is no overlap, with dest untouched. Images of any size are
 *         measured whole (also from 65,536 pixels on).
 * @{
 */

/**
 * @brief copies source into dest at (x, y), in place
 *
 * Copies the source pixels, all four bytes.
 */
PIXVANE_EXPORT int32_t PIXVANE_API DIBMixingOverWrite(DIBHandle source, DIBHandle dest, int32_t x,
                                                      int32_t y);

/**
 * @brief the same, leaving out key-coloured pixels
 *
 * Copies the source pixels except those matching the key.
 * @param source the image laid on; only read.
 * @param dest   the image written, in place.
 * @param x      column of dest on which the source's column 0 lands.
 * @param y      row of dest on which the source's row 0 lands.
 * @param key a pixel word 0x00RRGGBB (not a COLORREF); a source pixel matches
 *            when blue, green and red agree with the key's in their upper four
 *            bits.
 */
PIXVANE_EXPORT int32_t PIXVANE_API DIBMixingWithColorKey(DIBHandle source, DIBHandle dest,
                                                         int32_t x, int32_t y, uint32_t key);

/**
 * @brief the same, blended by the source's fourth byte
 *
 * Blends with the source's fourth byte a weighting the destination:
 * d = (d x a + s x (255 - a)) >> 8 for blue, green and red, so 0 puts the
 * source in and 255 keeps the destination. The destination's fourth byte stays.
 */
PIXVANE_EXPORT int32_t PIXVANE_API DIBMixingWithAlphaBlend(DIBHandle source, DIBHandle dest,
                                                           int32_t x, int32_t y);
/** @} */

/**
 * @defgroup interchange Platform interchange
 * GDI bitmaps and .bmp files.
 * @{
 */

/**
 * @brief GDI bitmap to image
 *
 * A GDI bitmap to a new image; GDI converts the pixels, row 0 being the
 * picture's bottom row.
 * @param bitmap the bitmap; not changed.
 * @return a new image owned by the caller; 0 when the bitmap cannot be
 *         described, its size is not positive or beyond the image size limit,
 *         GDI cannot deliver its pixels, or memory cannot be had.
 */
PIXVANE_EXPORT DIBHandle PIXVANE_API GetHandleFormBitmap(HBITMAP bitmap);

/**
 * @brief image to GDI bitmap
 *
 * An image to a new screen-compatible GDI bitmap.
 * @param image    the image; only read, never changed.
 * @param top_down nonzero: the image's row 0 becomes the bitmap's top row;
 *                 0: its bottom row.
 * @return a new bitmap owned by the caller (release it with DeleteObject); 0
 *         for an invalid image or when GDI cannot create it. The image is not
 *         changed.
 */
PIXVANE_EXPORT HBITMAP PIXVANE_API GetBitmapFromDIB(DIBHandle image, int32_t top_down);

/**
 * @brief writes a .bmp file
 *
 * Writes an image as a .bmp file (32 bits per pixel, fourth byte included),
 * row 0 as the picture's top row. The image's rows are left in REVERSE order
 * after a successful save: save it twice and the second file is upside down.
 * @param image     the image to save; its rows are left reversed.
 * @param file_name path in the 8-bit code page; an existing file is replaced
 *                  only once the new one is complete, keeping its permissions.
 * @return nonzero when the file was written and closed; 0 for an invalid image,
 *         a file that cannot be created or written, or no memory, and then the
 *         image is as it was and an existing file of that name unchanged.
 */
PIXVANE_EXPORT int32_t PIXVANE_API SaveDIB(DIBHandle image, const char *file_name);

/**
 * @brief writes a GDI bitmap as a .bmp file
 *
 * Writes a GDI bitmap as a .bmp file: headers, then its bits at its own depth
 * and row length. A DIB section's bits are written as GDI holds them (a
 * top-down section is written with the positive height GDI reports, so it
 * shows upside down); for a bitmap whose bits GDI keeps to itself (a
 * device-dependent one, as GetBitmapFromDIB makes) GDI is asked for them,
 * bottom row first.
 * @param bitmap    the bitmap; not changed.
 * @param file_name path in the 8-bit code page; an existing file is replaced
 *                  only once the new one is complete, keeping its permissions.
 * @return nonzero when the file was written and closed; 0 when the bitmap
 *         cannot be described, GDI cannot deliver its bits, or the file cannot
 *         be created or written (an existing file is then unchanged).
 */
PIXVANE_EXPORT int32_t PIXVANE_API SaveBitmap(HBITMAP bitmap, const char *file_name);
/** @} */

/**
 * @defgroup threads Threads
 * Operations split their work over several threads when an image is large
 * enough to pay for it; the result is byte for byte the same for every thread
 * count. The calling thread always works on its own call, and every thread
 * working on a call, callers included, counts against one total: a single
 * call gets all of it, while calls from many threads at once share it (with
 * as many callers as threads, each works alone). Workers start on the first
 * call that needs them, never when the module loads; on Windows the module
 * then stays loaded until the process ends. The library reads no environment
 * variable: this setting is the only one.
 * @{
 */

/**
 * @brief sets how many threads the calls may use in all; returns the previous setting
 *
 * Sets how many threads the library's calls may use in all.
 * @param count 1: every call runs on its caller's thread alone; 0 (the
 *              default): one thread per core this process may run on; any
 *              other positive count: that many (above 256 acts as 256). A
 *              negative count changes nothing.
 * @return the previous setting (0 when it was one per core).
 */
PIXVANE_EXPORT int32_t PIXVANE_API PixvaneSetThreadCount(int32_t count);

/**
 * @brief the thread count in force
 *
 * @return the thread count in force: the setting, or for 0 the number of
 *         cores this process may run on (at least 1).
 */
PIXVANE_EXPORT int32_t PIXVANE_API PixvaneGetThreadCount(void);
/** @} */

#ifdef __cplusplus
}
#endif

#endif /* PIXVANE_H */
