// The per-format decoders and encoders behind image_io.h, and what they
// share. Each decoder reads from an opened Input; with `header_only` it stops
// after the headers, filling width and height and allocating no pixels.
#pragma once

#include "animation.h"
#include "image_io.h"
#include "input.h"
#include "row_stream.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace px::files { using namespace px::steps;

struct Decoded {
    Picture picture;
    Metadata metadata;
    int64_t width = 0, height = 0;  // as stored, before any orientation
    int64_t max_pixels = kDefaultMaxPixels;  // as ReadOptions::max_pixels
    // Set by ReadAnimation: a decoder of animations puts every frame here
    // (leaving `picture` empty); the others decode `picture` as always.
    Animation *frames = nullptr;
    // As ReadOptions: what the decoder may reduce by (see AllowedReduction).
    const ReadOptions *options = nullptr;
};

// The factor (of kReductions) a decoder able to read reduced may divide the
// stored width x height by, as the read's options allow (the caller of a
// header-only read sets none). The decoder then records it (Metadata::reduction,
// full sizes) with NoteReduction.
int AllowedReduction(const Decoded &d, int64_t width, int64_t height);
// The threads the read's options let one picture's decoding share
// (ReadOptions::decode_threads, 0 being the library's thread count).
int DecodeThreads(const Decoded &d);
void NoteReduction(Decoded *d, int factor);

// The first step run on the rows as the decoder gives them (see
// ReadOptions::row_scale and RowStream), for a decoder that knows the
// stored width x height it decodes: started and taking rows, or null when
// the picture is to be read whole.
std::unique_ptr<RowStream> StartRowScale(const Decoded &d, int64_t width, int64_t height);
// The first step StartRowScale would start, not yet started (empty: none).
RowScaleRun FirstStepOnRows(const Decoded &d, int64_t width, int64_t height);

bool DecodePng(Input &in, Decoded *d, bool header_only, std::string *error);
bool DecodeJpeg(Input &in, Decoded *d, bool header_only, std::string *error);
namespace testing {
// Pictures decoded in bands (jpeg_bands.h) so far in this process.
int64_t JpegBandDecodes();
// Bands for a file of any size, shares of any size and from two threads,
// so that small fixtures and the fuzzer reach them (the thread count still
// bounds the crews: set it when the machine may have fewer cores).
void AllowSmallJpegBands(bool allow);
}  // namespace testing
bool DecodeBmp(Input &in, Decoded *d, bool header_only, std::string *error);
bool DecodeWebp(Input &in, Decoded *d, bool header_only, std::string *error);
bool DecodeTiff(Input &in, Decoded *d, bool header_only, std::string *error);
bool DecodeGif(Input &in, Decoded *d, bool header_only, std::string *error);

// Where encoders put their bytes: an fd (buffered) or memory.
class Sink {
public:
    explicit Sink(int fd) : fd_(fd) {}
    explicit Sink(std::vector<uint8_t> *memory) : memory_(memory) {}
    ~Sink() = default;
    Sink(const Sink &) = delete;
    Sink &operator=(const Sink &) = delete;
    // False once a write has failed; nothing is written after that.
    bool Write(const void *bytes, size_t n);
    bool Flush();
    bool failed() const { return failed_; }
    // "cannot write: ..." for the first failure.
    std::string Error() const;
    // The fd of a sink that writes to the start of a regular file and has
    // written nothing yet (encoders that seek may use it directly), else -1.
    int SeekableFd();
    // For encoders that wrote through SeekableFd().
    void Failed(int error_number) {
        failed_ = true;
        errno_ = error_number;
    }

private:
    bool WriteFd(const uint8_t *bytes, size_t n);

    int fd_ = -1;
    std::vector<uint8_t> *memory_ = nullptr;
    std::vector<uint8_t> buffer_;
    bool failed_ = false;
    int errno_ = 0;
};

// What the encoders are given: the picture, what to keep of the file it came
// from (EXIF already edited for the written picture), and whether to write
// it as grey.
struct EncodeJob {
    const Picture *picture = nullptr;
    const WriteOptions *options = nullptr;
    const std::vector<uint8_t> *icc = nullptr;   // null or empty: none
    const std::vector<uint8_t> *exif = nullptr;  // TIFF structure, null or empty: none
    const std::vector<uint8_t> *xmp = nullptr;   // null or empty: none
    const std::vector<uint8_t> *iptc = nullptr;  // IPTC-IIM records, null or empty: none
    const Resolution *resolution = nullptr;      // null or Unit::None: none
    bool grey = false;
    bool alpha = false;  // some pixel is not opaque
    int orientation = 1; // the orientation tag to write where the format has its own (TIFF)
};

// What a JPEG holds of metadata: EXIF in one APP1 segment after "Exif\0\0",
// an ICC profile in at most 255 APP2 segments of 65,519 bytes each (65,533
// less "ICC_PROFILE\0", its number and the count). Larger ones are left out.
constexpr size_t kJpegMaxExifBytes = 65533 - 6;
constexpr size_t kJpegMaxIccBytes = size_t{255} * (65533 - 14);

bool EncodePng(const EncodeJob &job, Sink &out, std::string *error);
bool EncodeJpeg(const EncodeJob &job, Sink &out, std::string *error);
bool EncodeBmp(const EncodeJob &job, Sink &out, std::string *error);
bool EncodeWebp(const EncodeJob &job, Sink &out, std::string *error);
bool EncodeTiff(const EncodeJob &job, Sink &out, std::string *error);
bool EncodeGif(const EncodeJob &job, Sink &out, std::string *error);
// Animations (animation.h), frames already checked against the format's size
// limit.
bool EncodeGifFrames(const Animation &animation, Sink &out, std::string *error);
bool EncodeWebpFrames(const Animation &animation, const WriteOptions &options, Sink &out, std::string *error);

// Reading as ReadImage does, from an opened input; with `frames` every frame
// of an animation (any other picture as its one frame) and `out` unused.
bool ReadPictureFrom(Input &in, Picture *out, Animation *frames, Metadata *metadata, Format *format,
                     const ReadOptions &options, std::string *error);
// The message for a picture larger than `format` holds, or "" when it fits.
std::string FormatSizeProblem(Format format, int64_t width, int64_t height);

// Checks a header's size against the pixel cap of `d`, setting the "too
// large" message.
bool CheckSize(const Decoded &d, int64_t width, int64_t height, std::string *error);
// A new picture for a decoder, or false with "out of memory". Its bytes
// are undefined (a block a previous file left, see BlockStore): the decoder
// writes every pixel, or fails.
bool NewPicture(Decoded *d, std::string *error);
// Fourth bytes from file alpha to the program's transparency (255 - a); the
// picture is flagged opaque when every alpha was 255.
void InvertFourthBytes(Picture &picture);
// The same for one row of `width` pixels, for decoders that do it as each
// row comes; gives the OR of the fourth bytes written (0: all opaque).
uint8_t InvertRowFourthBytes(uint8_t *row, int32_t width);
// Sets the fourth byte of `count` pixels to 0 (opaque).
void ClearFourthBytes(uint8_t *pixels, size_t count);
// Sets every fourth byte to 0 (opaque), and flags the picture so.
void MakeOpaque(Picture &picture);
inline bool IsGreyPixel(const uint8_t *p) { return p[0] == p[1] && p[1] == p[2]; }

// Bytes in files.
inline uint16_t Le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t Le32(const uint8_t *p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint16_t Be16(const uint8_t *p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t Be32(const uint8_t *p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}
}  // namespace px::files
