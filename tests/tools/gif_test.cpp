// GIF writing: pictures of few colours written exactly (and read so by
// ImageMagick), one-bit transparency, the quantiser's palette and its
// dithering against the rule written plainly here, the quality of a photo-like
// picture against ImageMagick's own GIF of it, and GIF through the program.
#include "image_files_support.h"
#include "quantize.h"

#include <cmath>
#include <cstring>
#include <filesystem>

namespace files {
namespace {

class Gif : public ImageFiles {};

bool HaveConvert() { return Convert("-version >/dev/null"); }

// Every pixel's colour from `colour(x, y)` (r, g, b, a).
Rgba Make(int32_t w, int32_t h, const std::function<void(int, int, uint8_t *)> &colour) {
    Rgba p = cli::Pattern(w, h);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) colour(x, y, p.at(x, y));
    return p;
}

// `count` (up to 768) distinct colours, pixel i the colour i % count,
// spread over the cube so that a quantiser cannot keep them all; with
// `alpha_every`, every so many pixels is transparent.
Rgba Distinct(int32_t w, int32_t h, int count, int alpha_every = 0) {
    return Make(w, h, [=](int x, int y, uint8_t *q) {
        const int i = (y * w + x) % count;
        q[0] = static_cast<uint8_t>(i * 97 % 256), q[1] = static_cast<uint8_t>(i * 41 % 256);
        q[2] = static_cast<uint8_t>((i * 13 + i / 256 * 85) % 256);
        q[3] = alpha_every && (y * w + x) % alpha_every == 0 ? static_cast<uint8_t>((x + y) % 128) : 255;
    });
}

// Smooth colours as a photo has them, with `noise` of grain (a fixed
// pseudo-random sequence).
Rgba PhotoLike(int32_t w, int32_t h, int noise) {
    uint32_t seed = 12345;
    return Make(w, h, [&](int x, int y, uint8_t *q) {
        const double v[3] = {255.0 * x / (w - 1), 255.0 * y / (h - 1),
                             128 + 100 * std::sin(x / 23.0) * std::cos(y / 17.0)};
        for (int c = 0; c < 3; ++c) {
            seed = seed * 1103515245u + 12345u;
            const int grain = noise ? static_cast<int>((seed >> 16) % (2 * noise + 1)) - noise : 0;
            q[c] = static_cast<uint8_t>(std::clamp(static_cast<int>(std::lround(v[c])) + grain, 0, 255));
        }
        q[3] = 255;
    });
}

std::vector<uint8_t> EncodeGif(const Rgba &rgba) {
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_TRUE(EncodeImage(ToPicture(rgba), nullptr, Format::Gif, WriteOptions{}, &bytes, &error)) << error;
    return bytes;
}

Rgba DecodeBytes(const std::vector<uint8_t> &bytes) {
    Picture picture;
    std::string error;
    EXPECT_TRUE(DecodeImage(bytes.data(), bytes.size(), &picture, nullptr, nullptr, {}, &error)) << error;
    return picture ? FromPicture(picture) : Rgba{};
}

// What a GIF keeps of a picture: alpha below 128 transparent (as our reader
// gives it: black, alpha 0), the rest opaque.
Rgba OneBitAlpha(Rgba p) {
    for (size_t i = 0; i < p.px.size(); i += 4) {
        if (p.px[i + 3] < kOpaqueAlpha)
            std::memset(&p.px[i], 0, 4);
        else
            p.px[i + 3] = 255;
    }
    return p;
}

double Psnr(const Rgba &a, const Rgba &b) {
    double sum = 0;
    for (size_t i = 0; i < a.px.size(); ++i)
        if (i % 4 != 3) sum += (a.px[i] - b.px[i]) * (a.px[i] - b.px[i]);
    const double mse = sum / (a.px.size() / 4 * 3);
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

Quantized QuantizeRgba(const Rgba &rgba) {
    const Picture p = ToPicture(rgba);
    return Quantize({p.TopRow(0), -static_cast<ptrdiff_t>(p.stride()), p.width(), p.height()});
}

// Floyd-Steinberg as quantize.h states it, over the whole picture at once.
std::vector<uint8_t> PlainDither(const Rgba &p, const std::vector<PaletteColour> &palette, int transparent) {
    const int w = p.width, h = p.height;
    std::vector<int> error(static_cast<size_t>(w) * h * 3, 0);
    std::vector<uint8_t> out(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        const int dx = y % 2 == 0 ? 1 : -1;
        for (int i = 0; i < w; ++i) {
            const int x = dx > 0 ? i : w - 1 - i;
            const uint8_t *q = p.at(x, y);
            if (q[3] < kOpaqueAlpha) {
                out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(transparent);
                continue;
            }
            int want[3];
            for (int c = 0; c < 3; ++c) {
                const double carried = std::floor((error[(static_cast<size_t>(y) * w + x) * 3 + c] + 8) / 16.0);
                want[c] = std::clamp(q[c] + static_cast<int>(carried), 0, 255);
            }
            size_t best = 0;
            long best_distance = -1;
            for (size_t k = 0; k < palette.size(); ++k) {
                if (static_cast<int>(k) == transparent) continue;
                const int d[3] = {want[0] - palette[k].r, want[1] - palette[k].g, want[2] - palette[k].b};
                const long distance = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
                if (best_distance < 0 || distance < best_distance) best = k, best_distance = distance;
            }
            out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(best);
            const int got[3] = {palette[best].r, palette[best].g, palette[best].b};
            auto pass = [&](int tx, int ty, int sixteenths) {
                if (tx < 0 || tx >= w || ty >= h) return;
                for (int c = 0; c < 3; ++c)
                    error[(static_cast<size_t>(ty) * w + tx) * 3 + c] += sixteenths * (want[c] - got[c]);
            };
            pass(x + dx, y, 7);
            pass(x - dx, y + 1, 3);
            pass(x, y + 1, 5);
            pass(x + dx, y + 1, 1);
        }
    }
    return out;
}

TEST_F(Gif, PicturesOfFewColoursAreWrittenExactly) {
    struct Case {
        const char *name;
        Rgba picture;
        int table;  // entries in the file's colour table
    } cases[] = {
        {"one-pixel", Distinct(1, 1, 1), 2},
        {"three-colours", Distinct(9, 5, 3), 4},
        {"256-colours", Distinct(16, 16, 256), 256},
        {"256-greys", Make(32, 8, [](int x, int y, uint8_t *q) { q[0] = q[1] = q[2] = (y * 32 + x) % 256; }), 256},
        {"wide", Distinct(300, 2, 200), 256},
        {"tall", Distinct(2, 300, 17), 32},
        // Transparency takes an entry: 255 colours and it fill the table.
        {"255-and-transparent", Distinct(16, 16, 255, 7), 256},
        {"transparent-only", Make(3, 2, [](int, int, uint8_t *q) { q[3] = 127; }), 2},
    };
    const bool magick = HaveConvert();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = EncodeGif(c.picture);
        ASSERT_GT(bytes.size(), 13u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 6), "GIF89a");
        EXPECT_TRUE(bytes[10] & 0x80) << "a global colour table";
        EXPECT_EQ(2 << (bytes[10] & 7), c.table);
        const Rgba expected = OneBitAlpha(c.picture);
        EXPECT_TRUE(DecodeBytes(bytes) == expected);
        if (!magick) continue;
        const std::string path = Path(std::string(c.name) + ".gif");
        WriteFile(path, bytes);
        EXPECT_EQ(Difference(MagickDecode(path), expected), 0);
    }
    if (!magick) GTEST_SKIP() << "ImageMagick's convert is not installed: our files were not read by it";
}

