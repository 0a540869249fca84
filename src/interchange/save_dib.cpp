// SaveDIB: the image as a .bmp file, its rows left reversed in the block.
#include "interchange/bmp_file.h"
#include "core/file.h"
#include "core/dib.h"

#include <cstdlib>
#include <cstring>

namespace {

// Exchanges row i and row h - 1 - i for every i below h / 2, through `spare`.
void ReverseRows(uint8_t *bits, int32_t height, size_t stride, uint8_t *spare) {
    for (int32_t i = 0; i < height / 2; ++i) {
        uint8_t *a = bits + static_cast<size_t>(i) * stride;
        uint8_t *b = bits + static_cast<size_t>(height - 1 - i) * stride;
        std::memcpy(spare, a, stride);
        std::memcpy(a, b, stride);
        std::memcpy(b, spare, stride);
    }
}

}  // namespace

extern "C" int32_t PIXVANE_API SaveDIB(DIBHandle image, const char *file_name) {
    px::Image img;
    if (!file_name || !px::OpenImage(image, &img)) return 0;
    const auto *block = img.block();
    // A negated biSizeImage is a valid block; the file gets the real size.
    const uint32_t pixel_bytes = static_cast<uint32_t>(img.pixels() * 4);

    px::Scratch<uint8_t> spare(img.stride());
    if (!spare) return 0;
    // The file is created before the rows move, so a save that cannot start
    // leaves the caller's image as it was.
    px::OutputFile file(file_name);
    if (!file.ok()) return 0;

    ReverseRows(img.bits, img.height, img.stride(), spare.get());

    uint8_t file_header[14];
    px::PutFileHeader(file_header, pixel_bytes);
    const bool written = file.Write(file_header, sizeof file_header) &&
                         file.Write(block, static_cast<size_t>(pixel_bytes) + kHeaderBytes);
    const int32_t placed = written ? file.Commit() : 0;
    if (!placed) {
        // A save that did not reach the disk must not change the image
        // either; an old file of that name is as it was.
        ReverseRows(img.bits, img.height, img.stride(), spare.get());
        return 0;
    }
    return placed;
}
