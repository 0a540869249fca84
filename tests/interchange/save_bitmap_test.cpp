#include "gdi_support.h"

#include <fstream>

namespace {

uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}
uint16_t U16(const std::vector<uint8_t> &b, size_t at) {
    uint16_t v;
    std::memcpy(&v, b.data() + at, 2);
    return v;
}

}  // namespace

TEST(SaveBitmap, WritesTheHeadersAndTheBitsGdiExposes) {
    struct Case {
        int32_t w, h, bits;
        uint32_t stride;
    };
    // 3 x 2 at 24 bits has rows of 12 bytes (9 padded): a 78-byte file.
    for (const Case c : {Case{3, 2, 24, 12}, Case{5, 3, 24, 16}, Case{2, 3, 32, 8}}) {
        pxtest::TempDir dir;
        auto section = gditest::MakeSection(c.w, c.h, c.bits);
        ASSERT_TRUE(section.bitmap);
        const std::vector<uint8_t> bits(section.bits, section.bits + c.stride * c.h);
        ASSERT_NE(SaveBitmap(section.bitmap, dir.path("s.bmp").c_str()), 0);
        const auto f = pxtest::ReadFile(dir.path("s.bmp"));
        const uint32_t n = c.stride * static_cast<uint32_t>(c.h);
        ASSERT_EQ(f.size(), n + 54);
        EXPECT_EQ(U16(f, 0), 0x4D42);
        EXPECT_EQ(U32(f, 2), n + 54);
        EXPECT_EQ(U32(f, 6), 0u);
        EXPECT_EQ(U32(f, 10), 54u);
        EXPECT_EQ(U32(f, 14), 40u);
        EXPECT_EQ(U32(f, 18), static_cast<uint32_t>(c.w));
        EXPECT_EQ(U32(f, 22), static_cast<uint32_t>(c.h));
        EXPECT_EQ(U16(f, 26), 1);
        EXPECT_EQ(U16(f, 28), c.bits);
        EXPECT_EQ(U32(f, 30), 0u);
        EXPECT_EQ(U32(f, 34), n);
        EXPECT_EQ(U32(f, 38), 7874u);
        EXPECT_EQ(U32(f, 42), 7874u);
        EXPECT_EQ(U32(f, 46), 0u);
        EXPECT_EQ(U32(f, 50), 0u);
        EXPECT_TRUE(std::equal(bits.begin(), bits.end(), f.begin() + 54));
        EXPECT_TRUE(std::equal(bits.begin(), bits.end(), section.bits)) << "the bitmap is not changed";
    }
}

TEST(SaveBitmap, TopDownSectionsAreWrittenAsGdiHoldsThem) {
    // GDI describes a top-down section with a positive height, so its bits
    // go out top row first under a header that says bottom row first: a
    // reader shows such a file upside down.
    pxtest::TempDir dir;
    auto section = gditest::MakeSection(2, -3, 32);
    ASSERT_TRUE(section.bitmap);
    ASSERT_NE(SaveBitmap(section.bitmap, dir.path("t.bmp").c_str()), 0);
    const auto f = pxtest::ReadFile(dir.path("t.bmp"));
    ASSERT_EQ(f.size(), 54u + 24u);
    EXPECT_EQ(U32(f, 22), 3u);
    EXPECT_EQ(U32(f, 54), gditest::Paint(0, 0));
    EXPECT_EQ(U32(f, 54 + 16), gditest::Paint(0, 2));
}

TEST(SaveBitmap, ReplacesAnExistingFile) {
    pxtest::TempDir dir;
    std::ofstream(dir.path("x.bmp"), std::ios::binary) << std::string(3000, 'q');
    auto section = gditest::MakeSection(3, 2, 24);
    ASSERT_NE(SaveBitmap(section.bitmap, dir.path("x.bmp").c_str()), 0);
    EXPECT_EQ(pxtest::ReadFile(dir.path("x.bmp")).size(), 78u);
}

TEST(SaveBitmap, BitmapsWithoutExposedBitsAreFetchedFromGdi) {
    // Screen-compatible bitmaps keep their bits to GDI; the file holds them
    // as its header says: the bitmap's depth and row length, bottom row
    // first. GetBitmapFromDIB(.., 0) puts the image's row 0 at the bottom,
    // so the file's pixels are the image's rows in storage order.
    for (const auto &[w, h] : {std::pair{1, 1}, std::pair{5, 3}, std::pair{64, 7}}) {
        pxtest::TempDir dir;
        pxtest::Dib img = pxtest::Noise(w, h, static_cast<uint32_t>(w + h));
        gditest::Bitmap ddb(GetBitmapFromDIB(img, 0));
        ASSERT_TRUE(ddb);
        BITMAP bm;
        ASSERT_EQ(GetObjectA(ddb, sizeof bm, &bm), static_cast<int>(sizeof bm));
        ASSERT_EQ(bm.bmBits, nullptr);
        ASSERT_EQ(bm.bmBitsPixel, 32) << "a 32-bit screen";
        ASSERT_NE(SaveBitmap(ddb, dir.path("d.bmp").c_str()), 0);
        const auto f = pxtest::ReadFile(dir.path("d.bmp"));
        const uint32_t n = static_cast<uint32_t>(w * h * 4);
        ASSERT_EQ(f.size(), n + 54);
        EXPECT_EQ(U32(f, 2), n + 54);
        EXPECT_EQ(U32(f, 18), static_cast<uint32_t>(w));
        EXPECT_EQ(U32(f, 22), static_cast<uint32_t>(h));
        EXPECT_EQ(U16(f, 28), 32);
        EXPECT_EQ(U32(f, 34), n);
        const auto pixels = img.pixels();
        for (size_t i = 0; i < pixels.size(); ++i)
            ASSERT_EQ(U32(f, 54 + i * 4) & 0x00FFFFFFu, pixels[i] & 0x00FFFFFFu) << w << "x" << h << " pixel " << i;
    }
}

