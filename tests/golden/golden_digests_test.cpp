// Digests of every operation's results on inputs made here. They are one set
// of constants for every build: Linux x86 at each vector level, the 64- and
// 32-bit DLLs under Wine, aarch64 under qemu, on one thread and on four. A
// compiler, a maths library or a processor that rounds one step otherwise
// shows up here as a changed digest; so does any change to an operation's
// bytes, which must then be deliberate (the message gives the new value).
#include "support/test_support.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using pxtest::Dib;
using pxtest::Digest;

// Reproducible noise in all four bytes, odd sizes so that every vector loop
// has a tail.
Dib Noisy() { return pxtest::Noise(67, 41, 24); }
// Gentle ramps over a narrow range, reddish in one corner: the histogram
// operations have something to stretch, the red-eye fix something to fix.
Dib Smooth() {
    return pxtest::MakeImage(53, 38, [](int32_t x, int32_t y) {
        const uint32_t r = 90 + (x * 3 + y) % 120, g = 40 + (x + y * 2) % 70, b = 50 + (x * y) % 40;
        return pxtest::Rgb(r, g, b) | static_cast<uint32_t>((x * 5 + y * 3) % 256) << 24;
    });
}
// Every level in every byte, each byte on its own ramp: a table shows whole.
Dib Levels() {
    return pxtest::MakeImage(256, 2, [](int32_t x, int32_t y) {
        const uint32_t v = static_cast<uint32_t>(x);
        const uint32_t word = v | (255 - v) << 8 | (v * 7 & 255) << 16 | (v * 13 & 255) << 24;
        return y ? ~word : word;
    });
}

std::vector<Dib> Inputs() {
    std::vector<Dib> in;
    in.push_back(Noisy());
    in.push_back(Smooth());
    in.push_back(Levels());
    return in;
}

// A copy of `image` in a block of its own, for the operations that write in place.
Dib Copy(const Dib &image) { return Dib(pxtest::RawBlock(image.bytes())); }

// A result's header and pixels (not the guard word, nor whatever the
// platform's allocator adds past it); a failure adds a word no image has.
void Add(Digest &d, DIBHandle result) {
    std::vector<uint8_t> bytes = pxtest::BlockBytes(result);
    if (bytes.size() < static_cast<size_t>(kHeaderBytes)) {
        d.Word(0xFA11ED);
        return;
    }
    int32_t w, h;
    std::memcpy(&w, &bytes[4], 4);
    std::memcpy(&h, &bytes[8], 4);
    bytes.resize(std::min(bytes.size(), kHeaderBytes + static_cast<size_t>(w) * h * 4));
    d.Bytes(bytes);
}
void AddAndFree(Digest &d, DIBHandle result) {
    Add(d, result);
    FreeDIBHandle(result);
}

using MakesImage = std::function<DIBHandle(DIBHandle)>;
using Run = std::function<void(Digest &)>;

// Each of `calls` on each input.
Run OnInputs(std::vector<MakesImage> calls) {
    return [calls](Digest &d) {
        for (const Dib &in : Inputs())
            for (const MakesImage &call : calls) AddAndFree(d, call(in));
    };
}

// In-place operations: what each call says, then the image it left.
using InPlace = std::function<int32_t(DIBHandle)>;
Run InPlaceOnInputs(std::vector<InPlace> calls) {
    return [calls](Digest &d) {
        for (const Dib &in : Inputs())
            for (const InPlace &call : calls) {
                const Dib image = Copy(in);
                d.Word(static_cast<uint32_t>(call(image)));
                Add(d, image);
            }
    };
}

// A rectangle in proportion to the image, so that one table serves every input.
RECT Part(DIBHandle image, int32_t left8, int32_t top8, int32_t right8, int32_t bottom8) {
    Dib view(image);
    const int32_t w = view.width(), h = view.height();
    view.release();
    return {w * left8 / 8, h * top8 / 8, w * right8 / 8, h * bottom8 / 8};
}

// The three mixing operations share their placements: inside, over each
// edge, and the image onto itself.
using Mix = std::function<int32_t(DIBHandle source, DIBHandle dest, int32_t x, int32_t y)>;
Run Mixing(Mix mix) {
    return [mix](Digest &d) {
        const Dib noisy = Noisy(), smooth = Smooth();
        struct Place {
            int32_t x, y;
        };
        for (Place p : {Place{0, 0}, Place{7, 5}, Place{-20, 9}, Place{30, -11}, Place{-60, -35}, Place{50, 36}}) {
            const Dib onto_smooth = Copy(smooth), onto_noisy = Copy(noisy);
            d.Word(static_cast<uint32_t>(mix(noisy, onto_smooth, p.x, p.y)));
            d.Word(static_cast<uint32_t>(mix(smooth, onto_noisy, p.x, p.y)));
            Add(d, onto_smooth);
            Add(d, onto_noisy);
        }
        const Dib self = Copy(noisy);
        d.Word(static_cast<uint32_t>(mix(self, self, 3, 2)));
        Add(d, self);
    };
}