TEST_F(Gif, TransparencyKeepsOneBitWhereverThePaletteComesFrom) {
    // Alpha through every level, over few colours (kept exactly) and over
    // many (quantised): each pixel's transparency follows its alpha alone.
    const Rgba few = Make(32, 8, [](int x, int y, uint8_t *q) {
        q[0] = static_cast<uint8_t>(x * 8), q[1] = 0, q[2] = 200, q[3] = static_cast<uint8_t>(y * 32 + x);
    });
    const Rgba many = Make(32, 8, [](int x, int y, uint8_t *q) {
        q[0] = static_cast<uint8_t>(x * 8), q[1] = static_cast<uint8_t>(y * 32), q[2] = static_cast<uint8_t>(x * y);
        q[3] = static_cast<uint8_t>(255 - (y * 32 + x));
    });
    for (const Rgba *p : {&few, &many}) {
        const Rgba back = DecodeBytes(EncodeGif(*p));
        ASSERT_EQ(back.px.size(), p->px.size());
        for (size_t i = 0; i < p->px.size(); i += 4)
            ASSERT_EQ(back.px[i + 3], p->px[i + 3] < kOpaqueAlpha ? 0 : 255) << "pixel " << i / 4;
        if (p == &few) {
            EXPECT_TRUE(back == OneBitAlpha(*p));
        }
    }
}

