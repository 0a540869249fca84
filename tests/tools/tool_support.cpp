/*
 * Runs the command-line program as a child process and carries pictures between files, memory and
 * the library's image handles so that tests can compare them. Start spawns the child with its
 * output going to temporary files, and Wait must follow it to collect the exit code, read those
 * files and delete them. The picture code turns PNG, JPEG, BMP and DIB data into one top-down RGBA
 * form and back. Mistakes are reported as gtest failures, and a reader that reports one returns an
 * empty picture. The fixture at the end gives each test its own folder.
 */
#include "tool_support.h"

#include "program_words.h"

#include <jpeglib.h>
#include <png.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace cli {

// The loop has no increment of its own: ParseStep gets the address of i and has to move it past
// the words it takes.
std::vector<px::steps::Step> ParseSteps(const std::vector<std::string> &words) {
    std::vector<px::steps::Step> steps;
    for (size_t i = 0; i < words.size();) {
        px::steps::Step step;
        std::string error;
        EXPECT_EQ(px::steps::ParseStep(words, &i, &step, &error), px::steps::ParseStatus::Ok) << error;
        // Without a def there is no step to keep, and going on could meet the same word again
        // without end.
        if (!step.def) break;
        steps.push_back(std::move(step));
    }
    return steps;
}

// A mkstemp/mkdtemp pattern in the system's temporary folder.
std::string TempPattern(const char *stem) {
    // mkstemp and mkdtemp need the six X at the very end and overwrite them in place, so callers
    // pass the data() of a string they own and then read the real name from it.
    return (std::filesystem::temp_directory_path() / (std::string(stem) + ".XXXXXX")).string();
}