#ifdef _WIN32
// Device-dependent bitmaps of other depths keep rows of whole 16-bit words,
// shorter than the whole 32-bit words GDI hands out: the file has the
// bitmap's own row length, as its header says (width 3 at 24 bits: 10 bytes,
// where GDI delivers 12; width 9 at 1 bit: 2 bytes, where GDI delivers 4).
TEST(SaveBitmap, DeviceBitmapsOfOtherDepthsKeepTheirRowLength) {
    struct Case {
        int32_t w, h, bits, row_bytes;
    };
    for (const Case c : {Case{3, 2, 24, 10}, Case{5, 3, 24, 16}, Case{9, 3, 1, 2}, Case{17, 2, 1, 4}}) {
        // Rows top first, each byte telling its row and column apart; the
        // padding of 1-bit rows past the width is left 0, as GDI keeps it.
        std::vector<uint8_t> bits(static_cast<size_t>(c.row_bytes * c.h));
        const int used = (c.w * c.bits + 7) / 8;
        for (int32_t y = 0; y < c.h; ++y)
            for (int x = 0; x < used; ++x) bits[static_cast<size_t>(y * c.row_bytes + x)] = static_cast<uint8_t>(0x40 * (y + 1) + x * 3 + 1);
        if (c.bits == 1) {
            const int spare = used * 8 - c.w;  // bits past the width in the last byte
            for (int32_t y = 0; y < c.h; ++y) bits[static_cast<size_t>(y * c.row_bytes + used - 1)] &= static_cast<uint8_t>(0xFF << spare);
        }
        gditest::Bitmap ddb(CreateBitmap(c.w, c.h, 1, static_cast<UINT>(c.bits), bits.data()));
        ASSERT_TRUE(ddb);
        BITMAP bm;
        ASSERT_EQ(GetObjectA(ddb, sizeof bm, &bm), static_cast<int>(sizeof bm));
        ASSERT_EQ(bm.bmBits, nullptr);
        ASSERT_EQ(bm.bmWidthBytes, c.row_bytes);
        pxtest::TempDir dir;
        ASSERT_NE(SaveBitmap(ddb, dir.path("d.bmp").c_str()), 0) << c.w << "x" << c.h << "x" << c.bits;
        const auto f = pxtest::ReadFile(dir.path("d.bmp"));
        const uint32_t n = static_cast<uint32_t>(c.row_bytes * c.h);
        ASSERT_EQ(f.size(), n + 54);
        EXPECT_EQ(U16(f, 28), c.bits);
        EXPECT_EQ(U32(f, 34), n);
        // Bottom row first, each at the bitmap's own length.
        for (int32_t r = 0; r < c.h; ++r)
            for (int x = 0; x < used; ++x)
                EXPECT_EQ(f[static_cast<size_t>(54 + r * c.row_bytes + x)], bits[static_cast<size_t>((c.h - 1 - r) * c.row_bytes + x)])
                    << c.w << "x" << c.h << "x" << c.bits << " file row " << r << " byte " << x;
    }
}
#endif

TEST(SaveBitmap, AFailedWriteLeavesTheOldFile) {
    pxtest::TempDir dir;
    const std::string name = dir.path("old.bmp");
    std::ofstream(name, std::ios::binary) << "old bytes";
    auto section = gditest::MakeSection(3, 2, 24);
    px::testing::FailFileWritesAfter(60);
    EXPECT_EQ(SaveBitmap(section.bitmap, name.c_str()), 0);
    px::testing::FailFileWritesAfter(-1);
    const auto f = pxtest::ReadFile(name);
    EXPECT_EQ(std::string(f.begin(), f.end()), "old bytes");
    EXPECT_EQ(pxtest::FilesIn(dir), std::vector<std::string>{"old.bmp"});
}

TEST(SaveBitmap, WhatNamesNoBitmapOrNoFileGivesZero) {
    pxtest::TempDir dir;
    HBITMAP deleted;
    {
        auto gone = gditest::MakeSection(2, 2, 24);
        deleted = gone.bitmap;
    }
    pxtest::Dib image = pxtest::Uniform(2, 2, 1);
    EXPECT_EQ(SaveBitmap(nullptr, dir.path("a.bmp").c_str()), 0);
    EXPECT_EQ(SaveBitmap(deleted, dir.path("b.bmp").c_str()), 0);
    EXPECT_EQ(SaveBitmap(static_cast<HBITMAP>(image.get()), dir.path("c.bmp").c_str()), 0);
    for (const char *name : {"a.bmp", "b.bmp", "c.bmp"}) EXPECT_FALSE(std::ifstream(dir.path(name)).good()) << name;

    auto section = gditest::MakeSection(3, 2, 24);
    EXPECT_EQ(SaveBitmap(section.bitmap, nullptr), 0);
    EXPECT_EQ(SaveBitmap(section.bitmap, dir.path("missing/x.bmp").c_str()), 0) << "the folder does not exist";
}
