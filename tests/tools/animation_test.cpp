// Animations: GIFs made with giflib's EGif API and WebPs with libwebp's
// animation encoder, of a few small frames with their own delays, offsets and
// disposals; decoded to whole frames as a viewer shows them (against a
// coalescing written plainly here), run through steps frame by frame (each
// frame against the program's result on that frame as a still), written
// animated with their timing and loop count, and bounded.
#include "animation.h"
#include "image_files_support.h"

#include <gif_lib.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <cstdio>
#include <cstring>

namespace files {
namespace {

class Animations : public ImageFiles {};

constexpr int kW = 24, kH = 16;
// The fixture's palette; index 0 is every frame's transparent index.
const GifColorType kColours[8] = {{0, 0, 0},       {255, 0, 0},   {0, 160, 0},   {0, 0, 255},
                                  {255, 255, 255}, {250, 220, 0}, {90, 40, 130}, {20, 200, 210}};

struct FrameSpec {
    int left, top, width, height;
    int disposal;  // of this frame, after its time
    int delay_cs;
    int (*index)(int x, int y);  // within the frame; 0 is transparent
};

// Every disposal, frames off the corner, transparency left on the first
// frame and shown through later ones.
const FrameSpec kFrames[] = {
    {0, 0, kW, kH, DISPOSE_DO_NOT, 10, [](int x, int y) { return x < 3 ? 0 : 1 + (x / 4 + y / 4) % 3; }},
    {4, 3, 8, 6, DISPOSE_BACKGROUND, 20, [](int x, int y) { return (x + y) % 3 == 0 ? 0 : 4; }},
    {10, 5, 9, 7, DISPOSE_PREVIOUS, 5, [](int x, int) { return 5 + x % 2; }},
    {2, 8, 20, 8, DISPOSAL_UNSPECIFIED, 35, [](int x, int y) { return (x * y) % 4 == 1 ? 0 : 7; }},
};
constexpr int kLoops = 3;

// The frames as shown: the coalescing rule, plainly (disposal to the
// background makes the area transparent).
std::vector<Rgba> Shown() {
    Rgba canvas{kW, kH, std::vector<uint8_t>(kW * kH * 4, 0)};
    std::vector<Rgba> out;
    const FrameSpec *previous = nullptr;
    Rgba before;
    for (const FrameSpec &f : kFrames) {
        if (previous && previous->disposal == DISPOSE_BACKGROUND)
            for (int y = previous->top; y < previous->top + previous->height; ++y)
                for (int x = previous->left; x < previous->left + previous->width; ++x)
                    std::memset(canvas.at(x, y), 0, 4);
        if (previous && previous->disposal == DISPOSE_PREVIOUS) canvas = before;
        before = canvas;
        for (int y = 0; y < f.height; ++y)
            for (int x = 0; x < f.width; ++x) {
                const int i = f.index(x, y);
                if (i == 0) continue;
                uint8_t *p = canvas.at(f.left + x, f.top + y);
                p[0] = kColours[i].Red, p[1] = kColours[i].Green, p[2] = kColours[i].Blue, p[3] = 255;
            }
        out.push_back(canvas);
        previous = &f;
    }
    return out;
}

int Put(GifFileType *gif, const GifByteType *bytes, int n) {
    auto *out = static_cast<std::string *>(gif->UserData);
    out->append(reinterpret_cast<const char *>(bytes), static_cast<size_t>(n));
    return n;
}

// A GIF of `frames` on a screen of w x h, all with the fixture's palette;
// loop < 0 writes no NETSCAPE2.0 extension.
std::string MakeGif(int w, int h, const std::vector<FrameSpec> &frames, int loop) {
    std::string bytes;
    int error = 0;
    GifFileType *gif = EGifOpen(&bytes, Put, &error);
    EXPECT_NE(gif, nullptr);
    EGifSetGifVersion(gif, true);
    ColorMapObject *map = GifMakeMapObject(8, kColours);
    EXPECT_EQ(EGifPutScreenDesc(gif, w, h, 8, 0, map), GIF_OK);
    GifFreeMapObject(map);
    if (loop >= 0) {
        const GifByteType data[3] = {1, static_cast<GifByteType>(loop & 255), static_cast<GifByteType>(loop >> 8)};
        EGifPutExtensionLeader(gif, APPLICATION_EXT_FUNC_CODE);
        EGifPutExtensionBlock(gif, 11, "NETSCAPE2.0");
        EGifPutExtensionBlock(gif, 3, data);
        EGifPutExtensionTrailer(gif);
    }
    for (const FrameSpec &f : frames) {
        GraphicsControlBlock control{f.disposal, false, f.delay_cs, 0};
        GifByteType ext[4];
        EGifGCBToExtension(&control, ext);
        EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, ext), GIF_OK);
        EXPECT_EQ(EGifPutImageDesc(gif, f.left, f.top, f.width, f.height, false, nullptr), GIF_OK);
        std::vector<GifPixelType> line(static_cast<size_t>(f.width));
        for (int y = 0; y < f.height; ++y) {
            for (int x = 0; x < f.width; ++x) line[x] = static_cast<GifPixelType>(f.index(x, y));
            EXPECT_EQ(EGifPutLine(gif, line.data(), f.width), GIF_OK);
        }
    }
    EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
    return bytes;
}

