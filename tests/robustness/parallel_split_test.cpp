// Every operation gives the single-threaded bytes for every thread count and
// every way of splitting its work, at every vector level: sizes that divide
// by nothing (1 x N, N x 1, primes), ranges of one item (bands smaller than a
// row), and an image large enough for the operations' own splits. Run under
// ThreadSanitizer by the tsan stage.
#include "core/parallel.h"
#include "robustness/operations.h"
#include "support/test_support.h"

#include <filesystem>
#include <thread>

using pxtest::Operation;

namespace {

struct Call {
    std::string name;
    std::function<void *(DIBHandle)> call;
    Operation::Kind kind;
};

// The table's operations, and some whose arguments follow the image's size
// so that their loops have many items to split.
std::vector<Call> Calls() {
    std::vector<Call> calls;
    for (const Operation &op : pxtest::Operations())
        if (op.kind == Operation::kMakesImage || op.kind == Operation::kInPlace)
            calls.push_back({op.name, op.call, op.kind});
    auto sized = [&](const char *name, std::function<void *(DIBHandle, int32_t, int32_t)> f,
                     Operation::Kind kind = Operation::kMakesImage) {
        calls.push_back({name, [f](DIBHandle i) {
                             pxtest::Dib view(i);
                             const int32_t w = view.width(), h = view.height();
                             view.release();
                             return f(i, w, h);
                         }, kind});
    };
    sized("ClipDIB most", [](DIBHandle i, int32_t w, int32_t h) -> void * {
        const RECT r = {w / 3, h / 4, w, h};
        return ClipDIB(i, &r);
    });
    sized("DeRedEye whole", [](DIBHandle i, int32_t w, int32_t h) -> void * {
        const RECT r = {0, 0, w, h};
        return DeRedEye(i, &r) ? pxtest::Succeeded() : nullptr;
    }, Operation::kInPlace);
    sized("QuickResample up", [](DIBHandle i, int32_t w, int32_t h) -> void * { return QuickResample(i, w * 2 + 1, h * 3 + 2); });
    sized("QuickResample same", [](DIBHandle i, int32_t w, int32_t h) -> void * { return QuickResample(i, w, h); });
    sized("Bilinear up", [](DIBHandle i, int32_t w, int32_t h) -> void * { return BilinearInterpolation(i, w * 2 + 1, h * 2 + 3); });
    sized("Bilinear down", [](DIBHandle i, int32_t w, int32_t h) -> void * {
        return BilinearInterpolation(i, std::max(1, w / 3), std::max(1, h / 2));
    });
    sized("ResampleFiltered down", [](DIBHandle i, int32_t w, int32_t h) -> void * {
        return ResampleDIBFiltered(i, std::max(1, w / 3), std::max(1, h / 4), 4, 1);
    });
    sized("ResampleFiltered up", [](DIBHandle i, int32_t w, int32_t h) -> void * { return ResampleDIBFiltered(i, w + 5, h * 2 + 1, 2, 3); });
    sized("ResampleFiltered across", [](DIBHandle i, int32_t w, int32_t h) -> void * { return ResampleDIBFiltered(i, w * 4, std::max(1, h / 3), 0, 2); });
    sized("ResampleDIB fit", [](DIBHandle i, int32_t w, int32_t h) -> void * { return ResampleDIB(i, w + 7, h * 2, 3, 0x102030); });
    sized("Mosiac 1", [](DIBHandle i, int32_t, int32_t) -> void * { return Mosiac(i, 1); });
    sized("Mosiac 2", [](DIBHandle i, int32_t, int32_t) -> void * { return Mosiac(i, 2); });
    sized("ImgNewDib", [](DIBHandle, int32_t w, int32_t h) -> void * { return ImgNewDib(w, h, 0x336699, 0); });
    // Its rows are left reversed: the image after the save shows the split.
    sized("SaveDIB", [](DIBHandle i, int32_t, int32_t) -> void * {
        const auto file = std::filesystem::temp_directory_path() / "pixvane-split.bmp";
        const int32_t ok = SaveDIB(i, file.string().c_str());
        std::filesystem::remove(file);
        return ok ? pxtest::Succeeded() : nullptr;
    }, Operation::kInPlace);
    sized("MixingOverWrite self", [](DIBHandle i, int32_t, int32_t) -> void * {
        return DIBMixingOverWrite(i, i, 1, 1) ? pxtest::Succeeded() : nullptr;
    }, Operation::kInPlace);
    return calls;
}

// What a call makes of a fresh copy of `source`, on a fresh thread so that
// random-mode wind starts from the same first draw every time.
std::vector<uint8_t> Outcome(const Call &c, const pxtest::Dib &source) {
    std::vector<uint8_t> bytes;
    std::thread([&] {
        pxtest::Dib image(pxtest::RawBlock(source.bytes()));
        void *made = c.call(image);
        if (!made) return;
        if (c.kind == Operation::kInPlace) {
            bytes = image.bytes();
        } else {
            bytes = pxtest::BlockBytes(made);
            FreeDIBHandle(made);
        }
        bytes.push_back(1);  // a success with no bytes still differs from a failure
    }).join();
    return bytes;
}

using Setting = pxtest::ThreadSetting;

}  // namespace

TEST(ParallelSplit, EveryOperationGivesTheSingleThreadedBytes) {
    const auto calls = Calls();
    const int32_t cores = [] {
        Setting s(0, 0);
        return px::ThreadCount();
    }();
    struct Size {
        int32_t w, h;
        bool large;
    };
    const Size sizes[] = {{1, 37, false}, {37, 1, false}, {13, 7, false}, {31, 29, false}, {613, 401, true}};
    for (const Size &size : sizes) {
        const pxtest::Dib source = pxtest::Noise(size.w, size.h, 11);
        for (px::Simd level : pxtest::kSimdLevels) {
            pxtest::ForcedSimd forced(level);
            for (const Call &c : calls) {
                std::vector<uint8_t> expected;
                {
                    Setting one(1, 0);
                    expected = Outcome(c, source);
                }
                for (int32_t threads : {1, 2, 3, 7, cores}) {
                    // Ranges of one item and of three, and, on the large
                    // image, the operations' own.
                    for (int32_t split : {1, 3, 0}) {
                        if ((split == 0) != size.large) continue;
                        Setting s(threads, split);
                        EXPECT_EQ(Outcome(c, source), expected)
                            << c.name << " on " << size.w << " x " << size.h << ", " << threads << " threads, split "
                            << split << ", level " << static_cast<int>(level);
                    }
                }
            }
        }
    }
}