Run Resampled(int32_t filter) {
    std::vector<MakesImage> calls;
    for (int32_t flags = 0; flags < 4; ++flags)
        for (auto [w, h] : {std::pair{13, 8}, {150, 71}, {7, 60}, {1, 1}})
            calls.push_back([=](DIBHandle i) { return ResampleDIBFiltered(i, w, h, filter, flags); });
    return OnInputs(calls);
}

const int32_t kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
const int32_t kEdges[9] = {-1, -1, -1, -1, 8, -1, -1, -1, -1};
const int32_t kSlant[16] = {1, 2, 0, -1, 3, 5, -2, 0, 0, -4, 6, 1, 2, 0, 1, 3};
const std::vector<int32_t> kOnes(81, 1);

struct Golden {
    const char *name;
    Run run;
    uint64_t digest;
};

const std::vector<Golden> &Table() {
    static const std::vector<Golden> table = {
        {"Light", OnInputs({
             [](DIBHandle i) { return Light(i, 0, 0); },
             [](DIBHandle i) { return Light(i, 10, 20); },
             [](DIBHandle i) { return Light(i, -40, -30); },
             [](DIBHandle i) { return Light(i, 100, 150); },
             [](DIBHandle i) { return Light(i, -255, -100); },
             [](DIBHandle i) { return Light(i, 7, 999); },
             [](DIBHandle i) { return Light(i, INT32_MAX, INT32_MIN); },
         }), 0x005E1F36D8A81F9Eull},
        {"Gamma", OnInputs({
             [](DIBHandle i) { return Gamma(i, 0.25f); },
             [](DIBHandle i) { return Gamma(i, 0.45f); },
             [](DIBHandle i) { return Gamma(i, 1.0f); },
             [](DIBHandle i) { return Gamma(i, 1.8f); },
             [](DIBHandle i) { return Gamma(i, 2.2f); },
             [](DIBHandle i) { return Gamma(i, 7.5f); },
             [](DIBHandle i) { return Gamma(i, std::numeric_limits<float>::infinity()); },
         }), 0xA1F10536989B4216ull},
        {"Colorize", OnInputs({
             [](DIBHandle i) { return Colorize(i, 0, 128); },
             [](DIBHandle i) { return Colorize(i, 30, 100); },
             [](DIBHandle i) { return Colorize(i, -85, 255); },
             [](DIBHandle i) { return Colorize(i, 171, 0); },
             [](DIBHandle i) { return Colorize(i, 300, 384); },
         }), 0xF81A32EA053BD6B9ull},
        {"ConvertToGray", OnInputs({[](DIBHandle i) { return ConvertToGray(i); }}), 0x8918FCEFD43094FCull},
        {"HistogramEqualize", OnInputs({[](DIBHandle i) { return HistogramEqualize(i); }}), 0xC94BB20D80521AEDull},
        {"HistogramNormalize", OnInputs({[](DIBHandle i) { return HistogramNormalize(i); }}), 0x8F0A9121DAD80961ull},
        {"HistogramStretch", OnInputs({
             [](DIBHandle i) { return HistogramStretch(i, 0); },
             [](DIBHandle i) { return HistogramStretch(i, 1); },
             [](DIBHandle i) { return HistogramStretch(i, 2); },
         }), 0x0A3398B9C65A5DAFull},
        {"DeRedEye", InPlaceOnInputs({
             [](DIBHandle i) { const RECT r = Part(i, 0, 0, 8, 8); return DeRedEye(i, &r); },
             [](DIBHandle i) { const RECT r = Part(i, 1, 2, 6, 7); return DeRedEye(i, &r); },
         }), 0x70DED9C4C7A78FFDull},
        {"DIBFilter", OnInputs({
             [](DIBHandle i) { return DIBFilter(i, kSharpen, 3, 1, 0); },
             [](DIBHandle i) { return DIBFilter(i, kEdges, 3, 1, 128); },
             [](DIBHandle i) { return DIBFilter(i, kSlant, 4, 7, -3); },
             [](DIBHandle i) { return DIBFilter(i, kSlant, 4, -5, 200); },
             [](DIBHandle i) { return DIBFilter(i, kOnes.data(), 9, 81, 0); },
             [](DIBHandle i) { return DIBFilter(i, kOnes.data(), 9, 0, 0); },
             [](DIBHandle i) { return DIBFilter(i, nullptr, 0, 1, 77); },
         }), 0x94AA25E765E1532Dull},
        {"BlurDIB", OnInputs({
             [](DIBHandle i) { return BlurDIB(i, 0.0f); },
             [](DIBHandle i) { return BlurDIB(i, 0.2f); },
             [](DIBHandle i) { return BlurDIB(i, 1.0f); },
             [](DIBHandle i) { return BlurDIB(i, 2.5f); },
             [](DIBHandle i) { return BlurDIB(i, 10.0f); },
         }), 0xDAD78DD7AB81AD3Aull},
        {"SharpDIB", OnInputs({
             [](DIBHandle i) { return SharpDIB(i, 0.5f); },
             [](DIBHandle i) { return SharpDIB(i, 2.0f); },
             [](DIBHandle i) { return SharpDIB(i, 7.0f); },
             [](DIBHandle i) { return SharpDIB(i, 20.0f); },
         }), 0xB7AE0C27C4E2AB95ull},
        {"Emboss", OnInputs({
             [](DIBHandle i) { return Emboss(i, 1); },
             [](DIBHandle i) { return Emboss(i, 3); },
             [](DIBHandle i) { return Emboss(i, -2); },
             [](DIBHandle i) { return Emboss(i, 1000); },
         }), 0x134E4CDD6EE57946ull},
        {"Mosiac", OnInputs({
             [](DIBHandle i) { return Mosiac(i, 1); },
             [](DIBHandle i) { return Mosiac(i, 2); },
             [](DIBHandle i) { return Mosiac(i, 3); },
             [](DIBHandle i) { return Mosiac(i, 7); },
             [](DIBHandle i) { return Mosiac(i, 64); },
         }), 0x9CB0BABB46BB583Cull},
        {"Windy fixed", OnInputs({
             [](DIBHandle i) { return Windy(i, 0, 0, 1); },
             [](DIBHandle i) { return Windy(i, 3, 0, 1); },
             [](DIBHandle i) { return Windy(i, 5, 1, 1); },
             [](DIBHandle i) { return Windy(i, 40, 1, 1); },
         }), 0xED13D5E42FD6B7DCull},
        // Each call on a fresh thread, whose generator starts at 1.
        {"Windy random", OnInputs({
             [](DIBHandle i) {
                 DIBHandle made = nullptr;
                 std::thread([&] { made = Windy(i, 4, 1, 0); }).join();
                 return made;
             },
             [](DIBHandle i) {
                 DIBHandle made = nullptr;
                 std::thread([&] { made = Windy(i, 9, 0, 0); }).join();
                 return made;
             },
         }), 0xDAFB1C200B108FAAull},
        {"ClipDIB", OnInputs({
             [](DIBHandle i) { const RECT r = Part(i, 0, 0, 8, 8); return ClipDIB(i, &r); },
             [](DIBHandle i) { const RECT r = Part(i, 1, 1, 7, 5); return ClipDIB(i, &r); },
             [](DIBHandle i) { const RECT r = Part(i, 3, 4, 8, 8); return ClipDIB(i, &r); },
         }), 0x87E9D8F2CC9F8CB7ull},
        {"FlipDIB", OnInputs({
             [](DIBHandle i) { return FlipDIB(i, 0); },
             [](DIBHandle i) { return FlipDIB(i, 1); },
         }), 0x71F18CEF88401A67ull},
        {"Rotate90", OnInputs({[](DIBHandle i) { return Rotate90(i); }}), 0x419E6EF36D43B0EBull},
        {"BilinearInterpolation", OnInputs({
             [](DIBHandle i) { return BilinearInterpolation(i, 17, 9); },
             [](DIBHandle i) { return BilinearInterpolation(i, 3, 2); },
             [](DIBHandle i) { return BilinearInterpolation(i, 1, 1); },
             [](DIBHandle i) { return BilinearInterpolation(i, 134, 82); },
             [](DIBHandle i) { return BilinearInterpolation(i, 200, 5); },
             [](DIBHandle i) { return BilinearInterpolation(i, 9, 77); },
         }), 0xFE796ADF485254E9ull},
        {"QuickResample", OnInputs({
             [](DIBHandle i) { return QuickResample(i, 11, 4); },
             [](DIBHandle i) { return QuickResample(i, 200, 97); },
             [](DIBHandle i) { return QuickResample(i, 1, 1); },
             [](DIBHandle i) { return QuickResample(i, 33, 120); },
         }), 0xE6C4E9CDE58F2063ull},
        {"ResampleDIB", OnInputs({
             [](DIBHandle i) { return ResampleDIB(i, 9, 9, 1, 0x123456); },
             [](DIBHandle i) { return ResampleDIB(i, 120, 40, 3, 0x123456); },
             [](DIBHandle i) { return ResampleDIB(i, 30, 90, 3, 0xABCDEF); },
             [](DIBHandle i) { return ResampleDIB(i, 12, 7, 0, 0x0000FF); },
         }), 0x3A12F340152E2556ull},
        {"ResampleDIBFiltered box", Resampled(0), 0xA75A273AADCC1457ull},
        {"ResampleDIBFiltered triangle", Resampled(1), 0x353E7E3EA5FD1622ull},
        {"ResampleDIBFiltered Catmull-Rom", Resampled(2), 0x892E4E7EBF138464ull},
        {"ResampleDIBFiltered Mitchell-Netravali", Resampled(3), 0xD5C4EA7F2D26CFA9ull},
        {"ResampleDIBFiltered Lanczos 3", Resampled(4), 0x4228C00C65776CDBull},
        {"DIBMixingOverWrite", Mixing(DIBMixingOverWrite), 0x124E28E2D8B79720ull},
        {"DIBMixingWithColorKey", Mixing([](DIBHandle s, DIBHandle d, int32_t x, int32_t y) {
             // Keys by the upper four bits: one the smooth image has, one
             // only noise has.
             return DIBMixingWithColorKey(s, d, x, y, 0x9A3C4B) + DIBMixingWithColorKey(s, d, y, x, 0x0F0F0F);
         }), 0x31F1034C5717B521ull},
        {"DIBMixingWithAlphaBlend", Mixing(DIBMixingWithAlphaBlend), 0x8C53EFEE579D0BA7ull},
        {"ImgNewDib", [](Digest &d) {
             AddAndFree(d, ImgNewDib(7, 5, 0x12345678, 0));
             AddAndFree(d, ImgNewDib(1, 1, 0xFFFFFFFF, 1));
             AddAndFree(d, ImgNewDib(33, 2, 0x00ABCDEF, -7));
         }, 0xBA37E9DBC3B68AFBull},
        // The file's bytes, then the image it leaves (rows reversed).
        {"SaveDIB", [](Digest &d) {
             const pxtest::TempDir dir;
             const std::string file = dir.path("saved.bmp");
             for (const Dib &in : Inputs()) {
                 const Dib image = Copy(in);
                 d.Word(static_cast<uint32_t>(SaveDIB(image, file.c_str()) != 0));
                 d.Bytes(pxtest::ReadFile(file));
                 Add(d, image);
             }
         }, 0x4B038611E8378455ull},
    };
    return table;
}

