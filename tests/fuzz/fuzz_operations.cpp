// Builds arbitrary image blocks (random headers, sizes, guard words, blocks
// cut short) and hands them, with arbitrary arguments, to every exported
// operation. Any crash, out-of-block access, leak or undefined behaviour is a
// finding; so is a changed input of an operation that only reads it.
#include "pixvane.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// A block that is valid, nearly valid, or anything at all.
HGLOBAL MakeBlock(FuzzedDataProvider &in) {
    // Kinds 2 and 3 are library blocks with filled pixels, and 4 also gets one flipped bit. Kind 5
    // has a consistent header on a block of unrelated length, 6 a random image size, and 7 a
    // random header.
    const int kind = in.ConsumeIntegralInRange(0, 7);
    if (kind == 0) return nullptr;
    if (kind == 1)  // a handle that names nothing
        return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(in.ConsumeIntegral<uint64_t>()));
    // Includes zero and negative sizes; where the library refuses them, the operation gets a null
    // image.
    const int32_t w = in.ConsumeIntegralInRange<int32_t>(-2, 40);
    const int32_t h = in.ConsumeIntegralInRange<int32_t>(-2, 40);
    if (kind <= 4) {  // made by the library, then filled and maybe damaged
        HGLOBAL block = AllocDIBHandle(w, h);
        if (!block) return nullptr;
        const size_t size = GlobalSize(block);
        auto *p = static_cast<uint8_t *>(GlobalLock(block));
        // Starts after the 40-byte header and spares the last four bytes, so the guard word
        // survives.
        for (size_t i = 40; i + 4 < size && in.remaining_bytes() > 0; ++i) p[i] = in.ConsumeIntegral<uint8_t>();
        if (kind == 4 && size >= 40) {
            // The flipped bit may fall in the header, the pixels or the guard word.
            const size_t at = in.ConsumeIntegralInRange<size_t>(0, size - 1);
            p[at] ^= static_cast<uint8_t>(1u << in.ConsumeIntegralInRange(0, 7));
        }
        GlobalUnlock(block);
        return block;
    }
    // Raw bytes: a header of any values, any length, possibly shorter than it claims.
    const size_t length = in.ConsumeIntegralInRange<size_t>(0, 44 + 4 * 40 * 40);
    // Zeroed, so bytes that the input is too short to fill still have a defined value.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, length);
    if (!block) return nullptr;
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    if (length >= 40) {
        // The fourth field packs one plane and 32 bits a pixel, and the last is the image size.
        // The other 16 header bytes stay zero.
        const int32_t fields[] = {40, w, h, 0x00200001, 0, static_cast<int32_t>(static_cast<uint32_t>(int64_t{w} * h * 4))};
        std::memcpy(p, fields, sizeof fields);
        if (kind == 6) {
            const int32_t size_image = in.ConsumeIntegral<int32_t>();
            std::memcpy(p + 20, &size_image, 4);
        }
        if (kind == 7) {
            // Near the end of the input this returns fewer than 40 bytes, and then only the start
            // of the header is replaced.
            const auto head = in.ConsumeBytes<uint8_t>(40);
            if (!head.empty()) std::memcpy(p, head.data(), head.size());
        }
        const int64_t guard_at = 40 + int64_t{w} * h * 4;
        const uint32_t guard = 0x55AA55AAu;
        // The position comes from w and h even if kind 7 has replaced the header. For 3 by 2 it is
        // 40 + 24 = 64, which needs a length of at least 68. One negative side puts it inside the
        // header (-2 by 3 gives 16), and it is skipped.
        if (guard_at >= 40 && guard_at + 4 <= static_cast<int64_t>(length)) std::memcpy(p + guard_at, &guard, 4);
    }
    // A guard word that does not end the block may be overwritten here. The test adds 4 to i
    // because length - 4 would wrap for lengths below 4.
    for (size_t i = length >= 40 ? 40 : 0; i + 4 < length && in.remaining_bytes() > 0; ++i)
        p[i] = in.ConsumeIntegral<uint8_t>();
    GlobalUnlock(block);
    return block;
}

