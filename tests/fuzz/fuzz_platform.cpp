// Drives the Linux stand-ins for global memory and GDI with arbitrary call
// sequences: real, freed, stale and forged handles in any order. Any crash,
// out-of-block access or leak is a finding; so is a live block that loses its
// bytes or a dead handle that still names something.
#include "pixvane.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct Block {
    HGLOBAL handle;
    size_t size;
    uint8_t mark;
};

uintptr_t Forge(FuzzedDataProvider &in, const std::vector<uintptr_t> &seen) {
    if (!seen.empty() && in.ConsumeBool()) {
        // A neighbour of a handle that exists or existed: most likely to fool a table.
        const uintptr_t base = seen[in.ConsumeIntegralInRange<size_t>(0, seen.size() - 1)];
        return base ^ (uintptr_t{1} << in.ConsumeIntegralInRange(0, 8 * static_cast<int>(sizeof(uintptr_t)) - 1));
    }
    return static_cast<uintptr_t>(in.ConsumeIntegral<uint64_t>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider in(data, size);
    std::vector<Block> live;
    std::vector<uintptr_t> seen;  // every handle ever issued, live or not
    std::vector<HBITMAP> bitmaps;
    HDC screen = GetDC(nullptr);
    while (in.remaining_bytes() > 0) {
        switch (in.ConsumeIntegralInRange(0, 9)) {
        case 0: {  // allocate and mark; now and then a large block, zeroed or not
            // At most a few large blocks live at once, so that an input's memory
            // stays bounded however long it is.
            size_t large_live = 0;
            for (const auto &b : live) large_live += b.size > 5000;
            const bool large = in.ConsumeIntegralInRange(0, 15) == 0 && large_live < 6;
            const size_t bytes = large ? (size_t{4} << 20) + in.ConsumeIntegralInRange<size_t>(0, 3 << 20)
                                       : in.ConsumeIntegralInRange<size_t>(0, 5000);
            const bool zeroed = !large || in.ConsumeBool();
            HGLOBAL h = GlobalAlloc(zeroed ? (GMEM_MOVEABLE | GMEM_ZEROINIT) : GMEM_MOVEABLE, bytes);
            if (!h) break;
            if (GlobalSize(h) != bytes) __builtin_trap();
            auto *p = static_cast<uint8_t *>(GlobalLock(h));
            const size_t step = large ? 4093 : 1;
            if (zeroed)
                for (size_t i = 0; i < bytes; i += step)
                    if (p[i] != 0) __builtin_trap();  // not zeroed
            const uint8_t mark = in.ConsumeIntegral<uint8_t>();
            if (bytes) std::memset(p, mark, bytes);
            GlobalUnlock(h);
            live.push_back({h, bytes, mark});
            seen.push_back(reinterpret_cast<uintptr_t>(h));
            break;
        }
        case 1:  // free a live block
            if (!live.empty()) {
                const size_t i = in.ConsumeIntegralInRange<size_t>(0, live.size() - 1);
                if (GlobalFree(live[i].handle) != nullptr) __builtin_trap();
                live.erase(live.begin() + static_cast<long>(i));
            }
            break;
        case 2: {  // a handle that names nothing must be refused everywhere
            const uintptr_t v = Forge(in, seen);
            bool is_live = false;
            for (const auto &b : live) is_live |= reinterpret_cast<uintptr_t>(b.handle) == v;
            if (is_live || v == 0) break;
            auto h = reinterpret_cast<HGLOBAL>(v);
            if (GlobalLock(h) != nullptr || GlobalSize(h) != 0 || GlobalFree(h) != h) __builtin_trap();
            GlobalUnlock(h);
            IsValidDIBHandle(h);
            FreeDIBHandle(h);
            break;
        }
        case 3:  // lock and unlock a live block any number of times
            if (!live.empty()) {
                const Block &b = live[in.ConsumeIntegralInRange<size_t>(0, live.size() - 1)];
                const int n = in.ConsumeIntegralInRange(0, 5);
                for (int i = 0; i < n; ++i) GlobalLock(b.handle);
                for (int i = 0; i < n + in.ConsumeIntegralInRange(0, 2); ++i) GlobalUnlock(b.handle);
                if (GlobalSize(b.handle) != b.size) __builtin_trap();
            }
            break;
        case 4: {  // a DIB section of any size and depth
            BITMAPINFO info{};
            info.bmiHeader.biSize = 40;
            info.bmiHeader.biWidth = in.ConsumeIntegralInRange<int32_t>(-3, 64);
            info.bmiHeader.biHeight = in.ConsumeIntegralInRange<int32_t>(-64, 64);
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = in.PickValueInArray<WORD>({0, 1, 8, 16, 24, 32, 33});
            info.bmiHeader.biCompression = in.ConsumeBool() ? 0 : in.ConsumeIntegral<uint32_t>();
            void *bits = nullptr;
            HBITMAP bm = CreateDIBSection(screen, &info, 0, &bits, nullptr, 0);
            if (bm) bitmaps.push_back(bm);
            break;
        }
        case 5:  // a compatible bitmap
            if (HBITMAP bm = CreateCompatibleBitmap(screen, in.ConsumeIntegralInRange(-2, 64), in.ConsumeIntegralInRange(-2, 64)))
                bitmaps.push_back(bm);
            break;
        case 6:  // convert a bitmap, real or forged, to an image and back
            {
                HBITMAP bm = !bitmaps.empty() && in.ConsumeBool()
                                 ? bitmaps[in.ConsumeIntegralInRange<size_t>(0, bitmaps.size() - 1)]
                                 : reinterpret_cast<HBITMAP>(Forge(in, seen));
                BITMAP desc;
                GetObjectA(bm, in.ConsumeIntegralInRange(0, 40), &desc);
                if (DIBHandle image = GetHandleFormBitmap(bm)) {
                    if (HBITMAP back = GetBitmapFromDIB(image, in.ConsumeIntegral<int32_t>())) DeleteObject(back);
                    FreeDIBHandle(image);
                }
            }
            break;
        case 7:  // select and delete, in any order, twice over
            if (!bitmaps.empty()) {
                const size_t i = in.ConsumeIntegralInRange<size_t>(0, bitmaps.size() - 1);
                SelectObject(screen, bitmaps[i]);
                if (in.ConsumeBool()) {
                    DeleteObject(bitmaps[i]);
                    DeleteObject(bitmaps[i]);
                    bitmaps.erase(bitmaps.begin() + static_cast<long>(i));
                }
            }
            break;
        case 8: {  // GDI calls with forged objects and DCs
            auto forged = reinterpret_cast<HGDIOBJ>(Forge(in, seen));
            auto dc = reinterpret_cast<HDC>(Forge(in, seen));
            uint8_t out[64];
            GetObjectA(forged, static_cast<int>(sizeof out), out);
            SelectObject(dc, forged);
            DeleteObject(forged);
            ReleaseDC(nullptr, dc);
            BITMAPINFO info{};
            info.bmiHeader.biSize = 40;
            info.bmiHeader.biWidth = 2;
            info.bmiHeader.biHeight = 2;
            info.bmiHeader.biPlanes = 1;
            info.bmiHeader.biBitCount = 32;
            uint8_t pixels[16];
            GetDIBits(dc, static_cast<HBITMAP>(forged), 0, 2, pixels, &info, 0);
            break;
        }
        default:  // every live block still holds its mark
            for (const auto &b : live) {
                auto *p = static_cast<const uint8_t *>(GlobalLock(b.handle));
                if (!p) __builtin_trap();
                const size_t step = b.size > 5000 ? 4093 : 1;
                for (size_t i = 0; i < b.size; i += step)
                    if (p[i] != b.mark) __builtin_trap();
                GlobalUnlock(b.handle);
            }
            break;
        }
    }
    for (const auto &b : live) GlobalFree(b.handle);
    for (HBITMAP bm : bitmaps) DeleteObject(bm);
    ReleaseDC(nullptr, screen);
    return 0;
}
