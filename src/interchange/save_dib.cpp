// SaveDIB: the image as a .bmp file, its rows left reversed in the block.
#include "interchange/bmp_file.h"
#include "core/file.h"
#include "core/dib.h"
#include "core/parallel.h"

#include <algorithm>
#include <cstring>

namespace {

// Row pairs are exchanged in up to kBands bands shared over the pool, each
// band through its own piece of one spare buffer.
constexpr int32_t kBands = 64;
constexpr size_t kPiece = 4096;

// Exchanges row i and row h - 1 - i for every i below h / 2; `spare` holds
// kBands pieces.
void ReverseRows(uint8_t *bits, int32_t height, size_t stride, uint8_t *spare) {
    const int32_t pairs = height / 2;
    const int32_t bands = std::min(pairs, kBands);
    if (bands == 0) return;
    const size_t band_bytes = 2 * stride * static_cast<size_t>(pairs / bands);
    px::ParallelFor(bands, px::GrainFor(band_bytes, 2), [=](int32_t first, int32_t last) {
        for (int32_t band = first; band < last; ++band) {
            uint8_t *piece = spare + static_cast<size_t>(band) * kPiece;
            const int32_t begin = static_cast<int32_t>(int64_t{pairs} * band / bands);
            const int32_t end = static_cast<int32_t>(int64_t{pairs} * (band + 1) / bands);
            for (int32_t i = begin; i < end; ++i) {
                uint8_t *a = bits + static_cast<size_t>(i) * stride;
                uint8_t *b = bits + static_cast<size_t>(height - 1 - i) * stride;
                for (size_t at = 0; at < stride; at += kPiece) {
                    const size_t n = std::min(kPiece, stride - at);
                    std::memcpy(piece, a + at, n);
                    std::memcpy(a + at, b + at, n);
                    std::memcpy(b + at, piece, n);
                }
            }
        }
    });
}

}  // namespace

extern "C" int32_t PIXVANE_API SaveDIB(DIBHandle image, const char *file_name) {
    px::Image img;
    if (!file_name || !px::OpenImage(image, &img)) return 0;
    const auto *block = img.block();
    // A negated biSizeImage is a valid block; the file gets the real size.
    const uint32_t pixel_bytes = static_cast<uint32_t>(img.pixels() * 4);

    px::Scratch<uint8_t> spare(kBands * kPiece);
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
