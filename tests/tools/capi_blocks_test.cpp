// The file library's C interface without copies: a read hands over the block
// the reader made, and writing encodes the caller's own block, flags
// trusted as given; the row conversions give the same bytes however their
// rows are shared among threads.
//
// The library's blocks are counted by a GlobalAlloc of this program's own
// that passes every request on: the library reaches GlobalAlloc through the
// dynamic linker, as any exported function, so this one is found first.
#include "pixvane_files.h"
#include "pixvane.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Blocks of at least g_counted_from bytes made since the count was reset,
// and the last of them.
std::atomic<size_t> g_counted_from{SIZE_MAX};
std::atomic<int> g_counted{0};
std::atomic<HGLOBAL> g_last{nullptr};

void CountBlocksFrom(size_t bytes) {
    g_counted = 0;
    g_last = nullptr;
    g_counted_from = bytes;
}

}  // namespace

extern "C" HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    using Real = HGLOBAL (*)(UINT, SIZE_T);
    static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "GlobalAlloc"));
    HGLOBAL block = real(flags, bytes);
    if (block && bytes >= g_counted_from.load()) {
        g_counted.fetch_add(1);
        g_last = block;
    }
    return block;
}

namespace {

constexpr int32_t kWidth = 97, kHeight = 61;
constexpr size_t kPictureBytes = size_t{kWidth} * kHeight * 4;

// Distinct colours, and transparency in a band of rows when `transparent`.
DIBHandle Picture(bool transparent) {
    DIBHandle h = AllocDIBHandle(kWidth, kHeight);
    auto *p = static_cast<uint8_t *>(PixvaneImagePixels(h, nullptr, nullptr));
    for (int32_t y = 0; y < kHeight; ++y)
        for (int32_t x = 0; x < kWidth; ++x, p += 4) {
            p[0] = static_cast<uint8_t>(x * 5 + y);
            p[1] = static_cast<uint8_t>(y * 3);
            p[2] = static_cast<uint8_t>(x * y);
            p[3] = transparent && y > 40 ? static_cast<uint8_t>(x * 2) : 0;
        }
    return h;
}

std::vector<uint8_t> Encode(DIBHandle image, int32_t flags, const char *format) {
    size_t size = 0;
    char error[256] = "";
    uint8_t *bytes = PixvaneEncodeFlagged(image, flags, nullptr, format, nullptr, &size, error, sizeof error);
    EXPECT_TRUE(bytes) << format << ": " << error;
    if (!bytes) return {};
    std::vector<uint8_t> out(bytes, bytes + size);
    PixvaneFreeText(reinterpret_cast<char *>(bytes));
    return out;
}

std::vector<uint8_t> Pixels(DIBHandle h) {
    int32_t w = 0, ht = 0;
    const auto *bits = static_cast<const uint8_t *>(PixvaneImagePixels(h, &w, &ht));
    return bits ? std::vector<uint8_t>(bits, bits + size_t{static_cast<uint32_t>(w)} * ht * 4)
                : std::vector<uint8_t>{};
}

}  // namespace

TEST(CapiBlocks, TheCountSeesTheLibrarysBlocks) {
    // Without this the counts below would pass for want of seeing anything.
    CountBlocksFrom(kPictureBytes);
    DIBHandle h = AllocDIBHandle(kWidth, kHeight);
    EXPECT_EQ(g_counted.load(), 1);
    EXPECT_EQ(g_last.load(), h);
    FreeDIBHandle(h);
}

