/*
 * Pins down the memory layout of an image block and how the functions that make, check and free
 * one behave at its limits. A block is a 40-byte header, w * h * 4 bytes of pixels and a 4-byte
 * guard word. Several cases therefore take a valid block's bytes, damage one field or cut the end,
 * and wrap the result as a handle again. Validity and release are separate matters: a block that
 * fails the check must still be freed.
 */
#include "support/test_support.h"

#include <cstring>

using pxtest::Dib;

namespace {

// Copying the bytes avoids the alignment and aliasing rules a pointer cast would break. The caller
// must keep at + 4 within b.
int32_t Field32(const std::vector<uint8_t> &b, size_t at) {
    int32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// A valid 3 x 2 block as raw bytes, to be damaged by the cases below.
std::vector<uint8_t> ValidBytes() {
    // The size is 40 + 3 * 2 * 4 + 4 = 68 bytes, which puts the guard word at offset 64; the cases
    // that damage it depend on that.
    Dib d(AllocDIBHandle(3, 2));
    return d.bytes();
}

}  // namespace

TEST(AllocDIBHandle, WritesTheHeaderPixelsAndGuard) {
    Dib d(AllocDIBHandle(1, 1));
    auto b = d.bytes();
    ASSERT_EQ(b.size(), 48u);
    // The fourth word packs two fields: planes 1 in the low half and 0x20 = 32 bits per pixel in
    // the high half. The sixth is the image size, 1 * 1 * 4. The last is the single zeroed pixel
    // at offset 40, so the guard follows at 44.
    const int32_t want[] = {40, 1, 1, 0x00200001, 0, 4, 7874, 7874, 0, 0, 0};
    for (int i = 0; i < 11; ++i) EXPECT_EQ(Field32(b, i * 4), want[i]) << "field at byte " << i * 4;
    EXPECT_EQ(static_cast<uint32_t>(Field32(b, 44)), 0x55AA55AAu);
    EXPECT_EQ(IsValidDIBHandle(d), 1);

    Dib d32(AllocDIBHandle(3, 2));
    auto b32 = d32.bytes();
    ASSERT_EQ(b32.size(), 68u);
    EXPECT_EQ(static_cast<uint32_t>(Field32(b32, 64)), 0x55AA55AAu);
    for (size_t i = 40; i < 64; ++i) EXPECT_EQ(b32[i], 0);
}

TEST(AllocDIBHandle, EmptySizeGivesAnInvalidBlockThatFrees) {
    DIBHandle h = AllocDIBHandle(0, 10);
    ASSERT_NE(h, nullptr);
    // No pixels leaves 40 + 0 + 4 bytes. The block is real although invalid, so it still has to be
    // freed.
    EXPECT_EQ(GlobalSize(h), 44u);
    EXPECT_EQ(IsValidDIBHandle(h), 0);
    EXPECT_EQ(FreeDIBHandle(h), nullptr);
}

TEST(AllocDIBHandle, RefusesSizesOutsideTheDataModel) {
    const long live = px::testing::LiveBlocks();
    // Besides negative sizes, these sit at the edge: 65536 * 8192 * 4 is exactly 2^31, and 23171 *
    // 23171 * 4 = 2147580964 is just above it.
    const int32_t cases[][2] = {{-1, 1}, {1, -1}, {-5, -5}, {INT32_MIN, 1}, {65536, 8192},
                                {23171, 23171}, {INT32_MAX, INT32_MAX}, {536870901, 1}};
    for (auto &c : cases) EXPECT_EQ(AllocDIBHandle(c[0], c[1]), nullptr) << c[0] << " x " << c[1];
    EXPECT_EQ(px::testing::LiveBlocks(), live);
    // The largest block the data model allows: w * h * 4 + 44 == 2^31 - 1 is
    // not a multiple of 4, so the limit is the largest whole pixel count below.
    EXPECT_TRUE(px::SizeFits(536870900, 1));
    // 536870900 * 4 + 44 = 2147483644 still fits; one more pixel gives 2147483648, one past the
    // signed 32-bit maximum.
    EXPECT_FALSE(px::SizeFits(536870901, 1));
}

TEST(IsValidDIBHandle, ChecksExactlyTheDocumentedFields) {
    struct Case {
        const char *what;
        size_t at;
        int32_t value;
        int expected;
    };
    // Each value replaces a whole 32-bit word, so offset 12 sets planes and bit depth together:
    // 0x00180001 means 24 bits and 1 plane. The true image size is 24, so 28 is refused, yet -24
    // is accepted.
    const Case cases[] = {
        {"24 bits per pixel", 12, 0x00180001, 0}, {"compression 3", 16, 3, 0},
        {"negative width", 4, -3, 0},           {"negative height", 8, -2, 0},
        {"size image + 4", 20, 28, 0},          {"guard word changed", 64, 0x55AA55AB, 0},
        {"biSize 0", 0, 0, 1},                  {"planes 7", 12, 0x00200007, 1},
        {"resolutions", 24, 1, 1},              {"colour counts", 32, 99, 1},
        {"negated size image", 20, -24, 1},
    };
    for (const auto &c : cases) {
        auto bytes = ValidBytes();
        std::memcpy(bytes.data() + c.at, &c.value, 4);
        HGLOBAL h = pxtest::RawBlock(bytes);
        EXPECT_EQ(IsValidDIBHandle(h), c.expected) << c.what;
        EXPECT_EQ(FreeDIBHandle(h), nullptr) << c.what << ": freed whatever its validity";
    }
}

TEST(IsValidDIBHandle, NeverReadsPastABlockShorterThanItsHeader) {
    auto bytes = ValidBytes();
    // Header says 3 x 2 but the block ends before the guard word, or even
    // inside the header.
    for (size_t keep : {size_t{64}, size_t{41}, size_t{20}, size_t{0}}) {
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<long>(keep));
        HGLOBAL h = pxtest::RawBlock(cut);
        EXPECT_EQ(IsValidDIBHandle(h), 0) << keep << " bytes";
        GlobalFree(h);
    }
    // A header whose w * h * 4 overflows 32 bits is outside the data model.
    int32_t big = 65536;
    // 65536 * 65536 * 4 is 2^34, which wraps to 0 in 32 bits and would match the zero image size
    // stored below. The check has to see the unwrapped product.
    std::memcpy(bytes.data() + 4, &big, 4);
    std::memcpy(bytes.data() + 8, &big, 4);
    int32_t zero = 0;
    std::memcpy(bytes.data() + 20, &zero, 4);
    HGLOBAL h = pxtest::RawBlock(bytes);
    EXPECT_EQ(IsValidDIBHandle(h), 0);
    GlobalFree(h);
}

