// Decoding into a block that a previous picture left (BlockStore): every
// decoder writes every pixel, so a file decodes to the same bytes and flags
// whatever the block held, and a cut-off file is an error, never a picture
// with the previous one's pixels in it.
#include "animation.h"
#include "image_files_support.h"

#include <cstring>

namespace files {
namespace {

class BlockReuse : public ImageFiles {};

// A picture's bytes in a block filled with a pattern no decoder writes by
// chance, given back to `store` (the calling thread's): the next picture of
// that size (or of a smaller one, re-headered) is decoded into it.
DIBHandle Poisoned(int32_t width, int32_t height) {
    Picture p = Picture::New(width, height);
    const size_t n = p.stride() * static_cast<size_t>(p.height());
    for (size_t i = 0; i < n; ++i) p.bits()[i] = static_cast<uint8_t>(i * 37 + 11);
    const DIBHandle handle = p.get();
    p.reset();
    return handle;
}

struct Frames {
    bool ok = false;
    std::string error;
    std::vector<std::vector<uint8_t>> bytes;
    std::vector<PictureFlags> flags;
    std::vector<DIBHandle> handles;
    int32_t width = 0, height = 0;
};

Frames DecodeAll(const std::string &file, bool frames, const ReadOptions &options) {
    Frames f;
    Animation a;
    if (frames) {
        f.ok = DecodeAnimation(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &a, nullptr, nullptr,
                               options, &f.error);
    } else {
        a.frames.emplace_back();
        f.ok = DecodeImage(reinterpret_cast<const uint8_t *>(file.data()), file.size(), &a.frames[0], nullptr, nullptr,
                           options, &f.error);
    }
    if (!f.ok) return f;
    f.width = a.frames[0].width();
    f.height = a.frames[0].height();
    for (const Picture &p : a.frames) {
        f.bytes.emplace_back(p.bits(), p.bits() + p.stride() * static_cast<size_t>(p.height()));
        f.flags.push_back(p.flags());
        f.handles.push_back(p.get());
    }
    return f;
}

// Drops the first ANMF chunk of an animated WebP, so that its first frame
// (the encoder's second) covers only part of the canvas.
std::string WithoutFirstFrame(const std::string &webp) {
    std::string out = webp.substr(0, 12);
    bool dropped = false;
    for (size_t at = 12; at + 8 <= webp.size();) {
        uint32_t size = 0;
        std::memcpy(&size, webp.data() + at + 4, 4);
        const size_t whole = 8 + size + (size & 1);
        if (webp.compare(at, 4, "ANMF") == 0 && !dropped)
            dropped = true;
        else
            out += webp.substr(at, whole);
        at += whole;
    }
    const auto riff = static_cast<uint32_t>(out.size() - 8);
    std::memcpy(&out[4], &riff, 4);
    return out;
}

// An RLE8 BMP of 9 x 6 whose data skips pixels (a delta, an early end of a
// line, an early end of the picture) and names an index past its palette.
std::string SkippingRleBmp() {
    std::string rest;
    Put32(rest, 0);  // pixel bytes (not needed for RLE)
    Put32(rest, 2835);
    Put32(rest, 2835);
    Put32(rest, 3);  // colours
    Put32(rest, 0);
    for (uint32_t c : {0x00204080u, 0x00F0E0D0u, 0x00118822u}) Put32(rest, c);
    const std::string pixels = std::string("\x04\x01\x02\x02", 4) +  // 4 x index 1, then 2 x index 2
                               std::string("\x00\x02\x02\x01", 4) +  // delta: 2 right, 1 up
                               std::string("\x03\x07", 2) +          // 3 x an index past the palette
                               std::string("\x00\x00", 2) +          // end of line
                               std::string("\x00\x03\x00\x01\x02\x00", 6) +  // literal 0 1 2, padded
                               std::string("\x00\x01", 2);           // end of picture: 3 rows never drawn
    const auto offset = static_cast<uint32_t>(14 + 20 + rest.size());
    return BmpStart(static_cast<uint32_t>(offset + pixels.size()), offset, 40, 9, 6, 8, 1) + rest + pixels;
}

TEST_F(BlockReuse, EveryDecoderWritesEveryPixelOfAKeptBlock) {
    WritePam(Path("opaque.pam"), Pattern(37, 23));
    WritePam(Path("clear.pam"), Pattern(37, 23, true));
    const std::string gif_frames =
        "-dispose Background -page 20x16+4+3 -size 12x9 xc:'rgba(200,30,40,0.6)' -page 20x16+1+2 -size 6x5 xc:blue "
        "-dispose Previous -page 20x16+12+9 -size 5x4 xc:lime -dispose None -page 20x16+2+8 -size 7x7 "
        "xc:'rgba(0,0,0,0)' -loop 0 ";
    ASSERT_TRUE(Convert(gif_frames + Path("frames.gif")));
    ASSERT_TRUE(Convert(Path("frames.gif") + " -define webp:lossless=true " + Path("frames.webp")));
    ReadOptions reduced;
    reduced.reduction = [](int64_t, int64_t) { return 4; };
    struct Case {
        const char *name;
        std::string make;  // convert's words before the output, or "" for `bytes`
        std::string bytes;
        bool frames = false;
        ReadOptions options = {};
        bool cut_refused = true;  // false: a cut leaves what is read whole
    } cases[] = {
        {"plain.png", "opaque.pam", ""},
        {"alpha.png", "clear.pam", ""},
        {"interlaced.png", "clear.pam -interlace PNG", ""},
        {"palette.png", "opaque.pam PNG8:", ""},
        {"palette-trns.png", "clear.pam -channel A -threshold 50% +channel PNG8:", ""},
        {"grey-alpha.png", "clear.pam -colorspace gray PNG:", ""},
        {"grey16.png", "opaque.pam -colorspace gray -depth 16", ""},
        {"colour.jpg", "opaque.pam -quality 90", ""},
        {"grey.jpg", "opaque.pam -colorspace gray", ""},
        {"progressive.jpg", "opaque.pam -interlace JPEG", ""},
        {"cmyk.jpg", "opaque.pam -colorspace CMYK", ""},
        {"reduced.jpg", "opaque.pam", "", false, reduced},
        {"bmp24.bmp", "opaque.pam -type truecolor BMP3:", ""},
        {"bmp-alpha.bmp", "clear.pam BMP:", ""},
        {"bmp-palette4.bmp", "opaque.pam -colors 16 -type palette BMP3:", ""},
        {"bmp-rle8.bmp", "opaque.pam -colors 200 -type palette -compress rle BMP3:", ""},
        {"bmp-565.bmp", "opaque.pam -define bmp:subtype=RGB565 BMP:", ""},
        {"skipping-rle.bmp", "", SkippingRleBmp()},
        {"opaque.gif", "opaque.pam", ""},
        {"interlaced-clear.gif", "clear.pam -channel A -threshold 50% +channel -interlace GIF", ""},
        // A still is the first frame, which a cut at the end leaves whole.
        {"frames.gif", "", ReadFile(Path("frames.gif")), false, {}, false},
        {"frames-each.gif", "", ReadFile(Path("frames.gif")), true},
        {"lossy.webp", "opaque.pam -quality 80", ""},
        {"lossless-alpha.webp", "clear.pam -define webp:lossless=true", ""},
        {"reduced.webp", "opaque.pam -quality 80", "", false, reduced},
        {"frames.webp", "", ReadFile(Path("frames.webp"))},
        {"frames-each.webp", "", ReadFile(Path("frames.webp")), true},
        {"part-canvas.webp", "", WithoutFirstFrame(ReadFile(Path("frames.webp")))},
        {"strips.tif", "opaque.pam -compress lzw", ""},
        {"alpha.tif", "clear.pam -compress zip", ""},
        {"grey-alpha.tif", "clear.pam -colorspace gray", ""},
        {"tiles.tif", "clear.pam -define tiff:tile-geometry=16x16", ""},
        {"palette.tif", "opaque.pam -type palette", ""},
        {"ycbcr.tif", "opaque.pam -compress jpeg", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string file = c.bytes;
        if (!c.make.empty()) {
            const std::string &m = c.make;
            const std::string words = Path(m.substr(0, m.find(' '))) + (m.find(' ') == std::string::npos ? "" : m.substr(m.find(' ')));
            ASSERT_TRUE(Convert(words + (m.back() == ':' ? "" : " ") + Path(c.name))) << c.make;
            file = ReadFile(Path(c.name));
        }
        const Frames fresh = DecodeAll(file, c.frames, c.options);
        ASSERT_TRUE(fresh.ok) << fresh.error;
        for (const bool larger : {false, true}) {
            SCOPED_TRACE(larger ? "a larger block" : "a block of the size");
            BlockStore store;
            const BlockStore::Scope scope(&store);
            const DIBHandle a = Poisoned(fresh.width + (larger ? 5 : 0), fresh.height + (larger ? 3 : 0));
            const DIBHandle b = Poisoned(fresh.width, fresh.height);
            ASSERT_EQ(store.held(), 2);
            const Frames again = DecodeAll(file, c.frames, c.options);
            ASSERT_TRUE(again.ok) << again.error;
            ASSERT_EQ(again.bytes.size(), fresh.bytes.size());
            EXPECT_TRUE(again.handles[0] == a || again.handles[0] == b) << "the decoder took a kept block";
            for (size_t i = 0; i < fresh.bytes.size(); ++i) {
                EXPECT_TRUE(again.bytes[i] == fresh.bytes[i]) << "frame " << i;
                EXPECT_TRUE(again.flags[i] == fresh.flags[i]) << "frame " << i;
            }
            // Cut off, the file is refused whatever the block held.
            Poisoned(fresh.width, fresh.height);
            const std::string cut = file.substr(0, file.size() * 3 / 5);
            const Frames truncated = DecodeAll(cut, c.frames, c.options);
            if (c.cut_refused) {
                EXPECT_FALSE(truncated.ok) << "a cut-off file decoded";
            }
        }
    }
}

TEST_F(BlockReuse, TheStoreKeepsTwoBlocksAndHandsOutValidImagesOfTheAskedSize) {
    BlockStore store;
    {
        const BlockStore::Scope scope(&store);
        Poisoned(10, 10);
        Poisoned(40, 30);
        Poisoned(30, 40);
        // The 10 x 10 went: the smallest of three.
        EXPECT_EQ(store.held(), 2);
        EXPECT_EQ(store.Take(10, 10), nullptr) << "a block of four times the size is not spent on a small picture";
        // One 40 x 30 serves a 35 x 33 re-headered: a valid image of that size.
        const Picture p(store.Take(35, 33));
        ASSERT_TRUE(p);
        EXPECT_TRUE(IsValidDIBHandle(p.get()));
        EXPECT_EQ(p.width(), 35);
        EXPECT_EQ(p.height(), 33);
        Picture copy(QuickResample(p.get(), 35, 33));
        EXPECT_TRUE(copy) << "the library takes a block longer than its header";
        EXPECT_EQ(store.held(), 1);
    }
    // Outside the scope a freed picture is freed, not kept.
    const int held = store.held();
    Poisoned(40, 30);
    EXPECT_EQ(store.held(), held);
}

}  // namespace
}  // namespace files
