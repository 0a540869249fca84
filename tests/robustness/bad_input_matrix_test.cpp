// Every operation against every kind of bad image: the answer is 0 and the
// caller's block is left exactly as it was.
#include "robustness/operations.h"
#include "support/test_support.h"

#include <cstring>
#include <functional>
#include <limits>

using pxtest::Operation;

namespace {

// Feeds damaged images to the whole table of operations, then bad arguments to single calls on a
// good image. Good makes one valid 5 x 4 block, With overwrites one header field of a copy, and
// BadImages collects the variants together with whether each still counts as valid. Both tests
// bring results to a void pointer, where null means refused, and compare the block's bytes from
// before and after the call. The second test also checks that the number of live blocks ends where
// it began.
struct BadImage {
    const char *what;
    // Bytes of the block; `valid` when the block is still a valid image.
    std::vector<uint8_t> bytes;
    bool valid;
};

std::vector<uint8_t> Good() { return pxtest::Noise(5, 4, 77).bytes(); }

// The offset counts from the start of the BITMAPINFOHEADER: 4 is the width, 8 the height, 12 the
// planes and bit count together, 16 the compression and 20 biSizeImage. So 0x00180001 at 12 sets 1
// plane in the low half and 24 bits in the high half.
std::vector<uint8_t> With(size_t at, int32_t value) {
    auto b = Good();
    std::memcpy(b.data() + at, &value, 4);
    return b;
}

std::vector<BadImage> BadImages() {
    auto short_block = Good();
    // The header stays intact and still promises 5 * 4 * 4 = 80 bytes of pixels, so only a
    // comparison with the block's real size can find this out.
    short_block.resize(short_block.size() - 8);
    auto header_only = Good();
    // Thirty bytes end inside the 40-byte header, so the size has to be checked before the later
    // header fields are read.
    header_only.resize(30);
    auto guard = Good();
    // One flipped bit in the last byte damages the guard word and leaves header and pixels as they
    // were.
    guard.back() ^= 0x40;
    // The huge height is picked for its product: 20 bytes per row times 0x40000000 is a multiple
    // of 2^32, so a size computed in 32 bits would wrap to 0 and look small.
    return {
        {"guard word damaged", guard, false},
        {"24 bits per pixel", With(12, 0x00180001), false},
        {"compressed", With(16, 3), false},
        {"width negative", With(4, -5), false},
        {"height negative", With(8, -4), false},
        {"width zero", With(4, 0), false},
        {"height huge", With(8, 0x40000000), false},
        {"biSizeImage + 4", With(20, 84), false},
        {"block shorter than its header", short_block, false},
        {"block shorter than a header", header_only, false},
        {"biSizeImage negated", With(20, -80), true},
    };
}

}  // namespace

TEST(BadInputMatrix, EveryOperationRefusesEveryBadImage) {
    for (const Operation &op : pxtest::Operations()) {
        // No image at all, and a handle whose block is gone.
        EXPECT_EQ(op.call(nullptr), nullptr) << op.name << " with handle 0";
        DIBHandle freed = AllocDIBHandle(5, 4);
        FreeDIBHandle(freed);
        // Windows hands a freed handle's value to the next block it makes, and
        // in-place operations make their partner image first.
        bool freed_names_nothing = true;
#ifdef _WIN32
        freed_names_nothing = op.kind != Operation::kInPlace;
#endif
        if (freed_names_nothing) {
            EXPECT_EQ(op.call(freed), nullptr) << op.name << " with a freed handle";
        }
#ifndef _WIN32
        // A value never issued (Windows leaves such handles to the platform).
        EXPECT_EQ(op.call(reinterpret_cast<DIBHandle>(uintptr_t{0x5A00ABCD00001234})), nullptr) << op.name;
#endif
        for (const auto &bad : BadImages()) {
            // Every call gets a new block, so a valid image changed in place by one operation
            // cannot affect the next.
            HGLOBAL block = pxtest::RawBlock(bad.bytes);
            const auto before = pxtest::BlockBytes(block);
            void *made = op.call(block);
            // A valid image must be accepted, and its bytes are not compared because in-place
            // operations are meant to change them.
            if (bad.valid) {
                // GDI is the platform's own: what it makes of the negated field is its business.
                if (op.kind != Operation::kMakesBitmap) {
                    EXPECT_NE(made, nullptr) << op.name << ": " << bad.what;
                }
            } else {
                EXPECT_EQ(made, nullptr) << op.name << ": " << bad.what;
                EXPECT_EQ(pxtest::BlockBytes(block), before) << op.name << " wrote into a refused block: " << bad.what;
            }
            pxtest::ReleaseResult(op, made);
            // The block still belongs to the test after a refusal, so it is freed here whatever
            // the operation answered.
            GlobalFree(block);
        }
    }
}