std::string Hex(uint64_t v) {
    char text[24];
    std::snprintf(text, sizeof text, "0x%016" PRIX64 "ull", v);
    return text;
}

TEST(GoldenDigests, EveryOperationAtEveryLevelAndThreadCount) {
    struct Setting {
        int32_t threads, split;
    };
    // One thread; and four with bands of five rows (or pixels), so that the
    // seams between bands fall inside every image.
    for (Setting s : {Setting{1, 0}, Setting{4, 5}}) {
        const pxtest::ThreadSetting threads(s.threads, s.split);
        for (px::Simd level : pxtest::kSimdLevels) {
            const pxtest::ForcedSimd forced(level);
            for (const Golden &g : Table()) {
                Digest d;
                g.run(d);
                EXPECT_EQ(Hex(d.value()), Hex(g.digest))
                    << g.name << ", level " << static_cast<int>(level) << ", " << s.threads << " threads";
            }
        }
    }
}

// Every colour: the two conversions, and both ways through the image loop
// (RGBtoHSL's vector form, then HSLtoRGB's tables) at every level.
TEST(GoldenDigests, HslOfEveryColour) {
    Digest to_hsl, to_rgb;
    for (uint32_t c = 0; c < (1u << 24); ++c) {
        to_hsl.Word(RGBtoHSL(c));
        to_rgb.Word(HSLtoRGB(c));
    }
    EXPECT_EQ(Hex(to_hsl.value()), Hex(0x8C21CC7F719D3083ull)) << "RGBtoHSL";
    EXPECT_EQ(Hex(to_rgb.value()), Hex(0xC2CD5FB5F5A77AF3ull)) << "HSLtoRGB";

    const Dib every = pxtest::MakeImage(4096, 4096, [](int32_t x, int32_t y) {
        return static_cast<uint32_t>(y) << 12 | static_cast<uint32_t>(x);
    });
    for (px::Simd level : pxtest::kSimdLevels) {
        const pxtest::ForcedSimd forced(level);
        for (auto [shift, factor, digest] : {std::tuple{0, 128, uint64_t{0x13984B03D5D026BCull}}, {77, 200, uint64_t{0x22ECBB90751ADB41ull}}}) {
            Digest d;
            AddAndFree(d, Colorize(every, shift, factor));
            EXPECT_EQ(Hex(d.value()), Hex(digest))
                << "Colorize " << shift << ", " << factor << ", level " << static_cast<int>(level);
        }
    }
}

}  // namespace
