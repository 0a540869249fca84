// The image file decoders on arbitrary bytes, as files from outside reach
// them: the format the bytes name, then the format the last byte picks (so
// that every decoder also sees what is not its own), with a pixel limit low
// enough that no header makes the fuzzer's memory limit the one that
// refuses. What decodes is written back in every format, its metadata kept,
// so the encoders and the EXIF editor see decoded pictures too; GIFs and
// WebPs are also decoded frame by frame and written back animated.
#include "animation.h"
#include "codecs.h"
#include "image_io.h"
#include "pixvane.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using namespace px::steps;
using namespace px::files;

namespace {

constexpr int64_t kFuzzPixels = int64_t{1} << 22;
constexpr uint64_t kEncodeEverywhere = 1 << 14;  // pixels

void WriteBack(const Picture &picture, const Metadata &metadata) {
    std::vector<uint8_t> bytes;
    std::string error;
    const bool small = picture.pixels() <= kEncodeEverywhere;
    for (Format format : {Format::Bmp, Format::Png, Format::Jpeg, Format::Webp, Format::Tiff}) {
        if (!small && format != Format::Bmp) continue;
        WriteOptions options;
        options.png_compression = 1;
        options.keep_orientation = !metadata.oriented;
        EncodeImage(picture, &metadata, format, options, &bytes, &error);
    }
}

// A JPEG decoded in bands must be the JPEG decoded whole, or both fail
// alike: the bands' own reading of the scan meets hostile data here.
void InBandsAsWhole(const uint8_t *data, size_t size) {
    if (size < 2 || data[0] != 0xFF || data[1] != 0xD8) return;
    testing::AllowSmallJpegBands(true);
    PixvaneSetThreadCount(3);
    Picture one, many;
    std::string one_error, many_error;
    ReadOptions options;
    options.max_pixels = kFuzzPixels;
    options.decode_threads = 1;
    const bool one_ok = DecodeImage(data, size, &one, nullptr, nullptr, options, &one_error);
    options.decode_threads = 3;
    const bool many_ok = DecodeImage(data, size, &many, nullptr, nullptr, options, &many_error);
    if (one_ok != many_ok || one_error != many_error) __builtin_trap();
    if (one_ok && (one.width() != many.width() || one.height() != many.height() || !(one.flags() == many.flags()) ||
                   std::memcmp(one.bits(), many.bits(), one.stride() * static_cast<size_t>(one.height())) != 0))
        __builtin_trap();
}

// Every frame of an animation, written back animated while small.
void Frames(const uint8_t *data, size_t size) {
    Animation animation;
    ReadOptions options;
    options.max_pixels = kFuzzPixels;
    std::string error;
    if (!DecodeAnimation(data, size, &animation, nullptr, nullptr, options, &error)) return;
    if (animation.frames[0].pixels() * animation.frames.size() > kEncodeEverywhere) return;
    std::vector<uint8_t> bytes;
    for (Format format : {Format::Gif, Format::Webp}) EncodeAnimation(animation, nullptr, format, WriteOptions{}, &bytes, &error);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const Format kPicked[] = {Format::Png, Format::Jpeg, Format::Bmp, Format::Webp, Format::Tiff, Format::Gif};
    for (int pass = 0; pass < 2; ++pass) {
        ReadOptions options;
        options.max_pixels = kFuzzPixels;
        if (pass == 1) {
            if (size == 0) break;
            options.format = kPicked[data[size - 1] % 6];
            options.autorotate = data[size - 1] & 8;
        }
        Picture picture;
        Metadata metadata;
        std::string error;
        if (DecodeImage(data, size, &picture, &metadata, nullptr, options, &error)) WriteBack(picture, metadata);
    }
    Frames(data, size);
    InBandsAsWhole(data, size);
    return 0;
}