// Whatever the shape, the palette fits a GIF and every index names an entry;
// pictures of few colours keep them, the others are dithered by the rule.
TEST(Quantizer, PalettesAndIndicesFollowTheRule) {
    const Rgba grey_and_clear = Make(17, 16, [](int x, int y, uint8_t *q) {
        q[0] = q[1] = q[2] = static_cast<uint8_t>((y * 17 + x) % 256);
        q[3] = x == 16 ? 0 : 255;
    });
    struct Case {
        const char *name;
        Rgba picture;
        bool dithered, transparent, grey;
    } cases[] = {
        {"1x1", Distinct(1, 1, 1), false, false, false},
        {"1x1-transparent", Make(1, 1, [](int, int, uint8_t *q) { q[3] = 0; }), false, true, false},
        {"1xN", Distinct(1, 700, 700), true, false, false},
        {"Nx1-transparent", Distinct(700, 1, 700, 5), true, true, false},
        {"256-colours", Distinct(16, 16, 256), false, false, false},
        {"256-colours-and-transparent", Distinct(17, 16, 256, 257), true, true, false},
        {"tiny-distinct-transparent", Distinct(17, 16, 272, 9), true, true, false},
        {"greys-and-transparent", grey_and_clear, true, true, true},
        {"photo-like", PhotoLike(60, 45, 20), true, false, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Rgba &p = c.picture;
        const Quantized q = QuantizeRgba(p);
        ASSERT_FALSE(q.palette.empty());
        ASSERT_LE(q.palette.size(), 256u);
        ASSERT_EQ(q.indices.size(), static_cast<size_t>(p.width) * p.height);
        EXPECT_EQ(q.transparent, c.transparent ? static_cast<int>(q.palette.size()) - 1 : -1);
        for (uint8_t i : q.indices) ASSERT_LT(i, q.palette.size());
        if (c.dithered) {
            EXPECT_EQ(q.indices, PlainDither(p, q.palette, q.transparent));
        } else {
            for (int32_t y = 0; y < p.height; ++y)
                for (int32_t x = 0; x < p.width; ++x) {
                    const uint8_t *px = p.at(x, y);
                    const int i = q.indices[static_cast<size_t>(y) * p.width + x];
                    if (px[3] < kOpaqueAlpha)
                        EXPECT_EQ(i, q.transparent);
                    else
                        EXPECT_TRUE(q.palette[i] == (PaletteColour{px[0], px[1], px[2]}));
                }
        }
        if (c.grey) {
            for (const PaletteColour &e : q.palette) EXPECT_TRUE(e.r == e.g && e.g == e.b) << "a grey palette";
        }
    }
}

// Palettes made by hand: one entry; the corners of the cube; and two entries
// that are equally near the colour (8, 8, 8) that the first pixel wants,
// where the one of lower index must win although it lies outside the 8 x 8 x
// 8 cell of colours that (8, 8, 8) opens.
TEST(Quantizer, DitheringOntoAGivenPaletteFollowsTheRule) {
    std::vector<PaletteColour> corners;
    for (int i = 0; i < 8; ++i)
        corners.push_back({static_cast<uint8_t>(i & 1 ? 255 : 0), static_cast<uint8_t>(i & 2 ? 255 : 0),
                           static_cast<uint8_t>(i & 4 ? 255 : 0)});
    struct Case {
        const char *name;
        Rgba picture;
        std::vector<PaletteColour> palette;
    } cases[] = {
        {"one-entry", Distinct(9, 7, 63, 4), {{128, 128, 128}}},
        {"corners", PhotoLike(40, 30, 10), corners},
        {"tie", Make(6, 5, [](int, int, uint8_t *q) { q[0] = q[1] = q[2] = 8, q[3] = 255; }),
         {{1, 1, 1}, {15, 15, 15}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Picture p = ToPicture(c.picture);
        const uint8_t transparent = static_cast<uint8_t>(c.palette.size());
        const std::vector<uint8_t> indices =
            DitherOnto({p.TopRow(0), -static_cast<ptrdiff_t>(p.stride()), p.width(), p.height()}, c.palette, transparent);
        EXPECT_EQ(indices, PlainDither(c.picture, c.palette, transparent));
    }
}

// ImageMagick's GIF of the same picture, both decoded by our reader, is the
// yardstick: ours may be at most half a decibel worse.
TEST_F(Gif, PhotoLikePicturesAreAsCloseAsImageMagicksGif) {
    if (!HaveConvert()) GTEST_SKIP() << "ImageMagick's convert is not installed: nothing to compare with";
    struct Case {
        const char *name;
        Rgba picture;
    } cases[] = {{"gradient", PhotoLike(320, 240, 0)}, {"noisy", PhotoLike(320, 240, 24)}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string png = Path(std::string(c.name) + ".png"), theirs = Path(std::string(c.name) + ".gif");
        cli::WritePng(png, c.picture, false);
        ASSERT_TRUE(Convert("'" + png + "' '" + theirs + "'"));
        const double ours_db = Psnr(DecodeBytes(EncodeGif(c.picture)), c.picture);
        const double theirs_db = Psnr(Decode(theirs), c.picture);
        std::printf("%s: PSNR ours %.2f dB, ImageMagick %.2f dB\n", c.name, ours_db, theirs_db);
        EXPECT_GE(ours_db, theirs_db - 0.5);
    }
}

TEST_F(Gif, TheProgramWritesGif) {
    namespace fs = std::filesystem;
    const Rgba picture = Distinct(20, 10, 150, 3);
    cli::WritePng(Path("in.png"), picture, true);
    fs::create_directory(Path("in"));
    WriteFile(Path("in/a.gif"), EncodeGif(picture));
    fs::copy_file(Path("in.png"), Path("in/b.png"));
    struct Case {
        std::vector<std::string> args;
        const char *output;  // "-": standard output
    } cases[] = {
        {{Path("in.png"), "-o", Path("named.gif")}, "named.gif"},
        {{Path("in.png"), "--format", "gif", "-o", Path("asked.img")}, "asked.img"},
        {{Path("in.png"), "--format", "gif", "-o", "-"}, "-"},
        // In a folder every format stays itself, GIF too.
        {{Path("in"), "-o", Path("out")}, "out/a.gif"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.output);
        const cli::Result r = cli::Pixvane(c.args);
        ASSERT_EQ(r.code, 0) << r.err;
        const std::string bytes = std::strcmp(c.output, "-") == 0 ? r.out : ReadFile(Path(c.output));
        EXPECT_TRUE(DecodeBytes(std::vector<uint8_t>(bytes.begin(), bytes.end())) == OneBitAlpha(picture));
    }
    EXPECT_TRUE(fs::exists(Path("out/b.png")));
    // The size a GIF screen holds.
    std::vector<uint8_t> bytes;
    std::string error;
    EXPECT_FALSE(EncodeImage(Picture::New(65536, 1), nullptr, Format::Gif, {}, &bytes, &error));
    EXPECT_NE(error.find("GIF holds at most 65535 x 65535"), std::string::npos) << error;
    EXPECT_TRUE(EncodeImage(Picture::New(65535, 1), nullptr, Format::Gif, {}, &bytes, &error)) << error;
}

}  // namespace
}  // namespace files