TEST(IsValidDIBHandle, RefusesHandlesThatNameNoBlock) {
    EXPECT_EQ(IsValidDIBHandle(nullptr), 0);
    DIBHandle freed = AllocDIBHandle(2, 2);
    ASSERT_EQ(FreeDIBHandle(freed), nullptr);
    // The stale handle is used on purpose: both the check and the lock must report that it names
    // no block.
    EXPECT_EQ(IsValidDIBHandle(freed), 0);
    EXPECT_EQ(GlobalLock(freed), nullptr);
}

TEST(FreeDIBHandle, NullReleasesNothing) { EXPECT_EQ(FreeDIBHandle(nullptr), nullptr); }

TEST(ImgNewDib, FillsWithTheColourRefBytes) {
    for (COLORREF c : {0x00FF8040u, 0x12FF8040u}) {
        Dib d(ImgNewDib(2, 2, c, 0));
        ASSERT_EQ(IsValidDIBHandle(d), 1);
        // A COLORREF holds red in its low byte, a pixel holds blue there. So 0x00FF8040, red 0x40,
        // green 0x80 and blue 0xFF, is stored as 0x004080FF, and the second colour's top byte 0x12
        // is dropped.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(d.at(i % 2, i / 2), 0x004080FFu);
    }
}

TEST(ImgNewDib, BlackEqualsAllocAndEmptySizesAreInvalid) {
    Dib a(ImgNewDib(5, 3, 0, 0)), b(AllocDIBHandle(5, 3));
    // Equal bytes hold because a new block's pixels are already zero, which is black.
    EXPECT_EQ(a.bytes(), b.bytes());
    DIBHandle empty = ImgNewDib(0, 5, 0x123456, 0);
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(IsValidDIBHandle(empty), 0);
    FreeDIBHandle(empty);
    EXPECT_EQ(ImgNewDib(-1, 5, 0, 0), nullptr);
}

TEST(ImgNewDib, NonzeroFlagKeepsTheBlockLayout) {
    // Even for tiny images, where a packed grey layout would run past the block.
    for (int32_t flag : {1, -7}) {
        Dib d(ImgNewDib(3, 3, 0x00FF8040u, flag));
        ASSERT_EQ(IsValidDIBHandle(d), 1);
        Dib plain(ImgNewDib(3, 3, 0x00FF8040u, 0));
        // The flag 0 image is the reference: a nonzero flag, positive or negative, must not change
        // a single byte.
        EXPECT_EQ(d.bytes(), plain.bytes());
    }
}

TEST(ImgNewDib, FailedAllocationLeavesNothing) {
    pxtest::ExpectEveryAllocationFailureIsClean([] { return ImgNewDib(7, 5, 0xFF, 0); });
}

TEST(PixvaneImagePixels, AtByte40OfValidBlocksWhateverBiSize) {
    // A valid block may hold any biSize; an invalid one gives no address and
    // leaves the sizes as they were.
    struct Case {
        const char *what;
        size_t at;
        uint32_t value;
        bool valid;
    };
    // Adding biSize 0x40000000 to the block's start would land far outside its 68 bytes, so these
    // cases pass only if the pixel offset is the constant 40.
    const Case cases[] = {
        {"as made", 0, 40, true},          {"biSize 0", 0, 0, true},
        {"biSize 124", 0, 124, true},      {"biSize 0x40000000", 0, 0x40000000u, true},
        {"guard word changed", 64, 1, false}, {"compression 3", 16, 3, false},
    };
    for (const auto &c : cases) {
        auto bytes = ValidBytes();
        std::memcpy(bytes.data() + c.at, &c.value, 4);
        HGLOBAL h = pxtest::RawBlock(bytes);
        // Locked only to learn the block's address for the comparison below, then unlocked so that
        // the call under test starts with no lock held.
        auto *block = static_cast<uint8_t *>(GlobalLock(h));
        GlobalUnlock(h);
        // No image has size -1, so an output left untouched can be told from one that was written.
        int32_t w = -1, ht = -1;
        void *bits = PixvaneImagePixels(h, &w, &ht);
        if (c.valid) {
            EXPECT_EQ(bits, block + 40) << c.what;
            EXPECT_EQ(w, 3) << c.what;
            EXPECT_EQ(ht, 2) << c.what;
            EXPECT_EQ(PixvaneImagePixels(h, nullptr, nullptr), bits) << c.what;
        } else {
            EXPECT_EQ(bits, nullptr) << c.what;
            EXPECT_EQ(w, -1) << c.what;
            EXPECT_EQ(ht, -1) << c.what;
        }
        FreeDIBHandle(h);
    }
    EXPECT_EQ(PixvaneImagePixels(nullptr, nullptr, nullptr), nullptr);
}
