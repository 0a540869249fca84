/* Uses the library as an application would, and checks a few results. */
#include <pixvane.h>

#include <stdio.h>
#include <string.h>

/* Raised by check() alone; a value other than 0 at the end makes main report failure. */
static int failures = 0;

/* A failure is printed and counted but does not stop the program, so the later checks still run. */
static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

/* The header's filter and flag names, as a C caller writes them: an opaque
   grey pixel beside a fully transparent black one, averaged into one. */
static void check_resample_names(void) {
    static const struct {
        int32_t flags;
        /* The level expected in all three colour bytes: with no flags (200 + 0) / 2 = 100; with
           transparency weighed, only the opaque pixel counts and 200 stays. */
        unsigned char grey;
        const char *what;
    } cases[] = {
        {0, 100, "PIXVANE_FILTER_BOX averages every byte"},
        {PIXVANE_RESAMPLE_TRANSPARENCY, 200, "with PIXVANE_RESAMPLE_TRANSPARENCY a transparent pixel lends no colour"},
    };
    DIBHandle pair = AllocDIBHandle(2, 1), one;
    unsigned char *bits;
    size_t i;

    check(pair != 0, "AllocDIBHandle makes a 2 x 1 image");
    if (!pair) return;
    /* Pixels start after the 40-byte bitmap header, four bytes each; in the fourth byte 0 is
       opaque and 255 fully transparent. */
    bits = (unsigned char *)GlobalLock(pair) + 40;
    memset(bits, 200, 3);
    bits[3] = 0;
    memset(bits + 4, 0, 3);
    bits[7] = 255;
    GlobalUnlock(pair);
    for (i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        one = ResampleDIBFiltered(pair, 1, 1, PIXVANE_FILTER_BOX, cases[i].flags);
        /* A failed resample leaves bits NULL, so the check below fails on its first operand
           instead of reading through it. */
        bits = one ? (unsigned char *)GlobalLock(one) + 40 : NULL;
        check(bits && bits[0] == cases[i].grey && bits[1] == cases[i].grey && bits[2] == cases[i].grey,
              cases[i].what);
        if (one) {
            GlobalUnlock(one);
            FreeDIBHandle(one);
        }
    }
    check(ResampleDIBFiltered(pair, 1, 1, PIXVANE_FILTER_LANCZOS3 + 1, 0) == 0,
          "a filter past PIXVANE_FILTER_LANCZOS3 is refused");
    /* The shift moves the higher of the two flags past both, so the argument holds at least one
       bit that is neither of them. */
    check(ResampleDIBFiltered(pair, 1, 1, PIXVANE_FILTER_LANCZOS3,
                              (PIXVANE_RESAMPLE_TRANSPARENCY | PIXVANE_RESAMPLE_LINEAR) << 1) == 0,
          "an unknown flag is refused");
    FreeDIBHandle(pair);
}

int main(void) {
    DIBHandle image = ImgNewDib(8, 4, RGB(255, 200, 100), 0);
    DIBHandle lighter, gamma;
    unsigned char *bits;

    check(image != 0 && IsValidDIBHandle(image) == 1, "ImgNewDib makes a valid image");
    lighter = Light(image, 0, 0);
    check(lighter != 0, "Light makes an image");
    if (lighter) {
        /* Light(0, 0) keeps levels up to 128 and lowers those above by one. */
        bits = (unsigned char *)GlobalLock(lighter) + 40;
        /* Bytes lie blue, green, red, so RGB(255, 200, 100) is stored as 100, 200, 255; 100 is
           kept and the other two drop by one. */
        check(bits[0] == 100 && bits[1] == 199 && bits[2] == 254 && bits[3] == 0, "Light(0, 0) levels");
        GlobalUnlock(lighter);
    }
    gamma = Gamma(image, 0.0f);
    check(gamma == 0, "Gamma refuses a gamma of 0");
    check(FreeDIBHandle(lighter) == 0, "FreeDIBHandle releases the result");
    check(FreeDIBHandle(image) == 0, "FreeDIBHandle releases the image");
    check(AllocDIBHandle(-4, 4) == 0, "AllocDIBHandle refuses a negative width");
    check_resample_names();
    printf("consumer: %s\n", failures ? "FAILED" : "ok");
    /* Gives 0 or 1 rather than the count, because many systems keep only eight bits of an exit
       status and 256 failures would read as success. */
    return failures != 0;
}
