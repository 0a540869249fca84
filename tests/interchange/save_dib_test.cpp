#include "support/test_support.h"

#include <cstring>
#include <fstream>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using pxtest::Dib;

namespace {

uint32_t U32(const std::vector<uint8_t> &b, size_t at) {
    uint32_t v;
    std::memcpy(&v, b.data() + at, 4);
    return v;
}

// Pixel (x, y) = y * 16 + x + 1 in the blue byte, so rows are told apart.
Dib Numbered(int32_t w, int32_t h) {
    return pxtest::MakeImage(w, h, [](int32_t x, int32_t y) { return static_cast<uint32_t>(y * 16 + x + 1) | 0xAB000000u; });
}

}  // namespace

TEST(SaveDIB, WritesTheFileAndLeavesRowsReversed) {
    pxtest::TempDir dir;
    Dib img = Numbered(2, 3);
    const auto before = img.bytes();
    ASSERT_NE(SaveDIB(img, dir.path("a.bmp").c_str()), 0);
    auto f = pxtest::ReadFile(dir.path("a.bmp"));
    ASSERT_EQ(f.size(), 78u);
    EXPECT_EQ(f[0], 'B');
    EXPECT_EQ(f[1], 'M');
    EXPECT_EQ(U32(f, 2), 78u);
    EXPECT_EQ(U32(f, 6), 0u);
    EXPECT_EQ(U32(f, 10), 54u);
    EXPECT_TRUE(std::equal(before.begin(), before.begin() + 40, f.begin() + 14));
    // File rows: block row 2, 1, 0; the block now holds them in that order.
    for (int r = 0; r < 3; ++r)
        EXPECT_TRUE(std::equal(f.begin() + 54 + r * 8, f.begin() + 62 + r * 8, before.begin() + 40 + (2 - r) * 8)) << r;
    for (int32_t y = 0; y < 3; ++y)
        for (int32_t x = 0; x < 2; ++x) EXPECT_EQ(img.at(x, y), static_cast<uint32_t>((2 - y) * 16 + x + 1) | 0xAB000000u);
    EXPECT_EQ(IsValidDIBHandle(img), 1);
}

TEST(SaveDIB, RowExchangesForEvenAndSingleRows) {
    pxtest::TempDir dir;
    Dib four = Numbered(3, 4);
    ASSERT_NE(SaveDIB(four, dir.path("4.bmp").c_str()), 0);
    for (int32_t y = 0; y < 4; ++y) EXPECT_EQ(four.at(1, y) & 0xFF, static_cast<uint32_t>((3 - y) * 16 + 2));
    Dib one = Numbered(5, 1);
    const auto pixels = one.pixels();
    ASSERT_NE(SaveDIB(one, dir.path("1.bmp").c_str()), 0);
    EXPECT_EQ(one.pixels(), pixels);
    auto f = pxtest::ReadFile(dir.path("1.bmp"));
    ASSERT_EQ(f.size(), 54u + 20u);
    EXPECT_EQ(std::memcmp(f.data() + 54, pixels.data(), 20), 0);
}

TEST(SaveDIB, ReplacesAnExistingFile) {
    pxtest::TempDir dir;
    {
        std::ofstream(dir.path("x.bmp"), std::ios::binary) << std::string(5000, 'z');
    }
    Dib img = Numbered(2, 2);
    ASSERT_NE(SaveDIB(img, dir.path("x.bmp").c_str()), 0);
    EXPECT_EQ(pxtest::ReadFile(dir.path("x.bmp")).size(), 54u + 16u);
}

// A disk that fills part-way through a save: the old file stays whole, no
// partial file is left beside it, and the image is as it was.
TEST(SaveDIB, AFailedWriteLeavesTheOldFileAndTheImage) {
    pxtest::TempDir dir;
    const std::string name = dir.path("old.bmp");
    const std::string old(5000, 'o');
    std::ofstream(name, std::ios::binary) << old;
    Dib img = Numbered(4, 3);
    const auto before = img.bytes();
    for (int64_t room : {0, 13, 14, 60, 54 + 47}) {
        px::testing::FailFileWritesAfter(room);
        EXPECT_EQ(SaveDIB(img, name.c_str()), 0) << room;
        px::testing::FailFileWritesAfter(-1);
        EXPECT_EQ(pxtest::ReadFile(name), std::vector<uint8_t>(old.begin(), old.end())) << room;
        EXPECT_EQ(img.bytes(), before) << room;
        EXPECT_EQ(pxtest::FilesIn(dir), std::vector<std::string>{"old.bmp"}) << room;
    }
    // With room for all of it, the file is replaced.
    px::testing::FailFileWritesAfter(54 + 48);
    EXPECT_NE(SaveDIB(img, name.c_str()), 0);
    px::testing::FailFileWritesAfter(-1);
    EXPECT_EQ(pxtest::ReadFile(name).size(), 54u + 48u);
}