std::string FixtureGif() { return MakeGif(kW, kH, std::vector<FrameSpec>(std::begin(kFrames), std::end(kFrames)), kLoops); }

// A lossless animated WebP of `frames` (whole canvases) lasting `ms` each;
// the encoder picks the offsets, blending and disposal of each.
std::string MakeWebp(const std::vector<Rgba> &frames, const std::vector<int> &ms, int loop) {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    options.anim_params.loop_count = loop;
    WebPAnimEncoder *encoder = WebPAnimEncoderNew(frames[0].width, frames[0].height, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    config.exact = 1;
    int at = 0;
    for (size_t i = 0; i < frames.size(); ++i) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.use_argb = 1;
        picture.width = frames[i].width;
        picture.height = frames[i].height;
        EXPECT_TRUE(WebPPictureImportRGBA(&picture, frames[i].px.data(), frames[i].width * 4));
        EXPECT_TRUE(WebPAnimEncoderAdd(encoder, &picture, at, &config));
        WebPPictureFree(&picture);
        at += ms[i];
    }
    WebPAnimEncoderAdd(encoder, nullptr, at, nullptr);
    WebPData data;
    WebPDataInit(&data);
    EXPECT_TRUE(WebPAnimEncoderAssemble(encoder, &data));
    std::string bytes(reinterpret_cast<const char *>(data.bytes), data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return bytes;
}

std::vector<int> FixtureMs() {
    std::vector<int> ms;
    for (const FrameSpec &f : kFrames) ms.push_back(f.delay_cs * 10);
    return ms;
}

std::string FixtureWebp() { return MakeWebp(Shown(), FixtureMs(), kLoops); }

Animation DecodeAll(const std::string &bytes, int64_t max_pixels = kDefaultMaxPixels, std::string *error = nullptr) {
    Animation a;
    ReadOptions options;
    options.max_pixels = max_pixels;
    std::string why;
    const bool ok = DecodeAnimation(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(), &a, nullptr,
                                    nullptr, options, &why);
    if (error) *error = why;
    if (!ok) a = Animation{};
    return a;
}

// What a viewer can tell apart: colours where alpha is not 0.
void ExpectShowsAs(const Rgba &got, const Rgba &want, const std::string &where) {
    ASSERT_EQ(got.width, want.width) << where;
    ASSERT_EQ(got.height, want.height) << where;
    for (int y = 0; y < want.height; ++y)
        for (int x = 0; x < want.width; ++x) {
            const uint8_t *g = got.at(x, y), *w = want.at(x, y);
            const bool same = g[3] == w[3] && (w[3] == 0 || std::memcmp(g, w, 3) == 0);
            ASSERT_TRUE(same) << where << " at " << x << "," << y << ": got " << int(g[0]) << "," << int(g[1])
                              << "," << int(g[2]) << "," << int(g[3]) << " want " << int(w[0]) << "," << int(w[1])
                              << "," << int(w[2]) << "," << int(w[3]);
        }
}

// GIF's one bit: below 128 transparent, otherwise the colour, opaque.
Rgba AsGifShows(Rgba p) {
    for (size_t i = 0; i < p.px.size(); i += 4) {
        if (p.px[i + 3] < 128)
            std::memset(&p.px[i], 0, 4);
        else
            p.px[i + 3] = 255;
    }
    return p;
}

TEST_F(Animations, DecodedAsShownWithTimingAndLoops) {
    const std::vector<Rgba> shown = Shown();
    const struct {
        const char *name;
        std::string bytes;
    } cases[] = {{"GIF", FixtureGif()}, {"WebP", FixtureWebp()}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const Animation a = DecodeAll(c.bytes, kDefaultMaxPixels, &error);
        ASSERT_EQ(a.frames.size(), shown.size()) << error;
        EXPECT_EQ(a.durations_ms, FixtureMs());
        EXPECT_EQ(a.loop_count, kLoops);
        for (size_t i = 0; i < shown.size(); ++i)
            ExpectShowsAs(FromPicture(a.frames[i]), shown[i], "frame " + std::to_string(i));
        // The still reader gives the first frame, as before.
        Picture still;
        ASSERT_TRUE(DecodeImage(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size(), &still, nullptr,
                                nullptr, ReadOptions{}, &error))
            << error;
        ExpectShowsAs(FromPicture(still), shown[0], "still");
    }
}

TEST_F(Animations, GifLoopCountsAndDelaysAreKept) {
    // No extension plays once; 0 forever.
    const struct {
        int written, read;
    } loops[] = {{-1, 1}, {0, 0}, {1, 1}, {7, 7}};
    for (const auto &l : loops) {
        SCOPED_TRACE(l.written);
        const Animation a = DecodeAll(MakeGif(kW, kH, {kFrames[0], kFrames[1]}, l.written));
        ASSERT_EQ(a.frames.size(), 2u);
        EXPECT_EQ(a.loop_count, l.read);
        std::vector<uint8_t> bytes;
        std::string error;
        ASSERT_TRUE(EncodeAnimation(a, nullptr, Format::Gif, WriteOptions{}, &bytes, &error)) << error;
        const Animation back = DecodeAll(Bytes(bytes));
        EXPECT_EQ(back.loop_count, l.read);
        EXPECT_EQ(back.durations_ms, a.durations_ms);
    }
    // Milliseconds to hundredths: nearest, halves up, within 16 bits.
    const struct {
        int ms, cs;
    } delays[] = {{0, 0}, {4, 0}, {5, 1}, {14, 1}, {15, 2}, {1000, 100}, {-3, 0}, {10000000, 65535}};
    for (const auto &d : delays) EXPECT_EQ(GifDelayFromMs(d.ms), d.cs) << d.ms;
}

// The frames ImageMagick's identify finds in a file (one line each).
size_t MagickFrameCount(const std::string &path) {
    FILE *p = popen(("identify -format 'x\\n' '" + path + "' 2>/dev/null").c_str(), "r");
    if (!p) return 0;
    size_t lines = 0;
    for (int c; (c = std::fgetc(p)) != EOF;) lines += c == '\n';
    pclose(p);
    return lines;
}

// The program on each frame of the fixture as a PNG still: the reference
// for what the steps give that frame.
std::vector<Rgba> StillResults(const std::string &dir, const std::vector<std::string> &step) {
    std::vector<Rgba> out;
    const std::vector<Rgba> shown = Shown();
    for (size_t i = 0; i < shown.size(); ++i) {
        const std::string in = dir + "/still" + std::to_string(i) + ".png", res = dir + "/res" + std::to_string(i) + ".png";
        cli::WritePng(in, shown[i], true);
        std::vector<std::string> args{in};
        args.insert(args.end(), step.begin(), step.end());
        args.insert(args.end(), {"-o", res, "--overwrite"});
        const cli::Result r = cli::Pixvane(args);
        EXPECT_EQ(r.code, 0) << r.err;
        out.push_back(cli::ReadPng(res));
    }
    return out;
}

TEST_F(Animations, StepsRunOnEveryFrameAndTheResultStaysAnimated) {
    WriteFile(Path("in.gif"), FixtureGif());
    WriteFile(Path("in.webp"), FixtureWebp());
    const bool identify = Convert("-version >/dev/null");
    // A second picture is laid on every frame; random trails are the same
    // on every frame (and run) as on a still.
    Rgba logo{8, 6, std::vector<uint8_t>(8 * 6 * 4)};
    for (size_t i = 0; i < logo.px.size(); ++i) logo.px[i] = static_cast<uint8_t>(i % 4 == 3 ? i * 5 : i * 37);
    cli::WritePng(Path("logo.png"), logo, true);
    const std::vector<std::vector<std::string>> steps = {{"gray"},
                                                         {"resize", "50%"},
                                                         {"wind", "--strength", "5", "--random"},
                                                         {"blend", "--image", Path("logo.png"), "--at", "13,7"}};
    const struct {
        const char *input, *output;
        std::vector<std::string> options;
    } cases[] = {
        {"in.gif", "out.gif", {}},
        {"in.webp", "out.webp", {"--lossless"}},
        {"in.gif", "cross.webp", {"--lossless"}},
        {"in.webp", "cross.gif", {}},
    };
    for (const auto &step : steps) {
        const std::vector<Rgba> want = StillResults(dir_, step);
        for (const auto &c : cases) {
            SCOPED_TRACE(std::string(c.input) + " " + step[0] + " -> " + c.output);
            std::vector<std::string> args{Path(c.input)};
            args.insert(args.end(), c.options.begin(), c.options.end());
            args.insert(args.end(), step.begin(), step.end());
            args.insert(args.end(), {"-o", Path(c.output), "--overwrite"});
            const cli::Result r = cli::Pixvane(args);
            ASSERT_EQ(r.code, 0) << r.err;
            EXPECT_EQ(r.err, "");
            const Animation a = DecodeAll(ReadFile(Path(c.output)));
            ASSERT_EQ(a.frames.size(), want.size());
            EXPECT_EQ(a.durations_ms, FixtureMs());
            EXPECT_EQ(a.loop_count, kLoops);
            const bool gif = FormatFromName(c.output) == Format::Gif;
            for (size_t i = 0; i < want.size(); ++i)
                ExpectShowsAs(FromPicture(a.frames[i]), gif ? AsGifShows(want[i]) : want[i],
                              "frame " + std::to_string(i));
            if (identify) {
                EXPECT_EQ(MagickFrameCount(Path(c.output)), want.size());
            }
        }
    }
}

TEST_F(Animations, AFormatOfOneFrameKeepsTheFirstAndSaysSo) {
    WriteFile(Path("in.gif"), FixtureGif());
    const cli::Result r = cli::Pixvane({Path("in.gif"), "gray", "-o", Path("out.png")});
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.err.find("kept the first of 4 frames"), std::string::npos) << r.err;
    ExpectShowsAs(cli::ReadPng(Path("out.png")), StillResults(dir_, {"gray"})[0], "first frame");
}

