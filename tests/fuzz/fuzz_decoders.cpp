// The image file decoders on arbitrary bytes, as files from outside reach
// them: the format the bytes name, then the format the last byte picks (so
// that every decoder also sees what is not its own), with a pixel limit low
// enough that no header makes the fuzzer's memory limit the one that
// refuses. What decodes is written back in every format, its metadata kept,
// so the encoders and the EXIF editor see decoded pictures too; GIFs and
// WebPs are also decoded frame by frame and written back animated.
#include "animation.h"
#include "image_io.h"

#include <cstdint>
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
    return 0;
}