#ifndef _WIN32
TEST(SaveDIB, ReplacingKeepsPermissionsAndRefusesReadOnlyFiles) {
    pxtest::TempDir dir;
    const std::string name = dir.path("p.bmp");
    std::ofstream(name, std::ios::binary) << "old";
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    Dib img = Numbered(2, 2);
    ASSERT_NE(SaveDIB(img, name.c_str()), 0);
    struct stat st;
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_size, 54 + 16);
    // A file its owner made read-only is not replaced (root may write anyway).
    if (::geteuid() != 0) {
        ASSERT_EQ(::chmod(name.c_str(), 0440), 0);
        EXPECT_EQ(SaveDIB(img, name.c_str()), 0);
        EXPECT_EQ(pxtest::ReadFile(name).size(), 54u + 16u);
    }
    // A device is written as it is, never replaced: /dev/full refuses every
    // byte, so the save fails and the device stays.
    EXPECT_EQ(SaveDIB(img, "/dev/full"), 0);
    ASSERT_EQ(::stat("/dev/full", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
}
#endif

// No temporary can stand in for a device: it is written directly, and
// nothing is left beside it.
TEST(SaveDIB, DevicesAreWrittenDirectly) {
#ifdef _WIN32
    const char *sink = "NUL";
#else
    const char *sink = "/dev/null";
#endif
    Dib img = Numbered(3, 2);
    EXPECT_NE(SaveDIB(img, sink), 0);
    EXPECT_NE(SaveDIB(img, sink), 0) << "and again";
}

TEST(SaveDIB, NegatedSizeImageStillWritesTheRealSize) {
    pxtest::TempDir dir;
    Dib img = Numbered(2, 2);
    auto *header = static_cast<uint8_t *>(GlobalLock(img));
    const int32_t negated = -16;
    std::memcpy(header + 20, &negated, 4);
    GlobalUnlock(img);
    ASSERT_EQ(IsValidDIBHandle(img), 1);
    ASSERT_NE(SaveDIB(img, dir.path("n.bmp").c_str()), 0);
    auto f = pxtest::ReadFile(dir.path("n.bmp"));
    EXPECT_EQ(f.size(), 70u);
    EXPECT_EQ(U32(f, 2), 70u);
}

TEST(SaveDIB, FailuresWriteNothingAndKeepTheImage) {
    pxtest::TempDir dir;
    Dib img = Numbered(3, 3);
    const auto before = img.bytes();
    // The folder does not exist: nothing can be created.
    EXPECT_EQ(SaveDIB(img, dir.path("missing/x.bmp").c_str()), 0);
    EXPECT_EQ(img.bytes(), before);
    EXPECT_EQ(SaveDIB(img, nullptr), 0);
    EXPECT_EQ(SaveDIB(nullptr, dir.path("null.bmp").c_str()), 0);
    EXPECT_TRUE(pxtest::ReadFile(dir.path("null.bmp")).empty());

    auto damaged = before;
    damaged[damaged.size() - 1] ^= 0xFF;
    HGLOBAL bad = pxtest::RawBlock(damaged);
    EXPECT_EQ(SaveDIB(bad, dir.path("bad.bmp").c_str()), 0);
    EXPECT_TRUE(pxtest::ReadFile(dir.path("bad.bmp")).empty());
    GlobalFree(bad);

    // No row buffer: 0, nothing written, the image as it was.
    px::testing::FailAllocation(1);
    EXPECT_EQ(SaveDIB(img, dir.path("nomem.bmp").c_str()), 0);
    px::testing::FailAllocation(0);
    EXPECT_EQ(img.bytes(), before);
    EXPECT_TRUE(pxtest::ReadFile(dir.path("nomem.bmp")).empty());
}
