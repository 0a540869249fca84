#include "gdi_support.h"

using gditest::Bitmap;
using gditest::Paint;
using pxtest::Dib;

namespace {

struct Shape {
    int32_t w, h;  // h < 0: a top-down DIB
    int bits;
};

// The header a converted bitmap's block must carry.
void ExpectLibraryHeader(const Dib &d, int32_t w, int32_t h) {
    const auto b = d.bytes();
    auto at = [&](size_t i) {
        int32_t v;
        std::memcpy(&v, b.data() + i, 4);
        return v;
    };
    EXPECT_EQ(at(0), 40);
    EXPECT_EQ(at(4), w);
    EXPECT_EQ(at(8), h);
    EXPECT_EQ(at(12), 1 | (32 << 16));  // planes, bits per pixel
    EXPECT_EQ(at(16), 0);
    EXPECT_EQ(at(20), w * h * 4);
    EXPECT_EQ(at(24), 7874);
    EXPECT_EQ(at(28), 7874);
    EXPECT_EQ(at(32), 0);
    EXPECT_EQ(at(36), 0);
    EXPECT_EQ(IsValidDIBHandle(d), 1);
}

}  // namespace

TEST(GetHandleFormBitmap, DibSectionsComeOutTheSameWayUp) {
    // GDI shows an image's row 0 at the bottom, so the block's row y holds
    // the picture's row h - 1 - y, whichever order the section stores.
    for (const Shape s : {Shape{5, 3, 32}, Shape{5, -3, 32}, Shape{5, 3, 24}, Shape{3, -4, 24}, Shape{1, 1, 24}}) {
        auto section = gditest::MakeSection(s.w, s.h, s.bits);
        ASSERT_TRUE(section.bitmap);
        const int32_t rows = s.h < 0 ? -s.h : s.h;
        Dib d(GetHandleFormBitmap(section.bitmap));
        ASSERT_TRUE(d);
        ExpectLibraryHeader(d, s.w, rows);
        // 24-bit pixels come with a fourth byte of 0.
        const uint32_t mask = s.bits == 24 ? 0x00FFFFFFu : 0xFFFFFFFFu;
        for (int32_t y = 0; y < rows; ++y)
            for (int32_t x = 0; x < s.w; ++x)
                ASSERT_EQ(d.at(x, y), Paint(x, rows - 1 - y) & mask) << s.w << "x" << s.h << "@" << s.bits << " (" << x << "," << y << ")";
    }
}

TEST(GetHandleFormBitmap, CreateDIBitmapBitmapsComeOutTheSameWayUp) {
    gditest::ScreenDC dc;
    for (int32_t sign : {1, -1}) {
        const int32_t w = 4, h = 3;
        // Source rows in the order the header's sign means.
        std::vector<uint32_t> src;
        for (int32_t r = 0; r < h; ++r)
            for (int32_t x = 0; x < w; ++x) src.push_back(Paint(x, sign < 0 ? r : h - 1 - r));
        BITMAPINFOHEADER hd = gditest::Header(w, sign * h, 32);
        Bitmap b(CreateDIBitmap(dc, &hd, CBM_INIT, src.data(), reinterpret_cast<BITMAPINFO *>(&hd), DIB_RGB_COLORS));
        ASSERT_TRUE(b);
        Dib d(GetHandleFormBitmap(b));
        ASSERT_TRUE(d);
        ExpectLibraryHeader(d, w, h);
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x) EXPECT_EQ(d.at(x, y), Paint(x, h - 1 - y)) << sign << " (" << x << "," << y << ")";
    }
}

TEST(GetHandleFormBitmap, AsksForEveryRowOfTallAndWideBitmaps) {
    for (const Shape s : {Shape{1, 70000, 32}, Shape{70000, 2, 32}}) {
        auto section = gditest::MakeSection(s.w, s.h, s.bits);
        ASSERT_TRUE(section.bitmap);
        Dib d(GetHandleFormBitmap(section.bitmap));
        ASSERT_TRUE(d);
        ASSERT_EQ(d.width(), s.w);
        ASSERT_EQ(d.height(), s.h);
        bool same = true;
        for (int32_t y = 0; y < s.h && same; ++y)
            for (int32_t x = 0; x < s.w && same; ++x) same = d.at(x, y) == Paint(x, s.h - 1 - y);
        EXPECT_TRUE(same) << s.w << "x" << s.h;
        EXPECT_EQ(IsValidDIBHandle(d), 1);
    }
}

