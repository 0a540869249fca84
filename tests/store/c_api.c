/* A C program against the public header and the shared library. */
#include "pixvane.h"

#include <stdio.h>

/* A failed creation ends the run at once, since the later calls need the image; later failures are
   only counted, so the remaining checks still run. */
int main(void) {
    DIBHandle image = ImgNewDib(4, 3, RGB(255, 128, 64), 0);
    DIBHandle lighter;
    int failures = 0;
    if (!image || IsValidDIBHandle(image) != 1) {
        puts("ImgNewDib failed");
        return 1;
    }
    lighter = Light(image, 10, 0);
    if (!lighter || IsValidDIBHandle(lighter) != 1) {
        puts("Light failed");
        ++failures;
    }
    /* Null is the success value here, so a nonzero return counts as a failure. */
    if (FreeDIBHandle(lighter) != 0 || FreeDIBHandle(image) != 0) {
        puts("FreeDIBHandle failed");
        ++failures;
    }
    if (AllocDIBHandle(-1, 1) != 0) {
        puts("AllocDIBHandle accepted a negative width");
        ++failures;
    }
    printf("c_api: %s\n", failures ? "FAILED" : "ok");
    return failures != 0;
}