float AnyFloat(FuzzedDataProvider &in) {
    // ConsumeFloatingPoint yields finite values, so NaN and the infinities need cases of their
    // own.
    switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0: return std::numeric_limits<float>::quiet_NaN();
    case 1: return std::numeric_limits<float>::infinity();
    case 2: return -std::numeric_limits<float>::infinity();
    case 3: return in.ConsumeFloatingPointInRange<float>(-2.0f, 12.0f);
    default: return in.ConsumeFloatingPoint<float>();
    }
}

int32_t AnyInt(FuzzedDataProvider &in) {
    // Half the draws stay small; the other half span the full range, INT32_MIN included.
    return in.ConsumeBool() ? in.ConsumeIntegralInRange<int32_t>(-300, 300) : in.ConsumeIntegral<int32_t>();
}

RECT AnyRect(FuzzedDataProvider &in) {
    RECT r;
    // The edges are drawn independently, so a rectangle may be empty, reversed or partly outside
    // the image.
    r.left = in.ConsumeIntegralInRange<int32_t>(-3, 45);
    r.top = in.ConsumeIntegralInRange<int32_t>(-3, 45);
    r.right = in.ConsumeIntegralInRange<int32_t>(-3, 45);
    r.bottom = in.ConsumeIntegralInRange<int32_t>(-3, 45);
    // One time in ten right can be anything, so right - left may not fit in 32 bits.
    if (in.ConsumeIntegralInRange(0, 9) == 0) r.right = in.ConsumeIntegral<int32_t>();
    return r;
}

std::vector<uint8_t> Snapshot(HGLOBAL block) {
    const size_t size = GlobalSize(block);
    auto *p = static_cast<const uint8_t *>(GlobalLock(block));
    // A dead handle gives an empty copy both before and after the operation, which compares equal.
    if (!p) return {};
    std::vector<uint8_t> bytes(p, p + size);
    GlobalUnlock(block);
    return bytes;
}

void Release(HGLOBAL block) {
    // A forged handle that names nothing reports size 0 and is not passed to GlobalFree.
    if (block && GlobalSize(block)) GlobalFree(block);
}

