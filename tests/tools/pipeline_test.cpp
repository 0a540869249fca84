// Steps chained in one call give exactly what the same operations give when
// called on the library, with positions from the top-left corner and the
// picture held bottom row first.
#include "tool_support.h"

#include <cstring>
#include <functional>

namespace cli {
namespace {

class Pipeline : public ProgramTest {
protected:
    // Runs `args` on in.png (the pattern) and compares out.png and out.bmp
    // with `library`, applied to the same picture as a DIB.
    void Expect(const std::vector<std::string> &steps, const std::function<DIBHandle(DIBHandle)> &library,
                bool varied_alpha = false) {
        Expect(steps, library, Pattern(29, 19, varied_alpha));
    }
    void Expect(const std::vector<std::string> &steps, const std::function<DIBHandle(DIBHandle)> &library,
                const Rgba &picture) {
        WritePng(Path("in.png"), picture, true);
        DIBHandle start = ToDib(picture);
        ASSERT_TRUE(start);
        DIBHandle want = library(start);
        ASSERT_TRUE(want);
        const Rgba expected = FromDib(want);
        FreeDIBHandle(want);
        for (const char *out : {"out.png", "out.bmp"}) {
            std::vector<std::string> args = {Path("in.png")};
            args.insert(args.end(), steps.begin(), steps.end());
            args.insert(args.end(), {"-o", Path(out), "--overwrite"});
            const Result r = Pixvane(args);
            ASSERT_EQ(r.code, 0) << r.err;
            const Rgba got = std::string(out) == "out.png" ? ReadPng(Path(out)) : ReadBmp(Path(out));
            EXPECT_TRUE(got == expected) << out << ": " << got.width << "x" << got.height << " vs " << expected.width
                                         << "x" << expected.height << ", off by " << MaxDifference(got, expected);
        }
    }
};

// Frees `in` and returns `out`: chains of library calls read as one line.
DIBHandle Then(DIBHandle in, DIBHandle out) {
    FreeDIBHandle(in);
    return out;
}

// Puts the fourth bytes of `from` back into `to`, as the program does after
// tone steps.
DIBHandle KeepFourth(DIBHandle from, DIBHandle to) {
    EXPECT_TRUE(to);
    if (!to) return Then(from, to);
    auto *s = static_cast<uint8_t *>(GlobalLock(from));
    auto *d = static_cast<uint8_t *>(GlobalLock(to));
    BITMAPINFOHEADER header;
    std::memcpy(&header, s, sizeof header);
    const size_t n = static_cast<size_t>(header.biWidth) * header.biHeight;
    for (size_t i = 0; i < n; ++i) d[40 + i * 4 + 3] = s[40 + i * 4 + 3];
    GlobalUnlock(from);
    GlobalUnlock(to);
    return Then(from, to);
}

TEST_F(Pipeline, ToneRotateCropBlur) {
    // light, colorize by 90 degrees (64 of 256 steps), a clockwise quarter
    // turn (19 x 29 after), a crop from the top-left, a blur.
    Expect({"light", "--brightness", "20", "--contrast", "10", "colorize", "--hue", "90", "rotate", "90", "crop",
            "--at", "3,4", "--size", "10x12", "blur", "--sigma", "1"},
           [](DIBHandle d) {
               d = KeepFourth(d, Light(d, 20, 10));
               d = KeepFourth(d, Colorize(d, 64, 128));
               d = Then(d, Rotate90(d));
               const RECT r = {3, 29 - 4 - 12, 3 + 10, 29 - 4};  // stored rows count from the bottom
               d = Then(d, ClipDIB(d, &r));
               return Then(d, BlurDIB(d, 1.0f));
           });
}

TEST_F(Pipeline, KernelIsLaidOnAsWritten) {
    // The top row of the written kernel weighs the row above; the library's
    // kernel rows follow stored rows, bottom first, so they go in reversed.
    Expect({"filter", "--kernel", "1,2,1;0,0,0;-1,-2,-1", "--offset", "128"}, [](DIBHandle d) {
        const int32_t k[9] = {-1, -2, -1, 0, 0, 0, 1, 2, 1};
        return Then(d, DIBFilter(d, k, 3, 0, 128));
    });
    // A kernel with a positive sum is divided by it unless told otherwise.
    Expect({"filter", "--kernel", "1 1 1\n1 1 1\n1 1 1"}, [](DIBHandle d) {
        const int32_t k[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
        return Then(d, DIBFilter(d, k, 3, 9, 0));
    });
}

TEST_F(Pipeline, KernelFromAFile) {
    WriteFile(Path("k.txt"), "# sharpen\n0 -1 0\n-1 5 -1\n0 -1 0\n");
    Expect({"filter", "--kernel-file", Path("k.txt"), "--divisor", "1"}, [](DIBHandle d) {
        const int32_t k[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
        return Then(d, DIBFilter(d, k, 3, 1, 0));
    });
}

TEST_F(Pipeline, GeometrySteps) {
    Expect({"flip", "rotate", "-90", "flip", "mirror"}, [](DIBHandle d) {
        d = Then(d, FlipDIB(d, 0));
        for (int i = 0; i < 3; ++i) d = Then(d, Rotate90(d));
        return Then(d, FlipDIB(d, 1));
    });
    // Clockwise as shown: the bottom-left corner comes to the top-left.
    WritePng(Path("in.png"), Pattern(29, 19), false);
    ASSERT_EQ(Pixvane({Path("in.png"), "rotate", "-o", Path("turned.png")}).code, 0);
    const Rgba turned = ReadPng(Path("turned.png")), before = Pattern(29, 19);
    ASSERT_EQ(turned.width, 19);
    EXPECT_EQ(std::vector<uint8_t>(turned.at(0, 0), turned.at(0, 0) + 4),
              std::vector<uint8_t>(before.at(0, 18), before.at(0, 18) + 4));
    Expect({"rotate", "180"}, [](DIBHandle d) { return Then(d, Rotate90(Then(d, Rotate90(d)))); });
    // WxH! is the stretch that WxH was before it kept the proportions.
    Expect({"resize", "40x25!", "--filter", "bilinear"}, [](DIBHandle d) { return Then(d, BilinearInterpolation(d, 40, 25)); });
    // Lanczos 3 by default, weighted by opacity when the picture has any
    // transparency; --linear adds linear light.
    Expect({"resize", "40x25!"}, [](DIBHandle d) { return Then(d, ResampleDIBFiltered(d, 40, 25, 4, 0)); });
    Expect({"resize", "20x7!"}, [](DIBHandle d) { return Then(d, ResampleDIBFiltered(d, 20, 7, 4, 1)); }, true);
    Expect({"resize", "33%", "--filter", "box", "--linear"},
           [](DIBHandle d) { return Then(d, ResampleDIBFiltered(d, 10, 6, 0, 2)); });
    Expect({"resize", "200%", "--filter", "nearest"}, [](DIBHandle d) { return Then(d, QuickResample(d, 58, 38)); });
    Expect({"resize", "x38", "--filter", "bilinear"}, [](DIBHandle d) { return Then(d, BilinearInterpolation(d, 58, 38)); });
    // 29 x 19 inside 40 x 25: the height sets the scale, 29 x 25 / 19 = 38.2.
    Expect({"resize", "40x25", "--filter", "mitchell", "--linear"},
           [](DIBHandle d) { return Then(d, ResampleDIBFiltered(d, 38, 25, 3, 2)); });
}

// The plain rule for a picture brought to a box: cut around the centre where
// it is larger, laid centred on the colour where it is smaller, the odd
// pixel right and at the bottom; pixels copied whole.
Rgba InBox(const Rgba &in, int32_t w, int32_t h, uint32_t rgb) {
    Rgba out;
    out.width = w;
    out.height = h;
    for (int32_t i = 0; i < w * h; ++i)
        out.px.insert(out.px.end(), {uint8_t(rgb >> 16), uint8_t(rgb >> 8), uint8_t(rgb), 255});
    const int32_t dx = (w - in.width) / 2, dy = (h - in.height) / 2;  // negative: cut
    for (int32_t y = 0; y < in.height; ++y)
        for (int32_t x = 0; x < in.width; ++x)
            if (x + dx >= 0 && x + dx < w && y + dy >= 0 && y + dy < h)
                std::memcpy(out.at(x + dx, y + dy), in.at(x, y), 4);
    return out;
}

// Resamples as the library does, then brings the result to the box.
std::function<DIBHandle(DIBHandle)> ScaledInBox(std::function<DIBHandle(DIBHandle)> scale, int32_t w, int32_t h,
                                                uint32_t rgb) {
    return [=](DIBHandle d) {
        DIBHandle scaled = Then(d, scale(d));
        const Rgba boxed = InBox(FromDib(scaled), w, h, rgb);
        FreeDIBHandle(scaled);
        return ToDib(boxed);
    };
}

TEST_F(Pipeline, PadAndCropGoThroughTheFilter) {
    // 29 x 19 inside 50 x 30: 46 x 30 (45.8), on 2 columns left and 2 right.
    Expect({"resize", "50x30", "--pad", "--background", "#102030"},
           ScaledInBox([](DIBHandle d) { return ResampleDIBFiltered(d, 46, 30, 4, 0); }, 50, 30, 0x102030));
    // Transparent pixels stay so on the opaque background; 40 x 26 (26.2)
    // inside 40 x 27: the odd row of background at the bottom.
    Expect({"resize", "40x27", "--pad", "--linear", "--background", "#ff8000"},
           ScaledInBox([](DIBHandle d) { return ResampleDIBFiltered(d, 40, 26, 4, 3); }, 40, 27, 0xff8000), true);
    Expect({"resize", "31x31", "--pad", "--filter", "bilinear"},
           ScaledInBox([](DIBHandle d) { return BilinearInterpolation(d, 31, 20); }, 31, 31, 0));
    // The fill of 20 x 8 is 20 x 13 (13.1), cut from row 2: the odd row
    // comes off the bottom; of 10 x 20 it is 31 x 20 (30.5 up), cut from
    // column 10.
    Expect({"resize", "20x8^", "--crop"},
           ScaledInBox([](DIBHandle d) { return ResampleDIBFiltered(d, 20, 13, 4, 0); }, 20, 8, 0));
    Expect({"resize", "10x20^", "--crop", "--filter", "catrom"},
           ScaledInBox([](DIBHandle d) { return ResampleDIBFiltered(d, 31, 20, 2, 0); }, 10, 20, 0));
    // Shrink only, on a picture inside the box: its bytes as they were, but
    // for --pad, which lays them unchanged on the box.
    Expect({"resize", "40x40>"}, [](DIBHandle d) { return d; }, true);
    Expect({"resize", "30x20>", "--pad"}, ScaledInBox([](DIBHandle d) { return QuickResample(d, 29, 19); }, 30, 20, 0),
           true);
}

TEST_F(Pipeline, OldModesSpellTheNewForms) {
    const std::vector<std::vector<std::string>> pairs[] = {
        {{"40x25", "--mode", "stretch"}, {"40x25!"}},
        {{"20x7>", "--mode", "stretch"}, {"20x7!>"}},
        {{"40x25", "--mode", "fit", "--background", "#102030"}, {"40x25", "--pad", "--background", "#102030"}},
        {{"40x25", "--mode", "fit", "--pad"}, {"40x25", "--pad"}},
        {{"40x25", "--mode", "nearest"}, {"40x25", "--filter", "nearest"}},
        {{"x50", "--mode", "nearest", "--filter", "nearest"}, {"x50", "--filter", "nearest"}},
    };
    WritePng(Path("in.png"), Pattern(29, 19, true), true);
    for (const auto &pair : pairs) {
        std::vector<Rgba> results;
        for (const auto &form : pair) {
            std::vector<std::string> args = {Path("in.png"), "resize"};
            args.insert(args.end(), form.begin(), form.end());
            args.insert(args.end(), {"-o", Path("out.png"), "--overwrite"});
            const Result r = Pixvane(args);
            ASSERT_EQ(r.code, 0) << r.err;
            results.push_back(ReadPng(Path("out.png")));
        }
        EXPECT_TRUE(results[0] == results[1]) << pair[0][0] << " " << pair[0][2];
    }
}

TEST_F(Pipeline, ToneSteps) {
    Expect({"gamma", "2.2", "gray"}, [](DIBHandle d) {
        d = KeepFourth(d, Gamma(d, 2.2f));
        return KeepFourth(d, ConvertToGray(d));
    });
    Expect({"equalize", "normalize", "stretch", "rgb"}, [](DIBHandle d) {
        d = KeepFourth(d, HistogramEqualize(d));
        d = KeepFourth(d, HistogramNormalize(d));
        return KeepFourth(d, HistogramStretch(d, 1));
    });
    Expect({"colorize", "--hue", "-90", "--saturation", "50"},
           [](DIBHandle d) { return KeepFourth(d, Colorize(d, 192, 64)); });
}

TEST_F(Pipeline, TransparencySurvivesToneSteps) {
    // The library sends the fourth byte through its table or clears it; the
    // program keeps the picture's transparency.
    Expect(
        {"light", "--brightness", "40", "gray"},
        [](DIBHandle d) {
            d = KeepFourth(d, Light(d, 40, 0));
            return KeepFourth(d, ConvertToGray(d));
        },
        true);
}

TEST_F(Pipeline, EffectSteps) {
    Expect({"sharpen", "2", "emboss", "3"}, [](DIBHandle d) {
        d = Then(d, SharpDIB(d, 2.0f));
        return KeepFourth(d, Emboss(d, 3));
    });
    Expect({"mosaic", "4", "wind", "--strength", "5", "--direction", "left"}, [](DIBHandle d) {
        // 19 rows: the blocks are laid from the top, so the library sees the
        // picture upside down.
        d = Then(d, FlipDIB(d, 0));
        d = Then(d, Mosiac(d, 4));
        d = Then(d, FlipDIB(d, 0));
        return Then(d, Windy(d, 5, 1, 1));
    });
    Expect({"mosaic", "19"}, [](DIBHandle d) { return Then(d, Mosiac(d, 19)); });
}

TEST_F(Pipeline, RedEyeAreaIsFromTheTopLeft) {
    // Strongly red blocks near the top-left and the bottom-left; the area
    // covers the top one only.
    Rgba picture = Pattern(29, 19);
    for (int32_t y = 0; y < 19; ++y)
        for (int32_t x = 4; x < 10; ++x)
            if (y < 7 || y > 12) {
                uint8_t *q = picture.at(x, y);
                q[0] = 220, q[1] = 20, q[2] = 30;
            }
    Expect(
        {"redeye", "--at", "3,1", "--size", "8x7"},
        [](DIBHandle d) {
            const RECT r = {3, 19 - 1 - 7, 11, 19 - 1};
            EXPECT_TRUE(DeRedEye(d, &r));
            return d;
        },
        picture);
    const Rgba out = ReadPng(Path("out.png"));
    EXPECT_LT(out.at(5, 3)[0], 220) << "the top block is corrected";
    EXPECT_EQ(out.at(5, 15)[0], 220) << "the bottom block is not";
}

TEST_F(Pipeline, CompositingAtAPosition) {
    // The overlay is a transparent PNG; its top-left corner goes to (5, 3)
    // from the top-left, partly off the right edge.
    Rgba overlay = Pattern(12, 7, true);
    for (int32_t x = 0; x < 12; ++x) overlay.at(x, 0)[3] = 0;  // a fully clear top row
    WritePng(Path("overlay.png"), overlay, true);
    DIBHandle over = ToDib(overlay);
    const int32_t row = 19 - 3 - 7;  // the overlay's bottom row, counted from the bottom
    Expect({"blend", "--image", Path("overlay.png"), "--at", "20,3"}, [&](DIBHandle d) {
        EXPECT_TRUE(DIBMixingWithAlphaBlend(over, d, 20, row));
        return d;
    });
    Expect({"paste", "--image", Path("overlay.png"), "--at", "-2,3"}, [&](DIBHandle d) {
        EXPECT_TRUE(DIBMixingOverWrite(over, d, -2, row));
        return d;
    });
    Expect({"colorkey", "--image", Path("overlay.png"), "--at", "5,3", "--key", "#000000"}, [&](DIBHandle d) {
        EXPECT_TRUE(DIBMixingWithColorKey(over, d, 5, row, 0x000000));
        return d;
    });
    FreeDIBHandle(over);
}

TEST_F(Pipeline, BlendDoesWhatAUserExpects) {
    // An opaque red square with a clear border, laid on white: red inside,
    // white where the overlay is clear (within the library's /256 rounding).
    Rgba white = Pattern(10, 10);
    for (size_t i = 0; i < white.px.size(); ++i) white.px[i] = 255;
    Rgba logo = Pattern(6, 6, true);
    for (int32_t y = 0; y < 6; ++y)
        for (int32_t x = 0; x < 6; ++x) {
            uint8_t *q = logo.at(x, y);
            const bool inside = x > 0 && x < 5 && y > 0 && y < 5;
            q[0] = 255, q[1] = 0, q[2] = 0, q[3] = inside ? 255 : 0;
        }
    WritePng(Path("white.png"), white, false);
    WritePng(Path("logo.png"), logo, true);
    const Result r =
        Pixvane({Path("white.png"), "blend", "--image", Path("logo.png"), "--at", "2,2", "-o", Path("o.png")});
    ASSERT_EQ(r.code, 0) << r.err;
    const Rgba out = ReadPng(Path("o.png"));
    const uint8_t *inside = out.at(4, 4), *border = out.at(2, 2), *outside = out.at(0, 0);
    EXPECT_GE(inside[0], 254);
    EXPECT_EQ(inside[1], 0);
    EXPECT_GE(border[1], 254);
    EXPECT_EQ(outside[1], 255);
    EXPECT_EQ(out.at(4, 4)[3], 255) << "the picture underneath stays opaque";
}

}  // namespace
}  // namespace cli
