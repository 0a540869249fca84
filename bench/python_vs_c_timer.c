/* The operations bench/python_vs_c.py makes through Python, made here from
 * C: the same library calls on the same picture, plus the same fourth-byte
 * carry the Python methods (and the command's steps) do, over as many
 * threads as they do it.
 * Built as a shared library that the script loads, so that both sides work
 * on the same images in the same process. RunOperation is one run, called
 * and timed through ctypes as the methods are; TimeOperation times its
 * rounds here, in C, with no foreign call in them. */
#include "pixvane.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static DIBHandle image, overlay;

static uint8_t *pixels(DIBHandle h, int32_t *w, int32_t *height) {
    return PixvaneImagePixels(h, w, height);
}

/* Fourth bytes of pixels [begin, end) from one picture into another. */
struct carry_band {
    const uint8_t *from;
    uint8_t *to;
    size_t begin, end;
};

static void *carry_band(void *arg) {
    const struct carry_band *b = arg;
    /* Held here: stores through a byte pointer could change *b, and the
     * loop would then reload it at every pixel and never be vector code. */
    const uint8_t *const s = b->from;
    uint8_t *const d = b->to;
    const size_t end = b->end;
    for (size_t i = b->begin; i < end; ++i) { /* whole words, masked: vector code */
        uint32_t from, to;
        memcpy(&from, s + i * 4, 4);
        memcpy(&to, d + i * 4, 4);
        to = (to & 0x00FFFFFFu) | (from & 0xFF000000u);
        memcpy(d + i * 4, &to, 4);
    }
    return NULL;
}

/* The input's fourth bytes into the result, as the command's tone steps do
 * it: in bands of rows over threads started for the call, as many as the
 * thread setting, at most 8, each with at least 2 MiB of pixels. */
enum { most_bands = 8 };
static void carry(DIBHandle from, DIBHandle to) {
    int32_t w, h;
    const uint8_t *s = pixels(from, &w, &h);
    uint8_t *d = pixels(to, &w, &h);
    int64_t n = (int64_t)w * h * 4 / (2 << 20);
    if (n > PixvaneGetThreadCount()) n = PixvaneGetThreadCount();
    if (n > most_bands) n = most_bands;
    if (n > h) n = h;
    if (n < 1) n = 1;
    struct carry_band bands[most_bands];
    pthread_t helpers[most_bands];
    int started[most_bands] = {0};
    for (int64_t i = 0; i < n; ++i) {
        bands[i] = (struct carry_band){s, d, (size_t)(h * i / n) * w, (size_t)(h * (i + 1) / n) * w};
        if (i > 0) started[i] = pthread_create(&helpers[i], NULL, carry_band, &bands[i]) == 0;
    }
    carry_band(&bands[0]);
    for (int64_t i = 1; i < n; ++i) {
        if (started[i])
            pthread_join(helpers[i], NULL);
        else
            carry_band(&bands[i]);
    }
}

/* 1 when some pixel is not opaque: the resize step's question before it
 * filters, which stops at the first such pixel. */
static int32_t transparent(DIBHandle h) {
    int32_t w, height;
    const uint8_t *p = pixels(h, &w, &height);
    const size_t n = (size_t)w * height;
    for (size_t i = 0; i < n; ++i)
        if (p[i * 4 + 3]) return 1;
    return 0;
}

static DIBHandle keep(DIBHandle result) {
    if (result) carry(image, result);
    return result;
}

/* What resize((w, h), "fit") makes: the filtered fit inside the box (the
 * side that follows the proportions rounded to nearest, halves up), its
 * pixels copied whole onto a black box, centred, the odd pixel right and at
 * the bottom. */
static DIBHandle padded(DIBHandle from, int32_t box_w, int32_t box_h) {
    int32_t w, h;
    pixels(from, &w, &h);
    int32_t fit_w = box_w, fit_h = box_h;
    if ((int64_t)w * box_h >= (int64_t)h * box_w)
        fit_h = (int32_t)((2 * (int64_t)h * box_w + w) / (2 * (int64_t)w));
    else
        fit_w = (int32_t)((2 * (int64_t)w * box_h + h) / (2 * (int64_t)h));
    DIBHandle fitted = ResampleDIBFiltered(from, fit_w, fit_h, 4, transparent(from));
    DIBHandle out = fitted ? ImgNewDib(box_w, box_h, 0, 0) : 0;
    if (out) {
        int32_t ow, oh;
        const uint8_t *s = pixels(fitted, &fit_w, &fit_h);
        uint8_t *d = pixels(out, &ow, &oh);
        const int32_t left = (box_w - fit_w) / 2, bottom = box_h - (box_h - fit_h) / 2 - fit_h;
        for (int32_t y = 0; y < fit_h; ++y)
            memcpy(d + ((size_t)(bottom + y) * box_w + left) * 4, s + (size_t)y * fit_w * 4, (size_t)fit_w * 4);
    }
    FreeDIBHandle(fitted);
    return out;
}

static int32_t image_height(DIBHandle h) {
    int32_t w, height;
    pixels(h, &w, &height);
    return height;
}

static const char *const operations[] = {"light", "gamma", "colorize", "gray", "equalize", "normalize", "stretch", "stretch_channels", "redeye", "filter", "blur", "sharpen", "emboss", "mosaic", "wind", "crop", "flip", "mirror", "rotate", "resize", "resize_lanczos3", "resize_fit", "resize_nearest", "paste", "colorkey", "blend", "save_bmp", "to_array", "from_array"};