TEST(GetHandleFormBitmap, WhatNamesNoBitmapGivesZero) {
    const long blocks = px::testing::LiveBlocks();
    HBITMAP deleted;
    {
        auto section = gditest::MakeSection(2, 2, 32);
        deleted = section.bitmap;
    }
    Dib image = pxtest::Uniform(2, 2, 7);
    gditest::ScreenDC dc;
    EXPECT_EQ(GetHandleFormBitmap(nullptr), nullptr);
    EXPECT_EQ(GetHandleFormBitmap(deleted), nullptr);
    EXPECT_EQ(GetHandleFormBitmap(static_cast<HBITMAP>(image.get())), nullptr) << "an image handle is no bitmap";
    EXPECT_EQ(GetHandleFormBitmap(reinterpret_cast<HBITMAP>(static_cast<HDC>(dc))), nullptr) << "nor is a device context";
    EXPECT_EQ(px::testing::LiveBlocks(), blocks + 1);
}

TEST(GetHandleFormBitmap, SizesNoImageCanHoldGiveZero) {
    // 16384 x 32768 pixels are 2 GiB as an image, past the limit of a block.
    // Windows makes such a bitmap at 1 bit per pixel (64 MiB, which a 32-bit
    // process can map); the library's own subset offers 24 bits at the
    // least (1.5 GiB). Nothing is allocated and no bit is read, so the pages
    // GDI reserved are never touched.
    struct {
        BITMAPINFOHEADER h;
        RGBQUAD colours[2];
    } info{};
#if defined(_WIN32)
    info.h = gditest::Header(16384, 32768, 1);
#else
    info.h = gditest::Header(16384, 32768, 24);
#endif
    void *bits = nullptr;
    Bitmap huge(CreateDIBSection(nullptr, reinterpret_cast<BITMAPINFO *>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
    ASSERT_TRUE(huge);
    const long blocks = px::testing::LiveBlocks();
    px::testing::ResetAllocationCount();
    EXPECT_EQ(GetHandleFormBitmap(huge), nullptr);
    EXPECT_EQ(px::testing::AllocationCount(), 0);
    EXPECT_EQ(px::testing::LiveBlocks(), blocks);
}

TEST(GetHandleFormBitmap, AllocationFailureIsClean) {
    auto section = gditest::MakeSection(6, 5, 32);
    ASSERT_TRUE(section.bitmap);
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return static_cast<void *>(GetHandleFormBitmap(section.bitmap)); });
}

TEST(GetBitmapFromDIB, FlagsGiveMirrorImagesAndTheImageStaysUnchanged) {
    Dib img = pxtest::Noise(6, 4, 21);
    const auto before = img.bytes();
    Bitmap bottom_up(GetBitmapFromDIB(img, 0)), top_down(GetBitmapFromDIB(img, 1)), any_flag(GetBitmapFromDIB(img, -7));
    ASSERT_TRUE(bottom_up);
    ASSERT_TRUE(top_down);
    ASSERT_TRUE(any_flag);
    EXPECT_EQ(img.bytes(), before) << "the block is not written, not even its header";

    BITMAP bm{};
    ASSERT_EQ(GetObjectA(bottom_up, sizeof(BITMAP), &bm), static_cast<int>(sizeof(BITMAP)));
    EXPECT_EQ(bm.bmWidth, 6);
    EXPECT_EQ(bm.bmHeight, 4);
    EXPECT_EQ(bm.bmBits, nullptr) << "a screen-compatible bitmap keeps its bits to itself";

    const auto picture = gditest::PictureOfImage(img);  // row 0 at the bottom
    EXPECT_EQ(gditest::PictureOf(bottom_up, 6, 4), picture);
    // Top-down: row 0 at the top, i.e. the block's rows in storage order.
    EXPECT_EQ(gditest::PictureOf(top_down, 6, 4), img.pixels());
    EXPECT_EQ(gditest::PictureOf(any_flag, 6, 4), img.pixels());
}