TEST(BadInputMatrix, EveryBadArgumentIsRefusedWithoutWriting) {
    constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
    constexpr float kInf = std::numeric_limits<float>::infinity();
    // For a 5 x 4 image: outside starts one column left of it, empty has equal left and right and
    // so no width, inverted has its right and bottom before its left and top, and huge fits in
    // height but runs far past the right edge.
    const RECT outside = {-1, 0, 2, 2}, empty = {2, 2, 2, 4}, inverted = {3, 3, 1, 1}, huge = {0, 0, INT32_MAX, 4};
    // Only nine entries exist, so the calls that pass 5000 or INT32_MAX have to be refused before
    // the kernel is read to that length.
    static const int32_t kernel[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
    struct Case {
        const char *what;
        std::function<void *(DIBHandle)> call;
    };
    auto img = [](DIBHandle h) { return static_cast<void *>(h); };
    // Turns a nonzero answer into a marker pointer, so that calls returning a number and calls
    // returning a handle can share the null check in the loop.
    auto ok = [](int32_t r) { return r ? pxtest::Succeeded() : nullptr; };
    // The numbers fit the 5 x 4 image made in the loop. Offsets of 5 and -4 equal its width and
    // height, the first shifts that leave no pixel shared. A size of 65536 x 65536 is 2^32 pixels,
    // which wraps to 0 in 32 bits, and 40000 x 40000 needs 6.4 billion bytes.
    const Case cases[] = {
        {"Gamma 0", [&](DIBHandle i) { return img(Gamma(i, 0.0f)); }},
        {"Gamma -2", [&](DIBHandle i) { return img(Gamma(i, -2.0f)); }},
        {"Gamma NaN", [&](DIBHandle i) { return img(Gamma(i, kNaN)); }},
        {"DeRedEye null rect", [&](DIBHandle i) { return ok(DeRedEye(i, nullptr)); }},
        {"DeRedEye outside", [&](DIBHandle i) { return ok(DeRedEye(i, &outside)); }},
        {"DeRedEye empty", [&](DIBHandle i) { return ok(DeRedEye(i, &empty)); }},
        {"DeRedEye huge", [&](DIBHandle i) { return ok(DeRedEye(i, &huge)); }},
        {"DIBFilter null kernel", [&](DIBHandle i) { return img(DIBFilter(i, nullptr, 3, 1, 0)); }},
        {"DIBFilter n 5000", [&](DIBHandle i) { return img(DIBFilter(i, kernel, 5000, 1, 0)); }},
        {"DIBFilter n INT32_MAX", [&](DIBHandle i) { return img(DIBFilter(i, kernel, INT32_MAX, 1, 0)); }},
        {"BlurDIB NaN", [&](DIBHandle i) { return img(BlurDIB(i, kNaN)); }},
        {"BlurDIB inf", [&](DIBHandle i) { return img(BlurDIB(i, kInf)); }},
        {"BlurDIB -inf", [&](DIBHandle i) { return img(BlurDIB(i, -kInf)); }},
        {"BlurDIB 10.5", [&](DIBHandle i) { return img(BlurDIB(i, 10.5f)); }},
        {"BlurDIB -1", [&](DIBHandle i) { return img(BlurDIB(i, -1.0f)); }},
        {"BlurDIB 1e30", [&](DIBHandle i) { return img(BlurDIB(i, 1e30f)); }},
        {"SharpDIB NaN", [&](DIBHandle i) { return img(SharpDIB(i, kNaN)); }},
        {"SharpDIB 21", [&](DIBHandle i) { return img(SharpDIB(i, 21.0f)); }},
        {"Mosiac 0", [&](DIBHandle i) { return img(Mosiac(i, 0)); }},
        {"Mosiac -3", [&](DIBHandle i) { return img(Mosiac(i, -3)); }},
        {"Windy direction 2", [&](DIBHandle i) { return img(Windy(i, 3, 2, 1)); }},
        {"Windy random strength 0", [&](DIBHandle i) { return img(Windy(i, 0, 0, 0)); }},
        {"Windy fixed strength -1", [&](DIBHandle i) { return img(Windy(i, -1, 0, 1)); }},
        {"ClipDIB null", [&](DIBHandle i) { return img(ClipDIB(i, nullptr)); }},
        {"ClipDIB outside", [&](DIBHandle i) { return img(ClipDIB(i, &outside)); }},
        {"ClipDIB empty", [&](DIBHandle i) { return img(ClipDIB(i, &empty)); }},
        {"ClipDIB inverted", [&](DIBHandle i) { return img(ClipDIB(i, &inverted)); }},
        {"ClipDIB huge", [&](DIBHandle i) { return img(ClipDIB(i, &huge)); }},
        {"Bilinear 0 wide", [&](DIBHandle i) { return img(BilinearInterpolation(i, 0, 5)); }},
        {"Bilinear negative", [&](DIBHandle i) { return img(BilinearInterpolation(i, 5, -1)); }},
        {"Bilinear too large", [&](DIBHandle i) { return img(BilinearInterpolation(i, 65536, 65536)); }},
        {"ResampleDIB mode 2", [&](DIBHandle i) { return img(ResampleDIB(i, 5, 5, 2, 0)); }},
        {"ResampleDIB 0 high", [&](DIBHandle i) { return img(ResampleDIB(i, 5, 0, 1, 0)); }},
        {"ResampleDIB too large", [&](DIBHandle i) { return img(ResampleDIB(i, 40000, 40000, 0, 0)); }},
        {"QuickResample negative", [&](DIBHandle i) { return img(QuickResample(i, -4, 4)); }},
        {"QuickResample too large", [&](DIBHandle i) { return img(QuickResample(i, INT32_MAX, 2)); }},
        {"SaveDIB null name", [&](DIBHandle i) { return ok(SaveDIB(i, nullptr)); }},
        {"MixingOverWrite no overlap", [&](DIBHandle i) { return ok(DIBMixingOverWrite(i, i, 5, 0)); }},
        {"MixingOverWrite INT32_MIN", [&](DIBHandle i) { return ok(DIBMixingOverWrite(i, i, INT32_MIN, INT32_MIN)); }},
        {"MixingColorKey INT32_MAX", [&](DIBHandle i) { return ok(DIBMixingWithColorKey(i, i, INT32_MAX, 0, 0)); }},
        {"MixingAlpha far below", [&](DIBHandle i) { return ok(DIBMixingWithAlphaBlend(i, i, 0, -4)); }},
        {"MixingAlpha null dest", [&](DIBHandle i) { return ok(DIBMixingWithAlphaBlend(i, nullptr, 0, 0)); }},
    };
    // Counted before the loop makes any image; each image is released at the end of its pass, so a
    // higher count afterwards means that a refused call kept a block.
    const long live = px::testing::LiveBlocks();
    for (const auto &c : cases) {
        pxtest::Dib image = pxtest::Noise(5, 4, 3);
        const auto before = image.bytes();
        void *made = c.call(image);
        EXPECT_EQ(made, nullptr) << c.what;
        // Reached only when a call wrongly succeeds. The marker is no image handle and must not be
        // freed, while a real result is released so that it does not upset the live count too.
        if (made && made != pxtest::Succeeded()) FreeDIBHandle(made);
        EXPECT_EQ(image.bytes(), before) << c.what << " wrote into its input";
    }
    EXPECT_EQ(px::testing::LiveBlocks(), live);
    // Arguments the rectangle helpers and colour conversions take as they come.
    const RECT r = {0, 0, 2, 2};
    // Null is tried in each position with a valid rectangle in the other, so both pointers have to
    // be checked.
    EXPECT_EQ(IsRectInRect(nullptr, &r), 0);
    EXPECT_EQ(IsRectInRect(&r, nullptr), 0);
}
