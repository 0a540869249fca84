/* Uses the library as an application would, and checks a few results. */
#include <pixvane.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int ok, const char *what) {
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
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
        check(bits[0] == 100 && bits[1] == 199 && bits[2] == 254 && bits[3] == 0, "Light(0, 0) levels");
        GlobalUnlock(lighter);
    }
    gamma = Gamma(image, 0.0f);
    check(gamma == 0, "Gamma refuses a gamma of 0");
    check(FreeDIBHandle(lighter) == 0, "FreeDIBHandle releases the result");
    check(FreeDIBHandle(image) == 0, "FreeDIBHandle releases the image");
    check(AllocDIBHandle(-4, 4) == 0, "AllocDIBHandle refuses a negative width");
    printf("consumer: %s\n", failures ? "FAILED" : "ok");
    return failures != 0;
}