// A frame of w x h at the corner of a w x h screen, `n` times, each frame
// differing from the one before.
std::vector<FrameSpec> Many(int w, int h, int n) {
    std::vector<FrameSpec> frames;
    for (int i = 0; i < n; ++i)
        frames.push_back({0, 0, w, h, DISPOSE_DO_NOT, 1,
                          i % 2 ? +[](int, int) { return 1; } : +[](int, int) { return 2; }});
    return frames;
}

TEST_F(Animations, AllFramesTogetherAreBoundedByTheCap) {
    // Frames count their pixels, 4096 at least (the cap when lower), and may
    // total four times the cap.
    const std::string tiny = MakeGif(1, 1, Many(1, 1, 300), 0);
    std::vector<Rgba> webp_frames(40, Rgba{64, 64, std::vector<uint8_t>(64 * 64 * 4, 255)});
    for (size_t i = 0; i < webp_frames.size(); ++i) webp_frames[i].px[i * 4] = 0;
    const std::string webp = MakeWebp(webp_frames, std::vector<int>(40, 30), 0);
    const struct {
        const char *name;
        const std::string &bytes;
        int64_t max_pixels;
        size_t frames;  // 0: refused
    } cases[] = {
        {"300 tiny frames, room for 292", tiny, 299000, 0},
        {"300 tiny frames, room for 300", tiny, 307200, 300},
        {"300 tiny frames, cap below the floor", tiny, 1000, 0},
        {"4 tiny frames, cap below the floor", MakeGif(1, 1, Many(1, 1, 4), 0), 1, 4},
        {"40 WebP frames, room for 32", webp, 32768, 0},
        {"40 WebP frames, room for 40", webp, 40960, 40},
        {"40 WebP frames, no cap but the library's", webp, 0, 40},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string error;
        const Animation a = DecodeAll(c.bytes, c.max_pixels, &error);
        EXPECT_EQ(a.frames.size(), c.frames) << error;
        if (!c.frames) {
            EXPECT_EQ(error.rfind("animation too large, refused: ", 0), 0u) << error;
        }
    }
    WriteFile(Path("bomb.gif"), tiny);
    const cli::Result r = cli::Pixvane({Path("bomb.gif"), "--max-pixels", "1000", "gray", "-o", Path("out.gif")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("animation too large"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--max-pixels"), std::string::npos) << r.err;
}

TEST_F(Animations, EachFrameIsBoundedByTheCap) {
    // A later frame larger than the screen is decoded whole (then clipped),
    // so its own size counts.
    const FrameSpec large{0, 0, 40, 40, DISPOSE_DO_NOT, 1, [](int, int) { return 3; }};
    const std::string bytes = MakeGif(10, 10, {{0, 0, 10, 10, DISPOSE_DO_NOT, 1, [](int, int) { return 1; }}, large}, 0);
    std::string error;
    EXPECT_EQ(DecodeAll(bytes, 1599, &error).frames.size(), 0u);
    EXPECT_EQ(error.rfind("image too large, refused: ", 0), 0u) << error;
    const Animation a = DecodeAll(bytes, 1600, &error);
    ASSERT_EQ(a.frames.size(), 2u) << error;
    EXPECT_EQ(a.frames[1].width(), 10);
    // A step's result on each frame is held to the cap too.
    WriteFile(Path("in.gif"), FixtureGif());
    const cli::Result r =
        cli::Pixvane({Path("in.gif"), "--max-pixels", "1000", "resize", "300%", "-o", Path("out.gif")});
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("animation too large"), std::string::npos) << r.err;
}

TEST_F(Animations, TruncatedFramesAreAnErrorAndAMissingTrailerIsNot) {
    std::string bytes = FixtureGif();
    ASSERT_EQ(bytes.back(), ';');
    std::string error;
    EXPECT_EQ(DecodeAll(bytes.substr(0, bytes.size() - 1), kDefaultMaxPixels, &error).frames.size(), 4u) << error;
    EXPECT_EQ(DecodeAll(bytes.substr(0, bytes.size() - 8), kDefaultMaxPixels, &error).frames.size(), 0u);
    EXPECT_NE(error.find("truncated GIF"), std::string::npos) << error;
}

}  // namespace
}  // namespace files
