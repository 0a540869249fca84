// The file library's pixel functions (the ones the Python package calls for
// to_array and from_array) on caller-made blocks whose header holds a biSize
// other than 40: they must read and write the same pixels as for a block
// the library made, and never past the block (AddressSanitizer watches).
#include "pixvane_files.h"
#include "pixvane.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

constexpr int32_t kSide = 64;

// A 64 x 64 image with distinct pixels, its biSize then set to `bi_size`.
DIBHandle Picture(uint32_t bi_size) {
    DIBHandle h = AllocDIBHandle(kSide, kSide);
    auto *block = static_cast<uint8_t *>(GlobalLock(h));
    for (int32_t i = 0; i < kSide * kSide * 4; ++i) block[40 + i] = static_cast<uint8_t>(i * 7 + i / 251);
    std::memcpy(block, &bi_size, 4);
    GlobalUnlock(h);
    return h;
}

std::vector<uint8_t> Rows(DIBHandle h, int32_t channels) {
    std::vector<uint8_t> out(static_cast<size_t>(kSide) * kSide * channels);
    EXPECT_EQ(PixvaneImageToRows(h, out.data(), kSide * channels, channels, 1, channels), 1);
    return out;
}

std::vector<uint8_t> Pixels(DIBHandle h) {
    const auto *bits = static_cast<const uint8_t *>(PixvaneImagePixels(h, nullptr, nullptr));
    return bits ? std::vector<uint8_t>(bits, bits + kSide * kSide * 4) : std::vector<uint8_t>{};
}

}  // namespace

TEST(ForeignBlock, RowsBothWaysAndTransparencyIgnoreBiSize) {
    DIBHandle reference = Picture(40);
    const auto rgba = Rows(reference, 4), rgb = Rows(reference, 3);
    for (uint32_t bi_size : {0u, 124u, 0x40000000u}) {
        SCOPED_TRACE(bi_size);
        DIBHandle h = Picture(bi_size);
        ASSERT_EQ(IsValidDIBHandle(h), 1);
        EXPECT_EQ(Rows(h, 4), rgba);
        EXPECT_EQ(Rows(h, 3), rgb);

        DIBHandle filled = Picture(bi_size);
        std::memset(PixvaneImagePixels(filled, nullptr, nullptr), 0, kSide * kSide * 4);
        ASSERT_EQ(PixvaneRowsToImage(rgba.data(), kSide * 4, 4, 1, 4, filled, nullptr), 1);
        EXPECT_EQ(Pixels(filled), Pixels(reference));

        DIBHandle to = AllocDIBHandle(kSide, kSide);
        ASSERT_EQ(PixvaneCarryTransparency(h, to), 1);
        const auto carried = Pixels(to), from = Pixels(reference);
        for (size_t i = 0; i < carried.size(); ++i)
            ASSERT_EQ(carried[i], i % 4 == 3 ? from[i] : 0) << "byte " << i;
        FreeDIBHandle(to);
        FreeDIBHandle(filled);
        FreeDIBHandle(h);
    }
    FreeDIBHandle(reference);
}
