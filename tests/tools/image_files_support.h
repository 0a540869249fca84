// Helpers for the image file tests: pictures as files hold them, a scratch
// folder, ImageMagick as the reference decoder and as a maker of files that
// other programs write.
#pragma once

#include "image_io.h"
#include "tool_support.h"

#include <jpeglib.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace px::steps;
using namespace px::files;

namespace files {

using cli::ReadFile;
using cli::Rgba;
using cli::WriteFile;

// Smooth colours (red to the right, green downwards) so that lossy formats
// stay close; alpha 255 or a ramp through every level.
Rgba Pattern(int32_t width, int32_t height, bool transparent = false);

Rgba FromPicture(const Picture &picture);
Picture ToPicture(const Rgba &rgba);

// The largest difference of any channel; colours count only where both
// alphas are nonzero. 1000 when the sizes differ.
int Difference(const Rgba &a, const Rgba &b);

void WriteFile(const std::string &path, const std::vector<uint8_t> &bytes);
inline std::string Bytes(const std::vector<uint8_t> &v) { return std::string(v.begin(), v.end()); }

// A JPEG that libjpeg writes from `rows` (row y at rows + y * width *
// components), after `setup` has changed the defaults.
std::string LibjpegFile(int width, int height, int components, J_COLOR_SPACE space, const uint8_t *rows,
                        const std::function<void(jpeg_compress_struct &)> &setup);

// PAM, which ImageMagick reads as it stands.
void WritePam(const std::string &path, const Rgba &rgba);

// Runs ImageMagick's convert with `args` (shell words); true on success.
bool Convert(const std::string &args);
// ImageMagick's decode of the first frame of `path`.
Rgba MagickDecode(const std::string &path, const std::string &options = "");
// identify -format `format` of the first frame.
std::string Identify(const std::string &path, const std::string &format);

// exiftool -n's values of `tags` ("-Orientation -ExifImageWidth"), one a
// line.
std::string ExifTool(const std::string &path, const std::string &tags);

// Ours, from a file.
Rgba Decode(const std::string &path, Metadata *metadata = nullptr, ReadOptions options = {});

// EXIF as cameras write it: IFD0 with the orientation, an EXIF IFD with the
// pixel dimensions, IFD1 for a thumbnail.
std::vector<uint8_t> CameraExif(int orientation, uint32_t width, uint32_t height);
// `stored` written as a camera writes a picture it holds turned: its rows as
// they are, with CameraExif's orientation (`options`' other settings kept).
bool WriteAsCameraStored(const Rgba &stored, int orientation, const std::string &path, Format format,
                         std::string *error, WriteOptions options = {});

// Bytes in files.
void Put16(std::string &s, uint32_t v);
void Put32(std::string &s, uint32_t v);
void PutBe16(std::string &s, uint32_t v);
void PutBe32(std::string &s, uint32_t v);
// A BMP's file header and the first 20 bytes of its info header (to the
// compression field).
std::string BmpStart(uint32_t file_size, uint32_t offset, uint32_t header_size, int32_t width, int32_t height,
                     uint16_t bits, uint32_t compression);
// A PNG chunk with its length and CRC.
std::string PngChunk(const std::string &type, const std::string &data);

class ImageFiles : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    std::string Path(const std::string &name) const { return dir_ + "/" + name; }
    std::string dir_;
};

}  // namespace files