const std::string &ScratchFile() {
    // Built once per process and reused for each input; the process id keeps fuzzers running side
    // by side out of each other's file.
    static const std::string name =
        (std::filesystem::temp_directory_path() / ("pixvane-fuzz-" + std::to_string(getpid()) + ".bmp")).string();
    return name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    const int op = in.ConsumeIntegralInRange(0, 34);
    HGLOBAL image = MakeBlock(in);
    // Only the compositing operations take a second block; the others spend no input on it.
    HGLOBAL other = op >= 26 && op <= 33 ? MakeBlock(in) : nullptr;
    const auto before = Snapshot(image);
    DIBHandle made = nullptr;
    bool reads_only = true;
    RECT rect = AnyRect(in);
    const RECT *rp = in.ConsumeIntegralInRange(0, 15) == 0 ? nullptr : &rect;

    switch (op) {
    case 0: made = Light(image, AnyInt(in), AnyInt(in)); break;
    case 1: made = Gamma(image, AnyFloat(in)); break;
    case 2: made = Colorize(image, AnyInt(in), AnyInt(in)); break;
    case 3: made = ConvertToGray(image); break;
    case 4: made = HistogramEqualize(image); break;
    case 5: made = HistogramNormalize(image); break;
    case 6: made = HistogramStretch(image, in.ConsumeIntegralInRange(0, 3)); break;
    case 7: reads_only = false; DeRedEye(image, rp); break;
    case 8: {
        RECT outer = AnyRect(in);
        IsRectInRect(rp, in.ConsumeBool() ? &outer : nullptr);
        RGBtoHSL(in.ConsumeIntegral<uint32_t>());
        HSLtoRGB(in.ConsumeIntegral<uint32_t>());
        break;
    }
    case 9: {
        const int32_t n = in.ConsumeIntegralInRange<int32_t>(-1, 7);
        // Exactly n * n coefficients, so a read past the kernel leaves its heap block. With n at 0
        // or -1 the kernel is empty.
        std::vector<int32_t> kernel(n > 0 ? static_cast<size_t>(n) * n : 0);
        for (auto &k : kernel) k = AnyInt(in);
        made = DIBFilter(image, kernel.empty() && in.ConsumeBool() ? nullptr : kernel.data(), n, AnyInt(in),
                         AnyInt(in));
        break;
    }
    case 10: made = BlurDIB(image, AnyFloat(in)); break;
    case 11: made = SharpDIB(image, AnyFloat(in)); break;
    case 12: made = Emboss(image, AnyInt(in)); break;
    case 13: made = Mosiac(image, AnyInt(in)); break;
    // Directions -1 and 2 lie just outside the two that Windy accepts.
    case 14: made = Windy(image, AnyInt(in), in.ConsumeIntegralInRange(-1, 2), in.ConsumeIntegralInRange(0, 1)); break;
    case 15: made = ClipDIB(image, rp); break;
    case 16: made = FlipDIB(image, AnyInt(in)); break;
    case 17: made = Rotate90(image); break;
    case 18: made = BilinearInterpolation(image, in.ConsumeIntegralInRange(-1, 90), in.ConsumeIntegralInRange(-1, 90)); break;
    case 19:
        made = ResampleDIB(image, in.ConsumeIntegralInRange(-1, 90), in.ConsumeIntegralInRange(-1, 90),
                           in.ConsumeIntegralInRange(0, 4), in.ConsumeIntegral<uint32_t>());
        break;
    case 20: made = QuickResample(image, in.ConsumeIntegralInRange(-1, 90), in.ConsumeIntegralInRange(-1, 90)); break;
    case 21: made = ImgNewDib(in.ConsumeIntegralInRange(-2, 70), in.ConsumeIntegralInRange(-2, 70), in.ConsumeIntegral<uint32_t>(), AnyInt(in)); break;
    case 22: IsValidDIBHandle(image); break;
    case 23: reads_only = false; SaveDIB(image, ScratchFile().c_str()); break;
    case 24: {
        HBITMAP bitmap = GetBitmapFromDIB(image, AnyInt(in));
        if (bitmap) {
            // The bitmap and the image converted back from it are both released here; back may be
            // null, which Release accepts.
            DIBHandle back = GetHandleFormBitmap(bitmap);
            SaveBitmap(bitmap, ScratchFile().c_str());
            DeleteObject(bitmap);
            Release(back);
        }
        break;
    }
    case 25: {
        HBITMAP forged = reinterpret_cast<HBITMAP>(static_cast<uintptr_t>(in.ConsumeIntegral<uint64_t>()));
        made = GetHandleFormBitmap(forged);
        SaveBitmap(forged, ScratchFile().c_str());
        break;
    }
    case 34:
        made = ResampleDIBFiltered(image, in.ConsumeIntegralInRange(-1, 90), in.ConsumeIntegralInRange(-1, 90),
                                   in.ConsumeIntegralInRange(-1, 5), in.ConsumeIntegralInRange(-1, 4));
        break;
    default: {  // 26..33: compositing, source into dest
        reads_only = false;
        // Offsets exceed the 40-pixel size limit used above, so the source can miss the
        // destination entirely on any side.
        const int32_t x = in.ConsumeIntegralInRange(-50, 50), y = in.ConsumeIntegralInRange(-50, 50);
        const bool same = in.ConsumeIntegralInRange(0, 3) == 0;
        // One time in four the source is its own destination, so the operation writes the pixels
        // it reads. That is why the check for a changed input is off here.
        HGLOBAL dest = same ? image : other;
        // 27, 30 and 33 overwrite, 28 and 31 use the colour key, and 26, 29 and 32 blend.
        switch (op % 3) {
        case 0: DIBMixingOverWrite(image, dest, x, y); break;
        case 1: DIBMixingWithColorKey(image, dest, x, y, in.ConsumeIntegral<uint32_t>()); break;
        default: DIBMixingWithAlphaBlend(image, dest, x, y); break;
        }
        break;
    }
    }
    // Has to come before the releases below, since it reads the block again.
    if (reads_only && image && Snapshot(image) != before) __builtin_trap();  // an input was written
    if (made) FreeDIBHandle(made);
    Release(image);
    // A forged handle can equal the other one; it is then released just once.
    if (other != image) Release(other);
    return 0;
}
