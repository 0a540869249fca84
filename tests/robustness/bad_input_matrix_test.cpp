// Every operation against every kind of bad image: the answer is 0 and the
// caller's block is left exactly as it was.
#include "robustness/operations.h"
#include "support/test_support.h"

#include <cstring>

using pxtest::Operation;

namespace {

struct BadImage {
    const char *what;
    // Bytes of the block; `valid` when the block is still a valid image.
    std::vector<uint8_t> bytes;
    bool valid;
};

std::vector<uint8_t> Good() { return pxtest::Noise(5, 4, 77).bytes(); }

std::vector<uint8_t> With(size_t at, int32_t value) {
    auto b = Good();
    std::memcpy(b.data() + at, &value, 4);
    return b;
}

std::vector<BadImage> BadImages() {
    auto short_block = Good();
    short_block.resize(short_block.size() - 8);
    auto header_only = Good();
    header_only.resize(30);
    auto guard = Good();
    guard.back() ^= 0x40;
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
#ifdef _WIN32
        // Windows hands a freed handle's value to the next block it makes, and
        // these operations make their partner image first.
        if (op.kind != Operation::kInPlace)
#endif
            EXPECT_EQ(op.call(freed), nullptr) << op.name << " with a freed handle";
#ifndef _WIN32
        // A value never issued (Windows leaves such handles to the platform).
        EXPECT_EQ(op.call(reinterpret_cast<DIBHandle>(uintptr_t{0x5A00ABCD00001234})), nullptr) << op.name;
#endif
        for (const auto &bad : BadImages()) {
            HGLOBAL block = pxtest::RawBlock(bad.bytes);
            const auto before = pxtest::BlockBytes(block);
            void *made = op.call(block);
            if (bad.valid) {
                // GDI is the platform's own: what it makes of the negated field is its business.
                if (op.kind != Operation::kMakesBitmap) EXPECT_NE(made, nullptr) << op.name << ": " << bad.what;
            } else {
                EXPECT_EQ(made, nullptr) << op.name << ": " << bad.what;
                EXPECT_EQ(pxtest::BlockBytes(block), before) << op.name << " wrote into a refused block: " << bad.what;
            }
            pxtest::ReleaseResult(op, made);
            GlobalFree(block);
        }
    }
}
