/*
 * Checks cropping, flipping and quarter turns by following single pixels: inputs carry their own
 * coordinates in each pixel word, so a misplaced pixel shows where it came from. Operations that
 * should give the input back, such as a full crop, two equal flips or four turns, are compared as
 * whole blocks. Refusals are tried with bad rectangles, null and a block with a damaged guard, and
 * must leave the count of live blocks as it was. Lock counts are checked through
 * geotest::ExpectUnlocked, and the last test shows that this check can see a held lock.
 */
#include "geometry/locks.h"
#include "support/test_support.h"

#include <vector>

using pxtest::Dib;

namespace {

// Pixel words that tell every position apart, fourth byte included.
uint32_t Tag(int32_t x, int32_t y) { return 0xA5000000u | (static_cast<uint32_t>(y) << 12) | static_cast<uint32_t>(x); }

// The column sits in the low 12 bits and the row in the next 12, so Tag(2, 1) is 0xA5001002. Words
// stay distinct while both are below 4,096; the largest side used here is 257.
Dib Tagged(int32_t w, int32_t h) { return pxtest::MakeImage(w, h, Tag); }

// An image with a damaged guard word: passes no validation.
HGLOBAL Damaged() {
    // One flipped bit in the last byte leaves the rest of the block as a valid image, so a refusal
    // can only come from the guard. The caller frees the handle.
    auto bytes = pxtest::Uniform(3, 2, 7).bytes();
    bytes.back() ^= 1;
    return pxtest::RawBlock(bytes);
}

}  // namespace

TEST(ClipDIB, CopiesTheRectangleRowByRow) {
    Dib in = Tagged(4, 3);
    // Right and bottom are exclusive: columns 1 to 2 and row 1 make a 2x1 result.
    RECT r{1, 1, 3, 2};
    Dib out(ClipDIB(in, &r));
    ASSERT_TRUE(out);
    EXPECT_EQ(out.width(), 2);
    EXPECT_EQ(out.height(), 1);
    EXPECT_EQ(out.pixels(), (std::vector<uint32_t>{Tag(1, 1), Tag(2, 1)}));

    RECT whole{0, 0, 4, 3};
    Dib copy(ClipDIB(in, &whole));
    EXPECT_EQ(copy.bytes(), in.bytes());

    Dib big = pxtest::Noise(37, 29, 4);
    RECT part{5, 3, 37, 29};  // ends at the last column and row
    Dib crop(ClipDIB(big, &part));
    ASSERT_TRUE(crop);
    // Sizes are asserted before the loop, since at() is then called over the full 32x26 range.
    ASSERT_EQ(crop.width(), 32);
    ASSERT_EQ(crop.height(), 26);
    for (int32_t y = 0; y < 26; ++y)
        for (int32_t x = 0; x < 32; ++x) ASSERT_EQ(crop.at(x, y), big.at(x + 5, y + 3)) << x << "," << y;
    EXPECT_EQ(IsValidDIBHandle(crop), 1);
    geotest::ExpectUnlocked(big);
}

TEST(ClipDIB, RefusesRectanglesOutsideTheImage) {
    Dib in = Tagged(4, 3);
    const long live = px::testing::LiveBlocks();
    // Each row of the table breaks one rule, so a check that is dropped shows by its own entry. In
    // the last one right - left is 2^32 - 1, which does not fit a signed 32-bit width, so the
    // edges cannot be judged by their difference alone.
    const RECT refused[] = {
        {0, 0, 5, 3},  {-1, 0, 4, 3}, {0, -1, 4, 3}, {0, 0, 4, 4},    // past an edge
        {3, 0, 1, 3},  {0, 2, 4, 1},                                  // inverted
        {2, 0, 2, 3},  {0, 1, 4, 1},  {0, 0, 0, 0},  {4, 3, 4, 3},    // empty inside the bounds
        {INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
    };
    for (const RECT &r : refused)
        EXPECT_EQ(ClipDIB(in, &r), nullptr) << r.left << "," << r.top << "," << r.right << "," << r.bottom;
    EXPECT_EQ(ClipDIB(in, nullptr), nullptr);
    // A rectangle that fits any image, so the two refusals below are owed to the handle.
    RECT r{0, 0, 1, 1};
    HGLOBAL bad = Damaged();
    EXPECT_EQ(ClipDIB(nullptr, &r), nullptr);
    EXPECT_EQ(ClipDIB(bad, &r), nullptr);
    GlobalFree(bad);
    EXPECT_EQ(px::testing::LiveBlocks(), live);
    geotest::ExpectUnlocked(in);
}

TEST(FlipDIB, ReversesRowsOrPixelsWithinRows) {
    Dib in = Tagged(5, 3);
    Dib upside(FlipDIB(in, 0));
    ASSERT_TRUE(upside);
    // Only 0 turns the rows over; any other value mirrors, negative ones included.
    for (int32_t mode : {1, 5, -1, INT32_MIN}) {
        Dib mirror(FlipDIB(in, mode));
        ASSERT_TRUE(mirror);
        // Pixel x moves to 4 - x in a row of five and the middle one stays. Whole words are
        // compared, so the bytes within a pixel must keep their order.
        for (int32_t y = 0; y < 3; ++y)
            for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(mirror.at(4 - x, y), Tag(x, y)) << mode;
        Dib back(FlipDIB(mirror, mode));
        // Either flip undoes itself, and the block must come back complete.
        EXPECT_EQ(back.bytes(), in.bytes());
    }
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(upside.at(x, 2 - y), Tag(x, y));
    Dib back(FlipDIB(upside, 0));
    EXPECT_EQ(back.bytes(), in.bytes());

    // Nothing to reverse: one row upside down, one column mirrored.
    Dib row = Tagged(6, 1), column = Tagged(1, 6);
    Dib a(FlipDIB(row, 0)), b(FlipDIB(column, 1));
    EXPECT_EQ(a.bytes(), row.bytes());
    EXPECT_EQ(b.bytes(), column.bytes());
    geotest::ExpectUnlocked(in);
}

TEST(Rotate90, TurnsAQuarterTurn) {
    const uint32_t A = 0x11223344, B = 0x55667788;
    Dib two = pxtest::MakeImage(2, 1, [&](int32_t x, int32_t) { return x ? B : A; });
    Dib turned(Rotate90(two));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned.width(), 1);
    EXPECT_EQ(turned.height(), 2);
    // The last column becomes the first row: output (x2, y2) is input (w - 1 - y2, x2), so row 0
    // reads column 1, which is B.
    EXPECT_EQ(turned.pixels(), (std::vector<uint32_t>{B, A}));

    // Stored rows (p, q), (r, s) become (q, s), (p, r).
    const uint32_t p = 1, q = 2, r = 3, s = 4;
    Dib square = pxtest::MakeImage(2, 2, [&](int32_t x, int32_t y) { return y ? (x ? s : r) : (x ? q : p); });
    Dib sq(Rotate90(square));
    EXPECT_EQ(sq.pixels(), (std::vector<uint32_t>{q, s, p, r}));
}

