/*
 * Checks the functions that read and write pixels, sizes and colour parts against values worked
 * out by hand, including coordinates past a row, a width beyond 16 bits and null handles, which
 * must leave the caller's variables alone.
 */
#include "support/test_support.h"

#include <cstring>

using pxtest::Dib;

TEST(Accessors, PixelWordsAndTheFourthByteFlag) {
    Dib d(AllocDIBHandle(2, 2));
    const uint8_t bytes[4] = {10, 20, 30, 40};
    std::memcpy(d.bits() + 12, bytes, 4);  // pixel (1, 1)
    // Read little-endian, the bytes 10, 20, 30, 40 form 0x281E140A. Flag 0 clears the fourth byte,
    // 40 = 0x28, and flag 1 keeps it.
    EXPECT_EQ(GetDIBPixel(d, 1, 1, 0), 0x001E140Au);
    EXPECT_EQ(GetDIBPixel(d, 1, 1, 1), 0x281E140Au);
    // The flag counts through its low byte only.
    EXPECT_EQ(GetDIBPixel(d, 1, 1, static_cast<uint8_t>(0x100)), 0x001E140Au);

    SetDIBPixel(0, 1, 0xFF112233u, d, 0);
    EXPECT_EQ(d.at(0, 1), 0x00112233u);
    SetDIBPixel(0, 1, 0xFF112233u, d, 1);
    EXPECT_EQ(d.at(0, 1), 0xFF112233u);
    // An x past the row reaches the next row, as the index says.
    EXPECT_EQ(GetDIBPixel(d, 2, 0, 1), 0xFF112233u);
}

TEST(Accessors, SizesFullAndSixteenBit) {
    Dib d(AllocDIBHandle(70000, 5));
    int32_t w = 0, h = 0;
    uint16_t w16 = 0, h16 = 0;
    EXPECT_EQ(GetDIBSize(d, &w, &h), 1);
    EXPECT_EQ(GetDIBSize16(d, &w16, &h16), 1);
    EXPECT_EQ(w, 70000);
    EXPECT_EQ(h, 5);
    // The 16-bit form keeps the low half of the width: 70000 - 65536 = 4464, still reported as
    // success.
    EXPECT_EQ(w16, 4464);
    EXPECT_EQ(h16, 5);
}

TEST(Accessors, NullHandles) {
    EXPECT_EQ(DIBBits(nullptr), nullptr);
    EXPECT_EQ(LockDIBBits(nullptr), nullptr);
    int32_t w = 77, h = 88;
    EXPECT_EQ(GetDIBSize(nullptr, &w, &h), 0);
    EXPECT_EQ(w, 77);
    EXPECT_EQ(h, 88);
    uint16_t w16 = 7, h16 = 8;
    EXPECT_EQ(GetDIBSize16(nullptr, &w16, &h16), 0);
    EXPECT_EQ(w16, 7);
}

TEST(Accessors, SplitColorRef) {
    uint8_t r = 0, g = 0, b = 0;
    // Red is the lowest byte; the top byte, 0xAA, goes to no output.
    SplitColorRef(0xAA332211u, &r, &g, &b);
    EXPECT_EQ(r, 0x11);
    EXPECT_EQ(g, 0x22);
    EXPECT_EQ(b, 0x33);
}
