/* The library called from C, for the binding's tests to compare with: each
 * command writes what the C calls give, byte for byte. */
#include "pixvane.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int write_file(const char *path, const void *data, size_t n) {
    FILE *f = fopen(path, "wb");
    if (!f || fwrite(data, 1, n, f) != n) return 1;
    return fclose(f) != 0;
}

static int write_block(DIBHandle h, const char *path) {
    if (!h) return write_file(path, "", 0);
    const void *p = GlobalLock(h);
    const int failed = write_file(path, p, GlobalSize(h));
    GlobalUnlock(h);
    FreeDIBHandle(h);
    return failed;
}

/* A block file as written by write_block, back into a new global block. */
static DIBHandle read_block(const char *path) {
    FILE *f = fopen(path, "rb");
    if (!f) return 0;
    fseek(f, 0, SEEK_END);
    const long n = ftell(f);
    fseek(f, 0, SEEK_SET);
    DIBHandle h = GlobalAlloc(GHND, (SIZE_T)n);
    void *p = GlobalLock(h);
    const size_t got = fread(p, 1, (size_t)n, f);
    GlobalUnlock(h);
    fclose(f);
    return got == (size_t)n ? h : 0;
}

int main(int argc, char **argv) {
    if (argc >= 3 && !strcmp(argv[1], "hsl")) {
        /* RGBtoHSL of every 61st pixel word, then HSLtoRGB of the same words. */
        const unsigned n = (1u << 24) / 61 + 1;
        uint32_t *out = malloc(sizeof(uint32_t) * n * 2);
        for (unsigned i = 0; i < n; ++i) {
            out[i] = RGBtoHSL(i * 61u);
            out[n + i] = HSLtoRGB(i * 61u);
        }
        return write_file(argv[2], out, sizeof(uint32_t) * n * 2);
    }
    if (argc >= 5 && !strcmp(argv[1], "alloc"))
        return write_block(AllocDIBHandle(atoi(argv[2]), atoi(argv[3])), argv[4]);
    if (argc >= 6 && !strcmp(argv[1], "new"))
        return write_block(ImgNewDib(atoi(argv[2]), atoi(argv[3]), (COLORREF)strtoul(argv[4], 0, 0), 0), argv[5]);
    if (argc >= 2 && !strcmp(argv[1], "rects")) {
        /* Lines of eight numbers: inner then outer; prints 0 or 1 for each. */
        RECT a, b;
        while (scanf("%d %d %d %d %d %d %d %d", &a.left, &a.top, &a.right, &a.bottom, &b.left, &b.top, &b.right,
                     &b.bottom) == 8)
            printf("%d\n", IsRectInRect(&a, &b));
        return 0;
    }
    if (argc >= 5 && !strcmp(argv[1], "bitmap")) {
        /* Block -> GDI bitmap (top-down or not) -> block. */
        DIBHandle h = read_block(argv[2]);
        HBITMAP bm = GetBitmapFromDIB(h, atoi(argv[3]));
        FreeDIBHandle(h);
        const int failed = write_block(GetHandleFormBitmap(bm), argv[4]);
        DeleteObject(bm);
        return failed;
    }
    if (argc >= 4 && !strcmp(argv[1], "section")) {
        /* Block -> 32-bit bottom-up DIB section -> SaveBitmap. */
        DIBHandle h = read_block(argv[2]);
        const BITMAPINFOHEADER *head = GlobalLock(h);
        BITMAPINFO info;
        memset(&info, 0, sizeof info);
        info.bmiHeader = *head;
        void *bits = 0;
        HBITMAP bm = CreateDIBSection(0, &info, DIB_RGB_COLORS, &bits, 0, 0);
        const void *pixels = PixvaneImagePixels(h, 0, 0);
        if (bm && pixels) memcpy(bits, pixels, (size_t)head->biWidth * head->biHeight * 4);
        GlobalUnlock(h);
        FreeDIBHandle(h);
        const int ok = bm && SaveBitmap(bm, argv[3]);
        DeleteObject(bm);
        return !ok;
    }
    if (argc >= 5 && !strcmp(argv[1], "device")) {
        /* Block -> GDI's own bitmap (top-down or not) -> SaveBitmap. */
        DIBHandle h = read_block(argv[2]);
        HBITMAP bm = GetBitmapFromDIB(h, atoi(argv[3]));
        FreeDIBHandle(h);
        const int ok = bm && SaveBitmap(bm, argv[4]);
        DeleteObject(bm);
        return !ok;
    }
    if (argc >= 4 && !strcmp(argv[1], "savedib")) {
        DIBHandle h = read_block(argv[2]);
        const int ok = SaveDIB(h, argv[3]);
        FreeDIBHandle(h);
        return !ok;
    }
    fprintf(stderr, "usage: reference hsl|alloc|new|rects|bitmap|section|device|savedib ...\n");
    return 2;
}