TEST(GetBitmapFromDIB, RoundTripGivesTheSameImage) {
    for (const Shape s : {Shape{1, 1, 32}, Shape{7, 5, 32}, Shape{64, 3, 32}}) {
        Dib img = pxtest::Noise(s.w, s.h, 5);
        Bitmap b(GetBitmapFromDIB(img, 0));
        ASSERT_TRUE(b);
        Dib back(GetHandleFormBitmap(b));
        ASSERT_TRUE(back);
        EXPECT_EQ(back.bytes(), img.bytes()) << s.w << "x" << s.h;
    }
}

TEST(GetBitmapFromDIB, GdiIsShownAHeaderOfItsOwn) {
    // A block that passes validation may hold any biSize, plane count and
    // colour counts. GDI never sees them: read as they stand, biSize 124
    // would have it read 124 header bytes from a 48-byte block, and 256
    // colours a table past the pixels.
    Dib img = pxtest::Uniform(1, 1, 0x00112233u);
    auto *p = static_cast<uint8_t *>(GlobalLock(img));
    const uint32_t size = 124, colours = 256;
    const uint16_t planes = 7;
    std::memcpy(p + 0, &size, 4);
    std::memcpy(p + 12, &planes, 2);
    std::memcpy(p + 32, &colours, 4);
    std::memcpy(p + 36, &colours, 4);
    GlobalUnlock(img);
    ASSERT_EQ(IsValidDIBHandle(img), 1);
    const auto before = img.bytes();
    for (int32_t flag : {0, 1}) {
        Bitmap b(GetBitmapFromDIB(img, flag));
        ASSERT_TRUE(b);
        EXPECT_EQ(gditest::PictureOf(b, 1, 1), std::vector<uint32_t>{0x00112233u});
    }
    EXPECT_EQ(img.bytes(), before);
}

TEST(GetBitmapFromDIB, InvalidImagesGiveZero) {
    Dib img = pxtest::Noise(3, 3, 2);
    auto damaged = img.bytes();
    damaged[damaged.size() - 1] ^= 1;
    HGLOBAL bad = pxtest::RawBlock(damaged);
    const long live = gditest::LiveGdiObjects();
    EXPECT_EQ(GetBitmapFromDIB(nullptr, 0), nullptr);
    EXPECT_EQ(GetBitmapFromDIB(nullptr, 1), nullptr);
    EXPECT_EQ(GetBitmapFromDIB(bad, 0), nullptr);
    EXPECT_EQ(GetBitmapFromDIB(bad, 1), nullptr);
    EXPECT_EQ(gditest::LiveGdiObjects(), live);
    GlobalFree(bad);
}

TEST(GdiInterchange, EveryContextAndTemporaryBitmapIsGivenBack) {
    // The count must see a bitmap come and go, or the check below says nothing.
    const long idle = gditest::LiveGdiObjects();
    {
        gditest::ScreenDC dc;
        Bitmap probe(CreateCompatibleBitmap(dc, 1, 1));
        ASSERT_TRUE(probe);
        ASSERT_GT(gditest::LiveGdiObjects(), idle);
    }
    Dib img = pxtest::Noise(5, 4, 3);
    auto section = gditest::MakeSection(4, 4, 32);
    auto round = [&] {
        for (int32_t flag : {0, 1}) {
            Bitmap b(GetBitmapFromDIB(img, flag));
            ASSERT_TRUE(b);
            Dib d(GetHandleFormBitmap(b));
            ASSERT_TRUE(d);
        }
        Dib d(GetHandleFormBitmap(section.bitmap));
        ASSERT_TRUE(d);
    };
    round();  // the platform may keep contexts it hands out cached from here on
    const long before = gditest::LiveGdiObjects();
    for (int i = 0; i < 25; ++i) round();
    EXPECT_EQ(gditest::LiveGdiObjects(), before);
}
