// A first step run on a JPEG's or PNG's rows as they are decoded
// (thumbnail, and resize that only shrinks through a filter): the same bytes
// and flags as reading the picture whole and running the step on it, the
// cases that read whole instead, and a file's faults still failing the read.
#include "animation.h"
#include "image_files_support.h"
#include "read_steps.h"

#include <gtest/gtest.h>
#include <png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csetjmp>
#include <string>
#include <thread>
#include <vector>

namespace files {
namespace {

// A PNG as libpng writes it, of kinds our own writer does not make.
struct PngKind {
    int colour;  // PNG_COLOR_TYPE_*
    int depth;
    bool interlaced = false;
    bool trns = false;  // palette: entry 0 is clear; grey: level 0 is
};

void AppendBytes(png_structp png, png_bytep data, size_t n) {
    static_cast<std::string *>(png_get_io_ptr(png))->append(reinterpret_cast<const char *>(data), n);
}

void OnPngError(png_structp png, png_const_charp) { std::longjmp(png_jmpbuf(png), 1); }

// Kept apart from LibpngFile, whose strings and vectors a longjmp must not
// leave.
bool WriteRows(png_structp png, png_infop info, const PngKind &kind, int32_t width,
               const std::vector<std::vector<uint8_t>> &rows, const std::vector<png_color> &palette,
               std::string *out) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_write_fn(png, out, AppendBytes, nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(rows.size()), kind.depth,
                 kind.colour, kind.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    png_byte clear = 0;
    png_color_16 clear_grey{};
    if (kind.trns) png_set_tRNS(png, info, &clear, 1, &clear_grey);
    png_write_info(png, info);
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (const std::vector<uint8_t> &row : rows) png_write_row(png, row.data());
    png_write_end(png, info);
    return true;
}

// Samples of every level the depth holds, varying from pixel to pixel;
// palettes of distinct colours, grey ones at depths under 8.
std::string LibpngFile(int32_t width, int32_t height, const PngKind &kind) {
    const int channels = kind.colour == PNG_COLOR_TYPE_RGB ? 3 : 1;
    const uint32_t levels = kind.colour == PNG_COLOR_TYPE_PALETTE ? std::min(1u << kind.depth, 200u)
                                                                  : 1u << kind.depth;
    std::vector<png_color> palette;
    for (uint32_t i = 0; kind.colour == PNG_COLOR_TYPE_PALETTE && i < levels; ++i) {
        const auto v = static_cast<png_byte>(i * 255 / (levels - 1));
        palette.push_back(kind.depth < 8 ? png_color{v, v, v}
                                         : png_color{v, static_cast<png_byte>(255 - v), static_cast<png_byte>(i * i)});
    }
    const size_t row_bytes = (static_cast<size_t>(width) * channels * kind.depth + 7) / 8;
    std::vector<std::vector<uint8_t>> rows(static_cast<size_t>(height), std::vector<uint8_t>(row_bytes));
    for (int32_t y = 0; y < height; ++y)
        for (int32_t i = 0; i < width * channels; ++i) {
            const uint32_t v = ((static_cast<uint32_t>(i) * 2654435761u + static_cast<uint32_t>(y) * 40503u) >> 9) %
                               levels;
            uint8_t *row = rows[static_cast<size_t>(y)].data();
            if (kind.depth == 16) {
                row[i * 2] = static_cast<uint8_t>(v >> 8);
                row[i * 2 + 1] = static_cast<uint8_t>(v);
            } else {
                const size_t bit = static_cast<size_t>(i) * kind.depth;
                row[bit / 8] |= static_cast<uint8_t>(v << (8 - kind.depth - bit % 8));
            }
        }
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, OnPngError, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    const bool ok = info && WriteRows(png, info, kind, width, rows, palette, &out);
    png_destroy_write_struct(&png, &info);
    EXPECT_TRUE(ok);
    return out;
}

// `png` with `chunk` put just before its IEND: after the pixels.
std::string WithChunkAtTheEnd(const std::string &png, const std::string &chunk) {
    const size_t iend = png.size() - 12;
    EXPECT_EQ(png.compare(iend + 4, 4, "IEND"), 0);
    return png.substr(0, iend) + chunk + png.substr(iend);
}

class RowsRead : public ImageFiles {};

struct Outcome {
    bool ok = false;
    Picture picture;
    Metadata metadata;
    std::string error;
};

std::vector<uint8_t> Pixels(const Picture &p) { return {p.bits(), p.bits() + p.pixels() * 4}; }

// `words` on `path`, through the read that may run the first step on rows,
// or (whole) through the read that only reduces, then all the steps.
Outcome ReadAndRun(const std::string &path, const std::vector<Step> &steps, bool whole, bool autorotate = true) {
    Outcome r;
    ReadOptions options;
    ReadForSteps(steps, &options);
    options.autorotate = autorotate;
    if (whole) options.row_scale = nullptr;
    r.ok = ReadImage(path, &r.picture, &r.metadata, nullptr, options, &r.error) &&
           RunPipeline(StepsAfterRead(steps, r.metadata), r.picture, &r.error);
    return r;
}

// The same from a FIFO that `bytes` are written into: an input that cannot
// be read again.
Outcome ReadAndRunFromPipe(const std::string &fifo, const std::string &bytes, const std::vector<Step> &steps,
                           bool whole, bool autorotate) {
    unlink(fifo.c_str());
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::thread writer([&] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        for (size_t done = 0; fd >= 0 && done < bytes.size();) {
            const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        if (fd >= 0) close(fd);
    });
    Outcome r = ReadAndRun(fifo, steps, whole, autorotate);
    writer.join();
    return r;
}

void ExpectTheSame(const Outcome &rows, const Outcome &whole) {
    ASSERT_TRUE(rows.ok) << rows.error;
    ASSERT_TRUE(whole.ok) << whole.error;
    EXPECT_FALSE(whole.metadata.first_step_run);
    EXPECT_EQ(rows.metadata.reduction, whole.metadata.reduction);
    ASSERT_EQ(rows.picture.width(), whole.picture.width());
    ASSERT_EQ(rows.picture.height(), whole.picture.height());
    EXPECT_TRUE(Pixels(rows.picture) == Pixels(whole.picture));
    EXPECT_EQ(rows.picture.flags().grey, whole.picture.flags().grey);
    EXPECT_EQ(rows.picture.flags().opaque, whole.picture.flags().opaque);
}

TEST_F(RowsRead, GivesTheWholeReadsBytesAndFlags) {
    std::string error;
    // Taller than the ring of rows, odd sides; grey files hold one channel.
    Rgba flat = Pattern(97, 203);
    for (size_t i = 0; i < flat.px.size(); i += 4) flat.px[i] = flat.px[i + 2] = flat.px[i + 1];
    struct File {
        std::string name;
        bool streams;  // opaque, and each row comes once
    };
    std::vector<File> files;
    for (const Format format : {Format::Jpeg, Format::Png}) {
        const std::string extension = FormatExtension(format);
        files.push_back({"colour" + extension, true});
        files.push_back({"grey" + extension, true});
        ASSERT_TRUE(WriteImage(ToPicture(Pattern(301, 517)), Path(files.end()[-2].name), format, {}, &error)) << error;
        ASSERT_TRUE(WriteImage(ToPicture(flat), Path(files.back().name), format, {}, &error)) << error;
    }
    files.push_back({"clear.png", false});  // alpha: the step plans for opaque pictures alone
    ASSERT_TRUE(WriteImage(ToPicture(Pattern(150, 211, true)), Path("clear.png"), Format::Png, {}, &error)) << error;
    const struct {
        const char *name;
        PngKind kind;
        bool streams;
    } made[] = {
        {"rgb16.png", {PNG_COLOR_TYPE_RGB, 16}, true},
        {"grey16.png", {PNG_COLOR_TYPE_GRAY, 16}, true},
        {"grey2.png", {PNG_COLOR_TYPE_GRAY, 2}, true},
        {"palette.png", {PNG_COLOR_TYPE_PALETTE, 8}, true},
        {"grey-palette4.png", {PNG_COLOR_TYPE_PALETTE, 4}, true},
        {"interlaced.png", {PNG_COLOR_TYPE_RGB, 8, true}, false},  // passes come over each row again
        {"palette-trns.png", {PNG_COLOR_TYPE_PALETTE, 8, false, true}, false},
        {"grey-trns.png", {PNG_COLOR_TYPE_GRAY, 8, false, true}, false},
    };
    for (const auto &m : made) {
        cli::WriteFile(Path(m.name), LibpngFile(151, 209, m.kind));
        files.push_back({m.name, m.streams});
    }
    struct Case {
        std::vector<std::string> words;
        bool on_rows;  // the read runs the first step
    };
    const Case cases[] = {
        {{"thumbnail", "40x"}, true},  // a JPEG read at 1/4, then filtered
        {{"thumbnail", "90x90", "--filter", "box"}, true},
        {{"thumbnail", "50%", "--linear"}, true},
        {{"resize", "33%", "--filter", "mitchell", "blur", "1"}, true},
        {{"resize", "60x30!", "--fast-decode", "--filter", "catrom"}, true},
        {{"resize", "1x1!", "--filter", "triangle"}, true},
        {{"thumbnail", "2000x"}, false},           // inside the box: kept as it is
        {{"resize", "40x40", "--pad"}, false},     // more to do after the scale
        {{"resize", "150%"}, false},               // enlarges
        {{"thumbnail", "40x", "--filter", "nearest"}, false},
        {{"resize", "50%", "--filter", "bilinear"}, false},
        {{"blur", "1", "thumbnail", "40x"}, false},  // not the first step
    };
    for (const File &file : files) {
        for (const Case &c : cases) {
            SCOPED_TRACE(file.name + ": " + ::testing::PrintToString(c.words));
            const std::vector<Step> steps = cli::ParseSteps(c.words);
            const std::string path = Path(file.name);
            const Outcome rows = ReadAndRun(path, steps, false), whole = ReadAndRun(path, steps, true);
            ExpectTheSame(rows, whole);
            EXPECT_EQ(rows.metadata.first_step_run, c.on_rows && file.streams);
        }
    }
}

TEST_F(RowsRead, TheCommandsReadOfFramesTakesTheRowsToo) {
    // The job runner reads through ReadAnimation, which a JPEG or a PNG
    // answers with one frame.
    std::string error;
    for (const Format format : {Format::Jpeg, Format::Png}) {
        SCOPED_TRACE(FormatName(format));
        const std::string path = Path(std::string("in") + FormatExtension(format));
        ASSERT_TRUE(WriteImage(ToPicture(Pattern(203, 150)), path, format, {}, &error)) << error;
        const std::vector<Step> steps = cli::ParseSteps({"thumbnail", "40x"});
        ReadOptions options;
        ReadForSteps(steps, &options);
        Animation animation;
        Metadata metadata;
        ASSERT_TRUE(ReadAnimation(path, &animation, &metadata, nullptr, options, &error)) << error;
        ASSERT_EQ(animation.frames.size(), 1u);
        EXPECT_TRUE(metadata.first_step_run);
        const Outcome whole = ReadAndRun(path, steps, true);
        ASSERT_TRUE(whole.ok) << whole.error;
        EXPECT_TRUE(Pixels(animation.frames[0]) == Pixels(whole.picture));
    }
}

TEST_F(RowsRead, APictureToTurnIsReadWhole) {
    // Turning and scaling do not commute to the byte. A PNG's eXIf may
    // follow its pixels, known only once the rows have gone to the step.
    std::string error;
    for (const Format format : {Format::Jpeg, Format::Png}) {
        const std::string path = Path(std::string("turned") + FormatExtension(format));
        ASSERT_TRUE(WriteAsCameraStored(Pattern(160, 100), 6, path, format, &error)) << error;
    }
    std::vector<uint8_t> upright;
    ASSERT_TRUE(EncodeImage(ToPicture(Pattern(160, 100)), nullptr, Format::Png, {}, &upright, &error)) << error;
    const std::vector<uint8_t> turning = CameraExif(6, 160, 100);
    const std::string exif_last = WithChunkAtTheEnd(Bytes(upright), PngChunk("eXIf", Bytes(turning)));
    cli::WriteFile(Path("exif-last.png"), exif_last);
    const std::vector<Step> steps = cli::ParseSteps({"thumbnail", "30x"});
    for (const char *name : {"turned.jpg", "turned.png", "exif-last.png"}) {
        SCOPED_TRACE(name);
        const Outcome rows = ReadAndRun(Path(name), steps, false), whole = ReadAndRun(Path(name), steps, true);
        ExpectTheSame(rows, whole);
        EXPECT_FALSE(rows.metadata.first_step_run);
        EXPECT_EQ(rows.picture.width(), 30);
        EXPECT_EQ(rows.picture.height(), 48);  // 100 x 160 upright
        EXPECT_EQ(rows.metadata.orientation, 6);
        EXPECT_TRUE(rows.metadata.oriented);
    }
    // Kept as stored, the trailing eXIf turns nothing: the rows go to the
    // step, from a file or a pipe.
    const Outcome stored = ReadAndRun(Path("exif-last.png"), steps, false, false),
                  stored_whole = ReadAndRun(Path("exif-last.png"), steps, true, false);
    ExpectTheSame(stored, stored_whole);
    EXPECT_TRUE(stored.metadata.first_step_run);
    EXPECT_EQ(stored.picture.width(), 30);
    EXPECT_EQ(stored.metadata.orientation, 6);
    EXPECT_FALSE(stored.metadata.oriented);
    EXPECT_FALSE(stored.metadata.exif.empty());
    const std::string fifo = Path("fifo");
    const Outcome piped_stored = ReadAndRunFromPipe(fifo, exif_last, steps, false, false);
    ExpectTheSame(piped_stored, stored_whole);
    EXPECT_TRUE(piped_stored.metadata.first_step_run);
    // A pipe cannot be read again: with autorotate on it is read whole.
    const Outcome piped = ReadAndRunFromPipe(fifo, exif_last, steps, false, true),
                  whole = ReadAndRun(Path("exif-last.png"), steps, true);
    ExpectTheSame(piped, whole);
    EXPECT_FALSE(piped.metadata.first_step_run);
    EXPECT_EQ(piped.picture.height(), 48);
    // An eXIf before the pixels is the one that counts: one after them turns
    // nothing, and a pipe's rows go to the step.
    Metadata level;
    level.exif = CameraExif(1, 160, 100);
    std::vector<uint8_t> exif_first;
    ASSERT_TRUE(EncodeImage(ToPicture(Pattern(160, 100)), &level, Format::Png, {}, &exif_first, &error)) << error;
    const std::string both = WithChunkAtTheEnd(Bytes(exif_first), PngChunk("eXIf", Bytes(turning)));
    cli::WriteFile(Path("exif-both.png"), both);
    const Outcome piped_level = ReadAndRunFromPipe(fifo, both, steps, false, true),
                  level_whole = ReadAndRun(Path("exif-both.png"), steps, true);
    ExpectTheSame(piped_level, level_whole);
    EXPECT_TRUE(piped_level.metadata.first_step_run);
    EXPECT_EQ(piped_level.metadata.orientation, 1);
    EXPECT_EQ(piped_level.picture.height(), 19);
}

// A file's bytes with one of an IDAT chunk's data bytes changed, and (when
// `crc_kept` is false) the chunk's CRC still the old one.
std::string WithIdatByteChanged(std::string png, bool crc_kept) {
    const size_t idat = png.find("IDAT");
    EXPECT_NE(idat, std::string::npos);
    const auto at = [&](size_t i) { return static_cast<uint8_t>(png[i]); };
    const uint32_t length = static_cast<uint32_t>(at(idat - 4) << 24 | at(idat - 3) << 16 | at(idat - 2) << 8 |
                                                  at(idat - 1));
    png[idat + 4 + length / 2] ^= 0x5A;
    if (!crc_kept) return png;
    const std::string chunk = PngChunk("IDAT", png.substr(idat + 4, length));
    return png.replace(idat - 4, chunk.size(), chunk);
}

TEST_F(RowsRead, ABrokenFileFailsAsTheWholeReadFails) {
    std::string error;
    const std::vector<Step> steps = cli::ParseSteps({"thumbnail", "50x"});
    for (const Format format : {Format::Jpeg, Format::Png}) {
        const std::string extension = FormatExtension(format);
        const std::string path = Path("in" + extension);
        // Colours that do not compress to nothing, so that a cut falls among
        // the rows.
        Picture noisy = ToPicture(Pattern(320, 480));
        for (int32_t y = 0; y < noisy.height(); ++y)
            for (int32_t x = 0; x < noisy.width() * 4; x += 4) noisy.TopRow(y)[x] ^= static_cast<uint8_t>(x * y * 7);
        ASSERT_TRUE(WriteImage(noisy, path, format, {}, &error)) << error;
        const std::string bytes = cli::ReadFile(path);
        // Cut in the first rows, in the middle and just before the end.
        std::vector<std::string> broken = {bytes.substr(0, bytes.size() / 10), bytes.substr(0, bytes.size() / 2),
                                           bytes.substr(0, bytes.size() - 40)};
        if (format == Format::Png) {
            broken.push_back(bytes.substr(0, bytes.size() - 12));  // no IEND: after the pixels
            broken.push_back(WithIdatByteChanged(bytes, false));    // the CRC says so
            broken.push_back(WithIdatByteChanged(bytes, true));     // zlib finds it
        }
        for (size_t i = 0; i < broken.size(); ++i) {
            SCOPED_TRACE(extension + " " + std::to_string(i));
            const std::string cut = Path("broken" + extension);
            cli::WriteFile(cut, broken[i]);
            const Outcome rows = ReadAndRun(cut, steps, false), whole = ReadAndRun(cut, steps, true);
            EXPECT_FALSE(whole.ok);
            EXPECT_FALSE(rows.ok);
            EXPECT_EQ(rows.error, whole.error);
        }
    }
}

}  // namespace
}  // namespace files