Running Start(const std::vector<std::string> &args, const std::string &stdin_path, long memory_kib,
              const std::string &stderr_path, const std::string &stdout_path) {
    Running run;
    run.out_name = TempPattern("pixvane-test-out");
    run.err_name = TempPattern("pixvane-test-err");
    // Both files are made even when a stream is sent elsewhere, so Wait can read and delete them
    // in every case; an unused one simply reads as empty.
    const int out_fd = mkstemp(run.out_name.data()), err_fd = mkstemp(run.err_name.data());
    std::vector<std::string> words = {PIXVANE_PROGRAM_WORDS};
    // The shell takes the first word after its script as $0 and the rest as "$@", so arguments
    // pass through without being split or expanded again. Because of exec the program replaces the
    // shell and keeps its pid, so signals and waitpid reach the program itself.
    if (memory_kib > 0)
        words = {"/bin/sh", "-c", "ulimit -v " + std::to_string(memory_kib) + " && exec \"$0\" \"$@\"",
                 PIXVANE_PROGRAM_WORDS};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // These pointers lead into the strings of words, so words must not change between here and the
    // spawn.
    for (auto &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child does this open before it executes the program. On a FIFO it blocks until a writer
    // opens the other end.
    posix_spawn_file_actions_addopen(&actions, 0, stdin_path.c_str(), O_RDONLY, 0);
    // O_NOCTTY below keeps a terminal that is opened here from becoming the child's controlling
    // terminal.
    if (stdout_path.empty())
        posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, stdout_path.c_str(), O_WRONLY | O_NOCTTY, 0);
    if (stderr_path.empty())
        posix_spawn_file_actions_adddup2(&actions, err_fd, 2);
    else
        posix_spawn_file_actions_addopen(&actions, 2, stderr_path.c_str(), O_WRONLY | O_NOCTTY, 0);
    // After a failed spawn the pid is unspecified, so it is set to -1, which Wait takes as nothing
    // to wait for and reports as code -1.
    if (posix_spawn(&run.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) run.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(out_fd);
    close(err_fd);
    return run;
}

// Ends the run for good: the output files are gone afterwards and the pid is reset, so a Running
// is waited for once.
Result Wait(Running &run) {
    Result r;
    if (run.pid > 0) {
        int status = 0;
        waitpid(run.pid, &status, 0);
        // A death by signal is reported as a shell does it: signal 9 gives 128 + 9 = 137.
        r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // Read only after the child has ended, when its output is complete.
    r.out = ReadFile(run.out_name);
    r.err = ReadFile(run.err_name);
    unlink(run.out_name.c_str());
    unlink(run.err_name.c_str());
    run.pid = -1;
    return r;
}

Result Pixvane(const std::vector<std::string> &args) {
    Running run = Start(args, "/dev/null");
    return Wait(run);
}

Result PixvaneWithInput(const std::vector<std::string> &args, const std::string &input) {
    // Through a FIFO, so that standard input is a stream as from a pipe.
    // The program may stop reading early: that must not end the test.
    signal(SIGPIPE, SIG_IGN);
    std::string dir = TempPattern("pixvane-test-in");
    if (!mkdtemp(dir.data())) return {};
    const std::string fifo = dir + "/in";
    mkfifo(fifo.c_str(), 0600);
    // A thread is needed because opening a FIFO for writing blocks until a reader opens it, and
    // that reader is the child started below. It uses the locals by reference, so it must be
    // joined before they go.
    std::thread feeder([&] {
        const int fd = open(fifo.c_str(), O_WRONLY);
        // A write may take only part of the input, so at advances by what was taken. If the reader
        // has gone, write fails with SIGPIPE ignored and the loop ends.
        for (size_t at = 0; fd >= 0 && at < input.size();) {
            const ssize_t n = write(fd, input.data() + at, input.size() - at);
            if (n <= 0) break;
            at += static_cast<size_t>(n);
        }
        // Closing the write end is what gives the program its end of input.
        if (fd >= 0) close(fd);
    });
    Running run = Start(args, fifo);
    if (run.pid < 0) {  // nobody opens the FIFO: let the feeder go
        close(open(fifo.c_str(), O_RDONLY | O_NONBLOCK));
    }
    // Wait comes before join: a program that exits early closes the read end, which releases a
    // feeder still blocked in write.
    const Result r = Wait(run);
    feeder.join();
    // The FIFO goes first, since rmdir removes only an empty folder.
    unlink(fifo.c_str());
    rmdir(dir.c_str());
    return r;
}

Rgba Pattern(int32_t width, int32_t height, bool varied_alpha) {
    Rgba p;
    p.width = width;
    p.height = height;
    p.px.resize(static_cast<size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t *q = p.at(x, y);
            // The ramp reaches 255 at the last column: with width 37, x = 18 gives 127 and x = 36
            // gives 255. The max avoids a division by zero when the picture is one pixel wide.
            q[0] = static_cast<uint8_t>(x * 255 / std::max(1, width - 1));
            q[1] = static_cast<uint8_t>(y * 255 / std::max(1, height - 1));
            // Wraps round to make neighbours differ sharply: x = 3, y = 2 gives 111 + 182 = 293,
            // stored as 37.
            q[2] = static_cast<uint8_t>((x * 37 + y * 91) % 256);
            q[3] = varied_alpha ? static_cast<uint8_t>((x * 53 + y * 17) % 256) : 255;
        }
    return p;
}

// The ASSERT returns from this function only, so a caller that must stop has to check for the
// failure itself.
void WritePng(const std::string &path, const Rgba &picture, bool with_alpha) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(picture.width);
    image.height = static_cast<png_uint_32>(picture.height);
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> rgb;
    const void *data = picture.px.data();
    if (!with_alpha) {
        image.format = PNG_FORMAT_RGB;
        // Alpha is dropped, not blended: the colour of a transparent pixel is written as it
        // stands.
        for (size_t i = 0; i < picture.px.size(); i += 4) rgb.insert(rgb.end(), &picture.px[i], &picture.px[i] + 3);
        data = rgb.data();
    }
    ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, data, 0, nullptr)) << image.message;
}

Rgba ReadPng(const std::string &path) {
    Rgba p;
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        ADD_FAILURE() << path << ": " << image.message;
        return p;
    }
    // Set after the begin call, which fills in the file's own format, and before PNG_IMAGE_SIZE,
    // which depends on it. libpng then converts whatever the file holds to RGBA, with alpha 255
    // where the file has none.
    image.format = PNG_FORMAT_RGBA;
    p.width = static_cast<int32_t>(image.width);
    p.height = static_cast<int32_t>(image.height);
    p.px.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, p.px.data(), 0, nullptr)) {
        ADD_FAILURE() << path << ": " << image.message;
        // A new empty picture, so that partly read pixels are never compared.
        return Rgba{};
    }
    return p;
}