TEST(Rotate90, TiledWalkPlacesEveryPixel) {
    // Sizes around the tile edge, and long thin images.
    for (auto [w, h] : {std::pair{130, 67}, {64, 64}, {65, 1}, {1, 200}, {200, 1}, {129, 257}}) {
        Dib in = Tagged(w, h);
        Dib out(Rotate90(in));
        ASSERT_TRUE(out);
        // Width and height trade places. Asserted first because the loops below index by the
        // swapped sizes.
        ASSERT_EQ(out.width(), h);
        ASSERT_EQ(out.height(), w);
        for (int32_t y2 = 0; y2 < w; ++y2)
            for (int32_t x2 = 0; x2 < h; ++x2)
                ASSERT_EQ(out.at(x2, y2), Tag(w - 1 - y2, x2)) << w << "x" << h << " at " << x2 << "," << y2;
        EXPECT_EQ(IsValidDIBHandle(out), 1);
    }
    Dib in = pxtest::Noise(77, 41, 9);
    Dib once(Rotate90(in)), twice(Rotate90(once)), thrice(Rotate90(twice)), four(Rotate90(thrice));
    // Four turns make a full circle. The image is not square, so the sides swap at each turn,
    // 77x41 to 41x77 and back.
    EXPECT_EQ(four.bytes(), in.bytes());
    geotest::ExpectUnlocked(in);
}

TEST(CropFlipRotate, RejectInvalidImagesAndFailCleanly) {
    HGLOBAL bad = Damaged();
    EXPECT_EQ(FlipDIB(nullptr, 0), nullptr);
    EXPECT_EQ(FlipDIB(bad, 1), nullptr);
    EXPECT_EQ(Rotate90(nullptr), nullptr);
    EXPECT_EQ(Rotate90(bad), nullptr);
    GlobalFree(bad);

    Dib in = pxtest::Noise(9, 7, 2);
    // Lies inside the 9x7 image, so a null result below comes from the failed allocation and not
    // from a refused rectangle.
    RECT r{1, 2, 8, 6};
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return ClipDIB(in, &r); });
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return FlipDIB(in, 0); });
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return FlipDIB(in, 1); });
    pxtest::ExpectEveryAllocationFailureIsClean([&] { return Rotate90(in); });
    geotest::ExpectUnlocked(in);
}

TEST(LockCounts, AreVisibleWhereTheyAreChecked) {
#if defined(_WIN32)
    // The lock checks above read real counts: one held lock shows.
    Dib d(AllocDIBHandle(2, 2));
    GlobalLock(d);
    // The count goes from 0 to 1 and back. Fixed memory would report 0 even while locked, and the
    // checks in the other tests would then pass whatever was held.
    EXPECT_EQ(GlobalFlags(d) & GMEM_LOCKCOUNT, 1u);
    GlobalUnlock(d);
    geotest::ExpectUnlocked(d);
#else
    // Skipping keeps the report honest: here ExpectUnlocked passes without reading anything.
    GTEST_SKIP() << "this platform's global memory shows no lock counts";
#endif
}
