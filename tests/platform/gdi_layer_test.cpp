// The GDI services the interchange operations rely on, as the platform gives
// them: run against the library's own subset and against Windows' (Wine's).
#include "interchange/gdi_support.h"

using gditest::Bitmap;
using gditest::Paint;

// Checks GDI calls on small bitmaps, comparing pixels with the known values of Paint wherever
// their order matters. Bitmaps are described through GetObject, read back with GetDIBits and built
// with CreateDIBitmap, the last two in both row orders; after that come the refusals, for the
// screen context and for handles that are stale, null or of another kind. Paint counts rows from
// the top of the picture, so the tests convert whenever a buffer starts at the bottom. Each test
// makes its own objects, so their order does not matter.
TEST(Gdi, GetObjectDescribesBitmapsInThePlatformsBitmapSize) {
    // 24 bytes in 32-bit programs; 64-bit ones have a pointer-sized bmBits.
    EXPECT_EQ(sizeof(BITMAP), sizeof(void *) == 8 ? 32u : 24u);
    gditest::ScreenDC dc;
    Bitmap ddb(CreateCompatibleBitmap(dc, 5, 3));
    ASSERT_TRUE(ddb);
    BITMAP bm{};
    EXPECT_EQ(GetObjectA(ddb, 0, nullptr), static_cast<int>(sizeof(BITMAP))) << "no buffer: the size it needs";
    EXPECT_EQ(GetObjectA(ddb, static_cast<int>(sizeof(BITMAP)) - 1, &bm), 0);
    ASSERT_EQ(GetObjectA(ddb, sizeof(BITMAP), &bm), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(bm.bmWidth, 5);
    EXPECT_EQ(bm.bmHeight, 3);
    EXPECT_EQ(bm.bmPlanes, 1);
    EXPECT_EQ(bm.bmBitsPixel, 32) << "compatible with a 32-bit screen";
    EXPECT_EQ(bm.bmWidthBytes, 20);
    EXPECT_EQ(bm.bmBits, nullptr);
}

TEST(Gdi, DibSectionsPadRowsToWholeWords) {
    struct Case {
        int32_t w, h, bits, stride;
    };
    // A row takes w * bits / 8 bytes, rounded up to a multiple of 4: 3 pixels at 24 bits are 9
    // bytes and become 12, 1 pixel is 3 and becomes 4, and 4 pixels fill 12 exactly.
    for (const Case c : {Case{3, 2, 24, 12}, Case{1, 1, 24, 4}, Case{4, -2, 24, 12}, Case{3, 2, 32, 12}, Case{2, -5, 32, 8}}) {
        auto s = gditest::MakeSection(c.w, c.h, c.bits);
        ASSERT_TRUE(s.bitmap);
        ASSERT_NE(s.bits, nullptr);
        BITMAP bm{};
        ASSERT_EQ(GetObjectA(s.bitmap, sizeof(BITMAP), &bm), static_cast<int>(sizeof(BITMAP)));
        EXPECT_EQ(bm.bmWidthBytes, c.stride) << c.w << "x" << c.h << "@" << c.bits;
        EXPECT_EQ(bm.bmHeight, c.h < 0 ? -c.h : c.h) << "described with a positive height either way";
        EXPECT_EQ(bm.bmBitsPixel, c.bits);
        EXPECT_EQ(bm.bmBits, s.bits);
    }
}

TEST(Gdi, GetDIBitsCountsScanLinesInTheHeadersOrder) {
    // A 3 x 4 picture; scan lines count from the bottom for a positive
    // height, from the top for a negative one.
    auto s = gditest::MakeSection(3, 4, 32);
    ASSERT_TRUE(s.bitmap);
    gditest::ScreenDC dc;
    // GetDIBits gets this as a BITMAPINFO, so room for a full colour table follows the header.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[256];
    } info{};
    for (int32_t sign : {1, -1}) {
        // Rebuilt on each pass, because GetDIBits may write to the header it is given.
        info.h = gditest::Header(3, sign * 4, 32);
        std::vector<uint32_t> out(3 * 2, 0xDEADBEEFu);
        ASSERT_EQ(GetDIBits(dc, s.bitmap, 1, 2, out.data(), reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS), 2);
        for (int32_t k = 0; k < 2; ++k)
            for (int32_t x = 0; x < 3; ++x) {
                const int32_t from_top = sign < 0 ? 1 + k : 4 - 1 - (1 + k);
                EXPECT_EQ(out[static_cast<size_t>(k * 3 + x)], Paint(x, from_top)) << sign << " line " << k;
            }
    }
}