static int known(const char *op) {
    for (size_t i = 0; i < sizeof operations / sizeof operations[0]; ++i)
        if (!strcmp(op, operations[i])) return 1;
    return 0;
}

/* One run of `op`; returns 0 when the library failed. */
static int run(const char *op) {
    static const int32_t sharpen3[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    DIBHandle r = 0;
    int done = -1;
    const int32_t row = image_height(image) - 100 - image_height(overlay); /* overlay's top at y = 100 */
    if (!strcmp(op, "light")) r = keep(Light(image, 20, 15));
    else if (!strcmp(op, "gamma")) r = keep(Gamma(image, 2.2f));
    else if (!strcmp(op, "colorize")) r = keep(Colorize(image, 85, 192));
    else if (!strcmp(op, "gray")) r = keep(ConvertToGray(image));
    else if (!strcmp(op, "equalize")) r = keep(HistogramEqualize(image));
    else if (!strcmp(op, "normalize")) r = keep(HistogramNormalize(image));
    else if (!strcmp(op, "stretch")) r = keep(HistogramStretch(image, 0));
    else if (!strcmp(op, "stretch_channels")) r = keep(HistogramStretch(image, 2));
    else if (!strcmp(op, "redeye")) {
        RECT rect = {100, image_height(image) - 100 - 300, 500, image_height(image) - 100};
        done = DeRedEye(image, &rect);
    } else if (!strcmp(op, "filter")) r = keep(DIBFilter(image, sharpen3, 3, 1, 0));
    else if (!strcmp(op, "blur")) r = BlurDIB(image, 1.0f);
    else if (!strcmp(op, "sharpen")) r = SharpDIB(image, 2.0f);
    else if (!strcmp(op, "emboss")) r = keep(Emboss(image, 1));
    else if (!strcmp(op, "mosaic")) r = Mosiac(image, 8);
    else if (!strcmp(op, "wind")) r = Windy(image, 10, 0, 1);
    else if (!strcmp(op, "crop")) {
        RECT rect = {100, image_height(image) - 100 - 1080, 2020, image_height(image) - 100};
        r = ClipDIB(image, &rect);
    } else if (!strcmp(op, "flip")) r = FlipDIB(image, 0);
    else if (!strcmp(op, "mirror")) r = FlipDIB(image, 1);
    else if (!strcmp(op, "rotate")) r = Rotate90(image);
    else if (!strcmp(op, "resize")) r = BilinearInterpolation(image, 1920, 1080);
    else if (!strcmp(op, "resize_lanczos3")) r = ResampleDIBFiltered(image, 1920, 1080, 4, transparent(image));
    else if (!strcmp(op, "resize_fit")) r = padded(image, 1000, 1000);
    else if (!strcmp(op, "resize_nearest")) r = QuickResample(image, 1920, 1080);
    else if (!strcmp(op, "paste")) done = DIBMixingOverWrite(overlay, image, 100, row);
    else if (!strcmp(op, "colorkey")) done = DIBMixingWithColorKey(overlay, image, 100, row, 0xFF00FF);
    else if (!strcmp(op, "blend")) done = DIBMixingWithAlphaBlend(overlay, image, 100, row);
    else if (!strcmp(op, "save_bmp")) {
        DIBHandle turned = FlipDIB(image, 0);
        done = turned && SaveDIB(turned, "python_vs_c.bmp");
        FreeDIBHandle(turned);
    } else if (!strcmp(op, "to_array") || !strcmp(op, "from_array")) {
        /* What a plain copy of the pixels into fresh memory costs. */
        int32_t w, h;
        const uint8_t *p = pixels(image, &w, &h);
        const size_t n = (size_t)w * h * 4;
        uint8_t *copy = malloc(n);
        memcpy(copy, p, n);
        volatile uint8_t sink = copy[n / 2]; /* keeps the copy from being left out */
        (void)sink;
        free(copy);
        done = 1;
    } else {
        return 0;
    }
    if (done == -1) done = r != 0;
    FreeDIBHandle(r);
    return done;
}

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

static int by_value(const void *a, const void *b) {
    const double x = *(const double *)a, y = *(const double *)b;
    return (x > y) - (x < y);
}

/* One run of `op` on `picture` (and the overlay), for a caller that times
 * the call itself: bench/python_vs_c.py times it through ctypes as it times
 * the Python methods. 1 when done; 0 when the library failed or `op` is
 * unknown. */
__attribute__((visibility("default"))) int RunOperation(const char *op, DIBHandle picture, DIBHandle overlay_picture) {
    image = picture;
    overlay = overlay_picture;
    return known(op) && run(op);
}

/* The median time of `rounds` runs of `op` on `picture` (the overlay for
 * the compositing operations), after one run to warm up; -1 when the
 * library failed, -2 for an unknown operation. */
__attribute__((visibility("default"))) double TimeOperation(const char *op, int rounds, DIBHandle picture,
                                                           DIBHandle overlay_picture) {
    image = picture;
    overlay = overlay_picture;
    if (!known(op) || rounds < 1) return -2;
    double *times = malloc(sizeof(double) * rounds);
    if (!times || !run(op)) {
        free(times);
        return -1;
    }
    for (int k = 0; k < rounds; ++k) {
        const double t = now_ms();
        if (!run(op)) {
            free(times);
            return -1;
        }
        times[k] = now_ms() - t;
    }
    qsort(times, rounds, sizeof(double), by_value);
    const double median = times[rounds / 2];
    free(times);
    return median;
}