TEST(CapiBlocks, ReadHandsOverItsBlockAndWritingCopiesNothing) {
    const std::string folder = ::testing::TempDir() + "capi_blocks_" + std::to_string(getpid());
    ASSERT_EQ(system(("mkdir -p '" + folder + "'").c_str()), 0);
    DIBHandle image = Picture(true);
    for (const char *format : {"png", "jpg", "bmp", "tif", "webp", "gif"}) {
        SCOPED_TRACE(format);
        const std::vector<uint8_t> before = Pixels(image);
        CountBlocksFrom(kPictureBytes);
        const std::vector<uint8_t> bytes = Encode(image, 0, format);
        const std::string path = folder + "/out." + format;
        char error[256] = "";
        ASSERT_EQ(PixvaneWriteFile(image, nullptr, path.c_str(), nullptr, nullptr, 1, error, sizeof error), 1)
            << error;
        EXPECT_EQ(g_counted.load(), 0) << "a picture-sized block was made for writing";
        EXPECT_EQ(Pixels(image), before);
        std::ifstream file(path, std::ios::binary);
        EXPECT_EQ(std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {}), bytes);

        // The bytes a copy of the picture gives, as writing gave them before.
        DIBHandle copy = BlurDIB(image, 0.0f);
        EXPECT_EQ(Encode(copy, 0, format), bytes);
        FreeDIBHandle(copy);

        CountBlocksFrom(kPictureBytes);
        PixvaneMetadata *metadata = nullptr;
        DIBHandle read = PixvaneReadMemory(bytes.data(), bytes.size(), 1, &metadata, nullptr, error, sizeof error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(g_counted.load(), 1) << "the read picture was copied";
        EXPECT_EQ(read, g_last.load());
        // The block handed over is the caller's: it frees it, once.
        EXPECT_EQ(FreeDIBHandle(read), nullptr);
        PixvaneFreeMetadata(metadata);
    }
    FreeDIBHandle(image);
    CountBlocksFrom(SIZE_MAX);
    ASSERT_EQ(system(("rm -rf '" + folder + "'").c_str()), 0);
}

TEST(CapiBlocks, APictureShrunkAsItIsReadIsNeverHeldWhole) {
    // Its first step takes the rows as libjpeg or libpng gives them: the one
    // block of an eighth of the picture or more is the result (and the
    // resize's result is the whole read's: rows_read_test).
    DIBHandle image = Picture(false);
    for (const char *format : {"jpg", "png"}) {
        const std::vector<uint8_t> file = Encode(image, 0, format);
        for (const std::vector<const char *> &words : {std::vector<const char *>{"resize", "50%"},
                                                       std::vector<const char *>{"thumbnail", "48x"}}) {
            SCOPED_TRACE(std::string(format) + " " + words[0]);
            PixvaneReadOptions options;
            PixvaneDefaultReadOptions(&options);
            options.steps = words.data();
            options.step_count = static_cast<int32_t>(words.size());
            char error[256] = "";
            CountBlocksFrom(kPictureBytes / 8);
            DIBHandle read = PixvaneReadMemoryWith(file.data(), file.size(), &options, nullptr, nullptr, error,
                                                   sizeof error);
            ASSERT_TRUE(read) << error;
            EXPECT_EQ(g_counted.load(), 1) << "the decoded picture was held whole";
            FreeDIBHandle(read);
        }
    }
    FreeDIBHandle(image);
    CountBlocksFrom(SIZE_MAX);
}

TEST(CapiBlocks, WritersTrustTheFlagsTheyAreGiven) {
    // A PNG's colour type (byte 25) says what the writer chose: flags that
    // are not true of the pixels show that nothing was looked at.
    DIBHandle transparent = Picture(true);
    struct Case {
        int32_t flags;
        uint8_t colour_type;
    } cases[] = {
        {0, 6},                                                 // looked at: colour with alpha
        {PIXVANE_PICTURE_OPAQUE, 2},                            // alpha dropped unlooked
        {PIXVANE_PICTURE_GREY, 4},                              // grey with alpha, unlooked
        {PIXVANE_PICTURE_GREY | PIXVANE_PICTURE_OPAQUE, 0},     // grey, unlooked
        {PIXVANE_PICTURE_COLOUR | PIXVANE_PICTURE_OPAQUE, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.flags);
        const std::vector<uint8_t> png = Encode(transparent, c.flags, "png");
        ASSERT_GT(png.size(), 25u);
        EXPECT_EQ(png[25], c.colour_type);
    }
    FreeDIBHandle(transparent);
}

namespace {

// The rule, one pixel at a time: RGBA rows top-down from the stored rows.
std::vector<uint8_t> RowsByRule(const std::vector<uint8_t> &stored, int32_t width, int32_t height) {
    std::vector<uint8_t> rows(stored.size());
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const uint8_t *s = &stored[(size_t{static_cast<uint32_t>(height - 1 - y)} * width + x) * 4];
            uint8_t *d = &rows[(size_t{static_cast<uint32_t>(y)} * width + x) * 4];
            d[0] = s[2];
            d[1] = s[1];
            d[2] = s[0];
            d[3] = static_cast<uint8_t>(255 - s[3]);
        }
    return rows;
}

}  // namespace