TEST(Gdi, CreateDIBitmapTakesBothRowOrdersAndTwentyFourBits) {
    gditest::ScreenDC dc;
    for (int32_t sign : {1, -1}) {
        // The 24-bit source's rows are padded to 8 bytes.
        const int32_t w = 2, h = 3;
        // Two pixels fill 6 of a row's 8 bytes; the other two keep 0xEE, so a reader that ignored
        // the padding would give wrong colours from the second row on.
        std::vector<uint8_t> src(8 * h, 0xEE);
        for (int32_t r = 0; r < h; ++r)
            for (int32_t x = 0; x < w; ++x) {
                const uint32_t v = Paint(x, sign < 0 ? r : h - 1 - r);
                std::memcpy(src.data() + r * 8 + x * 3, &v, 3);
            }
        BITMAPINFOHEADER hd = gditest::Header(w, sign * h, 24);
        Bitmap b(CreateDIBitmap(dc, &hd, CBM_INIT, src.data(), reinterpret_cast<BITMAPINFO *>(&hd), DIB_RGB_COLORS));
        ASSERT_TRUE(b);
        const auto picture = gditest::PictureOf(b, w, h);
        for (int32_t t = 0; t < h; ++t)
            for (int32_t x = 0; x < w; ++x) EXPECT_EQ(picture[static_cast<size_t>(t * w + x)], Paint(x, t) & 0xFFFFFFu) << sign;
    }
}

TEST(Gdi, TheScreenContextTakesNoBitmap) {
    gditest::ScreenDC dc;
    Bitmap b(CreateCompatibleBitmap(dc, 2, 2));
    ASSERT_TRUE(b);
    EXPECT_EQ(SelectObject(dc, b), nullptr);
    // Refused, so not held by the context: it can be deleted.
    HBITMAP other = CreateCompatibleBitmap(dc, 2, 2);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(SelectObject(dc, other), nullptr);
    EXPECT_NE(DeleteObject(other), 0);
}

TEST(Gdi, HandlesThatNameNothingAreRefused) {
    // Held as a plain handle because the test itself gives it back twice at the end.
    HDC dc = GetDC(nullptr);
    ASSERT_NE(dc, nullptr);
    HBITMAP b = CreateCompatibleBitmap(dc, 2, 2);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(DeleteObject(b), 0);
    EXPECT_EQ(DeleteObject(b), 0) << "deleted twice";
    BITMAP bm{};
    EXPECT_EQ(GetObjectA(b, sizeof(BITMAP), &bm), 0);
    uint32_t pixel[4];
    BITMAPINFOHEADER hd = gditest::Header(2, 2, 32);
    EXPECT_EQ(GetDIBits(dc, b, 0, 2, pixel, reinterpret_cast<BITMAPINFO *>(&hd), DIB_RGB_COLORS), 0);
    EXPECT_EQ(DeleteObject(nullptr), 0);
    EXPECT_EQ(GetObjectA(nullptr, sizeof(BITMAP), &bm), 0);
    pxtest::Dib image = pxtest::Uniform(2, 2, 1);
    EXPECT_EQ(GetObjectA(image.get(), sizeof(BITMAP), &bm), 0) << "an image handle is no GDI object";
    EXPECT_EQ(DeleteObject(image.get()), 0);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 1);
    EXPECT_EQ(ReleaseDC(nullptr, dc), 0) << "given back twice";
}
