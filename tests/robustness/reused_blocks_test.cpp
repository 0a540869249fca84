// Results that write every pixel are allocated without zeroing, and may be
// given a recently released block. Whatever such a block held must not show:
// each operation gives the same bytes whether its unzeroed blocks held zeros
// or a poison pattern, on every platform and however its loops are split.
#include "robustness/operations.h"
#include "support/test_support.h"

#include <cstring>
#include <thread>

using pxtest::Operation;

namespace {

using Call = std::function<void *(DIBHandle)>;

// Every operation that makes an image, and the paths of some that only
// particular sizes or arguments reach, for a w x h input.
std::vector<std::pair<std::string, Call>> MakingImages(int32_t w, int32_t h) {
    std::vector<std::pair<std::string, Call>> ops;
    for (const Operation &op : pxtest::Operations())
        if (op.kind == Operation::kMakesImage) ops.emplace_back(op.name, op.call);
    const RECT big = {w / 100, h / 50, w - w / 100, h - h / 100};
    ops.emplace_back("ClipDIB large", [big](DIBHandle i) -> void * { return ClipDIB(i, &big); });
    ops.emplace_back("QuickResample same size", [=](DIBHandle i) -> void * { return QuickResample(i, w, h); });
    ops.emplace_back("QuickResample larger", [=](DIBHandle i) -> void * { return QuickResample(i, w + w / 12, h + h / 10); });
    ops.emplace_back("Bilinear larger", [=](DIBHandle i) -> void * { return BilinearInterpolation(i, w + w / 12, h + h / 10); });
    ops.emplace_back("Lanczos 3 to half", [=](DIBHandle i) -> void * {
        return ResampleDIBFiltered(i, (w + 1) / 2, (h + 1) / 2, PIXVANE_FILTER_LANCZOS3, 0);
    });
    ops.emplace_back("Box to exact half", [=](DIBHandle i) -> void * {
        return ResampleDIBFiltered(i, w / 2, h / 2, PIXVANE_FILTER_BOX, 0);
    });
    ops.emplace_back("ResampleFiltered same size", [=](DIBHandle i) -> void * { return ResampleDIBFiltered(i, w, h, 2, 0); });
    ops.emplace_back("BlurDIB sigma 0", [](DIBHandle i) -> void * { return BlurDIB(i, 0.0f); });
    ops.emplace_back("BlurDIB wide", [](DIBHandle i) -> void * { return BlurDIB(i, 9.0f); });
    ops.emplace_back("DIBFilter no taps", [](DIBHandle i) -> void * { return DIBFilter(i, nullptr, 0, 1, 77); });
    ops.emplace_back("ImgNewDib colour", [=](DIBHandle) -> void * { return ImgNewDib(w, h, 0x336699, 0); });
    ops.emplace_back("Gamma 1", [](DIBHandle i) -> void * { return Gamma(i, 1.0f); });
    return ops;
}

// Runs `op` on a fresh thread, so that random-mode wind draws the same
// lengths every time.
std::vector<uint8_t> ResultOf(const Call &op, DIBHandle input) {
    void *made = nullptr;
    std::thread([&] { made = op(input); }).join();
    auto bytes = pxtest::BlockBytes(made);
    FreeDIBHandle(made);
    return bytes;
}

// Where two results first differ, for a message shorter than the results.
std::string Difference(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i]) return "byte " + std::to_string(i) + ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
    return "";
}

// Unzeroed blocks filled with `fill` (-1: as the platform gives them) for
// the life of the object.
struct UnzeroedFill {
    explicit UnzeroedFill(int fill) { px::testing::FillUnzeroedBlocks(fill); }
    ~UnzeroedFill() { px::testing::FillUnzeroedBlocks(-1); }
};

}  // namespace

// Poison in every block an operation asks for unzeroed, at sizes that reach
// the heap and own mappings, with the loops as the operations split them and
// split into single items on several threads (ranges that leave a seam
// unwritten).
TEST(UnzeroedResults, EveryByteIsWritten) {
    struct Case {
        int32_t w, h, threads, split;
    };
    const Case cases[] = {{37, 23, 1, 0}, {37, 23, 4, 1}, {301, 203, 0, 0}, {301, 203, 3, 7}, {1200, 1000, 0, 0}};
    for (const Case &c : cases) {
        pxtest::Dib input = pxtest::Noise(c.w, c.h, 4);
        pxtest::ThreadSetting threads(c.threads, c.split);
        for (const auto &[name, call] : MakingImages(c.w, c.h)) {
            std::vector<uint8_t> zeroed;
            {
                UnzeroedFill fill(0);
                zeroed = ResultOf(call, input);
            }
            ASSERT_FALSE(zeroed.empty()) << name;
            for (int poison : {0xA5, 0xFF}) {
                UnzeroedFill fill(poison);
                EXPECT_EQ(Difference(ResultOf(call, input), zeroed), "")
                    << name << " on " << c.w << " x " << c.h << ", poison " << poison << ", " << c.threads
                    << " threads, split " << c.split;
            }
        }
    }
}

#ifndef _WIN32  // the reuse is the Linux memory layer's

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

}  // namespace

// The same through the blocks the memory layer keeps: released mappings,
// large and middling, handed out again with their old bytes.
TEST(ReusedBlocks, LeaveNoTraceInResults) {
    for (auto [w, h] : {std::pair{1200, 1000}, std::pair{300, 250}}) {
        pxtest::Dib input = pxtest::Noise(w, h, 4);
        for (const auto &[name, call] : MakingImages(w, h)) {
            void *probe = call(input);
            ASSERT_NE(probe, nullptr) << name;
            const size_t bytes = GlobalSize(probe);
            FreeDIBHandle(probe);
            Prime(bytes, 0x00);
            const std::vector<uint8_t> clean = ResultOf(call, input);
            Prime(bytes, 0xA5);
            EXPECT_EQ(Difference(ResultOf(call, input), clean), "") << name << " on " << w << " x " << h;
        }
    }
}

#endif