void WriteJpeg(const std::string &path, const Rgba &picture, int quality) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    std::FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_TRUE(f);
    jpeg_stdio_dest(&info, f);
    info.image_width = static_cast<JDIMENSION>(picture.width);
    info.image_height = static_cast<JDIMENSION>(picture.height);
    info.input_components = 4;
    // Four bytes per pixel with the fourth ignored, so rows of Rgba can be passed without a copy.
    // It must be set before jpeg_set_defaults, which chooses the file's colour space from it.
    info.in_color_space = JCS_EXT_RGBX;
    jpeg_set_defaults(&info);
    // Has to follow jpeg_set_defaults, which sets a quality of its own.
    jpeg_set_quality(&info, quality, TRUE);
    jpeg_start_compress(&info, TRUE);
    for (int32_t y = 0; y < picture.height; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.at(0, y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    std::fclose(f);
}

Rgba ReadJpeg(const std::string &path) {
    Rgba p;
    jpeg_decompress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_decompress(&info);
    std::FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << path << ": cannot open";
        jpeg_destroy_decompress(&info);
        return p;
    }
    jpeg_stdio_src(&info, f);
    jpeg_read_header(&info, TRUE);
    // jpeg_read_header picks a default output space, so this comes after it and before
    // decompression starts. The added alpha byte is 255.
    info.out_color_space = JCS_EXT_RGBA;
    jpeg_start_decompress(&info);
    p.width = static_cast<int32_t>(info.output_width);
    p.height = static_cast<int32_t>(info.output_height);
    p.px.resize(static_cast<size_t>(p.width) * p.height * 4);
    // jpeg_read_scanlines advances output_scanline, which serves as the loop's counter.
    while (info.output_scanline < info.output_height) {
        JSAMPROW row = p.at(0, static_cast<int32_t>(info.output_scanline));
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    std::fclose(f);
    return p;
}

namespace {

// Lowest byte first, as BMP stores numbers: 0x12345678 becomes 78 56 34 12.
void Put32(std::string &s, uint32_t v) {
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}
void Put16(std::string &s, uint16_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
}
// The cast to uint8_t matters where char is signed: a byte of 0x80 or more would otherwise set all
// the higher bits. The caller makes sure that four bytes exist at this place.
uint32_t Get32(const std::string &s, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + i]);
    return v;
}

}  // namespace

void WriteBmp(const std::string &path, const Rgba &picture, int bits, bool top_down) {
    // BMP rows are padded to a multiple of four bytes: five 24-bit pixels take 15 bytes and get a
    // stride of 16.
    const uint32_t stride = bits == 32 ? picture.width * 4u : (picture.width * 3u + 3) / 4 * 4;
    const uint32_t size = stride * picture.height;
    std::string s = "BM";
    Put32(s, 54 + size);
    Put32(s, 0);
    Put32(s, 54);
    Put32(s, 40);
    Put32(s, static_cast<uint32_t>(picture.width));
    // A negative height is how BMP marks rows stored top first.
    Put32(s, static_cast<uint32_t>(top_down ? -picture.height : picture.height));
    Put16(s, 1);
    Put16(s, static_cast<uint16_t>(bits));
    Put32(s, 0);
    Put32(s, size);
    Put32(s, 2835);
    Put32(s, 2835);
    Put32(s, 0);
    Put32(s, 0);
    for (int32_t i = 0; i < picture.height; ++i) {
        // Row i of the file; bottom-up with height 3, the first one written is y = 2.
        const int32_t y = top_down ? i : picture.height - 1 - i;
        std::string row;
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t *q = picture.at(x, y);
            row += static_cast<char>(q[2]);
            row += static_cast<char>(q[1]);
            row += static_cast<char>(q[0]);
            if (bits == 32) row += static_cast<char>(255 - q[3]);
        }
        row.resize(stride, '\0');
        s += row;
    }
    WriteFile(path, s);
}

