/* A program that uses an installed libPixvaneFiles through its header alone:
 * the file library is found, loads the image library it was built with, and
 * answers. */
#include <pixvane_files.h>

#include <stdio.h>

int main(void) {
    const int64_t cap = PixvaneGetMaxPixels();
    if (cap <= 0) {
        fprintf(stderr, "consumer: no pixel cap from libPixvaneFiles\n");
        return 1;
    }
    printf("consumer: libPixvaneFiles caps pictures at %lld pixels\n", (long long)cap);
    return 0;
}
