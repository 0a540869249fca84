// Results that write every pixel may be given a recently released block
// without zeroing it. Whatever that block held must not show: each operation
// gives the same bytes whether the blocks it is handed held 0xA5 or zeros.
#include "robustness/operations.h"
#include "support/test_support.h"

#include <cstring>
#include <thread>

#ifndef _WIN32  // the reuse is the Linux memory layer's

using pxtest::Operation;

namespace {

// Leaves two released blocks of `bytes` behind, every byte `fill`.
void Prime(size_t bytes, uint8_t fill) {
    HGLOBAL a = GlobalAlloc(GMEM_MOVEABLE, bytes), b = GlobalAlloc(GMEM_MOVEABLE, bytes);
    for (HGLOBAL h : {a, b}) {
        std::memset(GlobalLock(h), fill, bytes);
        GlobalUnlock(h);
    }
    GlobalFree(a);
    GlobalFree(b);
}

std::vector<uint8_t> ResultAfter(const std::function<void *(DIBHandle)> &op, DIBHandle input, size_t result_bytes,
                         uint8_t fill) {
    Prime(result_bytes, fill);
    // On a fresh thread, so that random-mode wind draws the same lengths.
    void *made = nullptr;
    std::thread([&] { made = op(input); }).join();
    auto bytes = pxtest::BlockBytes(made);
    FreeDIBHandle(made);
    return bytes;
}

}  // namespace

TEST(ReusedBlocks, LeaveNoTraceInResults) {
    // 1200 x 1000 results are large enough to come from their own mappings.
    pxtest::Dib input = pxtest::Noise(1200, 1000, 4);
    std::vector<std::pair<std::string, std::function<void *(DIBHandle)>>> ops;
    for (const Operation &op : pxtest::Operations())
        if (op.kind == Operation::kMakesImage) ops.emplace_back(op.name, op.call);
    static const RECT big = {10, 20, 1190, 990};
    ops.emplace_back("ClipDIB large", [](DIBHandle i) -> void * { return ClipDIB(i, &big); });
    ops.emplace_back("QuickResample same size", [](DIBHandle i) -> void * { return QuickResample(i, 1200, 1000); });
    ops.emplace_back("QuickResample larger", [](DIBHandle i) -> void * { return QuickResample(i, 1300, 1100); });
    ops.emplace_back("Bilinear larger", [](DIBHandle i) -> void * { return BilinearInterpolation(i, 1300, 1100); });
    ops.emplace_back("BlurDIB sigma 0", [](DIBHandle i) -> void * { return BlurDIB(i, 0.0f); });
    ops.emplace_back("ImgNewDib colour", [](DIBHandle) -> void * { return ImgNewDib(1200, 1000, 0x336699, 0); });
    ops.emplace_back("Gamma 1", [](DIBHandle i) -> void * { return Gamma(i, 1.0f); });
    for (const auto &[name, call] : ops) {
        void *probe = call(input);
        ASSERT_NE(probe, nullptr) << name;
        const size_t bytes = GlobalSize(probe);
        FreeDIBHandle(probe);
        EXPECT_EQ(ResultAfter(call, input, bytes, 0xA5), ResultAfter(call, input, bytes, 0x00)) << name;
    }
}

#endif