Rgba ReadBmp(const std::string &path) {
    const std::string s = ReadFile(path);
    Rgba p;
    // The size check makes the fixed header reads below stay within the string.
    if (s.size() < 54 || s.compare(0, 2, "BM") != 0) {
        ADD_FAILURE() << path << ": not a BMP";
        return p;
    }
    const uint32_t offset = Get32(s, 10);
    p.width = static_cast<int32_t>(Get32(s, 18));
    const auto raw_height = static_cast<int32_t>(Get32(s, 22));
    const int bits = static_cast<uint8_t>(s[28]);
    p.height = std::abs(raw_height);
    const uint32_t stride = bits == 32 ? p.width * 4u : (p.width * 3u + 3) / 4 * 4;
    if (s.size() < offset + static_cast<size_t>(stride) * p.height) {
        ADD_FAILURE() << path << ": short";
        return Rgba{};
    }
    p.px.resize(static_cast<size_t>(p.width) * p.height * 4);
    // V4/V5 headers with an alpha mask hold alpha itself, as other programs read it.
    const bool alpha_mask = Get32(s, 14) >= 56 && Get32(s, 14 + 52) == 0xFF000000u;
    for (int32_t i = 0; i < p.height; ++i) {
        const int32_t y = raw_height < 0 ? i : p.height - 1 - i;
        for (int32_t x = 0; x < p.width; ++x) {
            const size_t at = offset + static_cast<size_t>(i) * stride + static_cast<size_t>(x) * (bits / 8);
            uint8_t *q = p.at(x, y);
            q[0] = static_cast<uint8_t>(s[at + 2]);
            q[1] = static_cast<uint8_t>(s[at + 1]);
            q[2] = static_cast<uint8_t>(s[at]);
            // With 24 bits this is a byte of the next pixel or of padding, and is not used. After
            // the very last pixel the index can equal s.size(), where a const std::string yields a
            // zero byte.
            const auto fourth = static_cast<uint8_t>(s[at + 3]);
            q[3] = bits != 32 ? 255 : alpha_mask ? fourth : static_cast<uint8_t>(255 - fourth);
        }
    }
    return p;
}

// A file that cannot be opened gives an empty string and no test failure.
std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    ASSERT_TRUE(out.good()) << path;
}

int MaxDifference(const Rgba &a, const Rgba &b) {
    // Comparing px.size() too keeps the loop within both vectors.
    if (a.width != b.width || a.height != b.height || a.px.size() != b.px.size()) return 255;
    int worst = 0;
    for (size_t i = 0; i < a.px.size(); ++i) worst = std::max(worst, std::abs(a.px[i] - b.px[i]));
    return worst;
}

// The caller owns the returned handle, which is null when allocation fails.
DIBHandle ToDib(const Rgba &picture) {
    DIBHandle image = AllocDIBHandle(picture.width, picture.height);
    if (!image) return nullptr;
    auto *bits = static_cast<uint8_t *>(GlobalLock(image)) + 40;
    for (int32_t y = 0; y < picture.height; ++y)
        for (int32_t x = 0; x < picture.width; ++x) {
            const uint8_t *q = picture.at(x, y);
            // Rows are flipped and need no padding at four bytes per pixel: in a 4 by 3 picture, x
            // = 1, y = 0 lands at (2 * 4 + 1) * 4 = 36.
            uint8_t *d = bits + (static_cast<size_t>(picture.height - 1 - y) * picture.width + x) * 4;
            d[0] = q[2];
            d[1] = q[1];
            d[2] = q[0];
            d[3] = static_cast<uint8_t>(255 - q[3]);
        }
    GlobalUnlock(image);
    return image;
}

// Copies the pixels out and leaves the handle with the caller, unlocked again.
Rgba FromDib(DIBHandle image) {
    Rgba p;
    if (!IsValidDIBHandle(image)) {
        ADD_FAILURE() << "not a valid image";
        return p;
    }
    auto *block = static_cast<uint8_t *>(GlobalLock(image));
    BITMAPINFOHEADER header;
    std::memcpy(&header, block, sizeof header);
    p.width = header.biWidth;
    p.height = header.biHeight;
    p.px.resize(static_cast<size_t>(p.width) * p.height * 4);
    const uint8_t *bits = block + 40;
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t *s = bits + (static_cast<size_t>(p.height - 1 - y) * p.width + x) * 4;
            uint8_t *q = p.at(x, y);
            q[0] = s[2];
            q[1] = s[1];
            q[2] = s[0];
            q[3] = static_cast<uint8_t>(255 - s[3]);
        }
    GlobalUnlock(image);
    return p;
}

void ProgramTest::SetUp() {
    std::string pattern = TempPattern("pixvane-cli-test");
    ASSERT_TRUE(mkdtemp(pattern.data()));
    // Set only once the folder exists; until then dir_ stays empty and TearDown removes nothing.
    dir_ = pattern;
}

void ProgramTest::TearDown() {
    // With an error_code remove_all does not throw, so a failed clean-up does not fail the test.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<std::string> ProgramTest::Listing(const std::string &sub) const {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(sub.empty() ? dir_ : Path(sub)))
        names.push_back(e.path().filename().string());
    // A directory iterator has no defined order, so sorting is what lets tests compare against a
    // fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace cli