TEST(CapiBlocks, RowsGiveTheRulesBytesAtEveryThreadCount) {
    // Large enough for the rows to be shared among several threads, of a
    // width whose rows are no whole number of vectors.
    constexpr int32_t w = 1031, h = 2039;
    DIBHandle image = AllocDIBHandle(w, h);
    auto *bits = static_cast<uint8_t *>(PixvaneImagePixels(image, nullptr, nullptr));
    for (size_t i = 0; i < size_t{w} * h * 4; ++i) bits[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const std::vector<uint8_t> stored = Pixels(image);
    const std::vector<uint8_t> expected = RowsByRule(stored, w, h);
    const int32_t setting = PixvaneSetThreadCount(0);
    for (int32_t threads : {1, 2, 3, 0}) {
        SCOPED_TRACE(threads);
        PixvaneSetThreadCount(threads);
        std::vector<uint8_t> rows(expected.size());
        ASSERT_EQ(PixvaneImageToRows(image, rows.data(), w * 4, 4, 1, 4), 1);
        EXPECT_EQ(rows, expected);

        // Back again, and the opacity found: one transparent pixel in the
        // last row (the last thread's) is seen; none, and all is opaque.
        DIBHandle back = AllocDIBHandle(w, h);
        int32_t flags = -1;
        ASSERT_EQ(PixvaneRowsToImage(rows.data(), w * 4, 4, 1, 4, back, &flags), 1);
        EXPECT_EQ(Pixels(back), stored);
        EXPECT_EQ(flags, 0);
        for (size_t i = 3; i < rows.size(); i += 4) rows[i] = 255;
        ASSERT_EQ(PixvaneRowsToImage(rows.data(), w * 4, 4, 1, 4, back, &flags), 1);
        EXPECT_EQ(flags, PIXVANE_PICTURE_OPAQUE);
        rows[rows.size() - 1] = 254;
        ASSERT_EQ(PixvaneRowsToImage(rows.data(), w * 4, 4, 1, 4, back, &flags), 1);
        EXPECT_EQ(flags, 0);
        // RGB rows are opaque, whatever the block held.
        ASSERT_EQ(PixvaneRowsToImage(rows.data(), w * 4, 4, 1, 3, back, &flags), 1);
        EXPECT_EQ(flags, PIXVANE_PICTURE_OPAQUE);
        FreeDIBHandle(back);
    }
    PixvaneSetThreadCount(setting);
    FreeDIBHandle(image);
}

TEST(CapiBlocks, AnImageToOverwriteIsTheLibrarysBlockButForItsPixels) {
    for (auto [w, h] : {std::pair<int32_t, int32_t>{1, 1}, {97, 61}, {3000, 1500}}) {
        SCOPED_TRACE(w);
        DIBHandle made = PixvaneNewImageToOverwrite(w, h), reference = AllocDIBHandle(w, h);
        ASSERT_TRUE(made);
        EXPECT_EQ(IsValidDIBHandle(made), 1);
        const size_t bytes = size_t{static_cast<uint32_t>(w)} * h * 4;
        const auto *a = static_cast<const uint8_t *>(GlobalLock(made));
        const auto *b = static_cast<const uint8_t *>(GlobalLock(reference));
        EXPECT_EQ(std::memcmp(a, b, 40), 0) << "header";
        EXPECT_EQ(std::memcmp(a + 40 + bytes, b + 40 + bytes, 4), 0) << "guard word";
        GlobalUnlock(made);
        GlobalUnlock(reference);
        FreeDIBHandle(made);
        FreeDIBHandle(reference);
    }
    EXPECT_EQ(PixvaneNewImageToOverwrite(0, 5), nullptr);
    EXPECT_EQ(PixvaneNewImageToOverwrite(-1, 5), nullptr);
    EXPECT_EQ(PixvaneNewImageToOverwrite(65536, 65536), nullptr);
}
