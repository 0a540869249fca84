// Animations (GIF, WebP): every frame as a viewer shows it, a whole canvas
// with the offsets and disposals of the file already applied, so that a
// step sees whole frames and resize, crop and rotate mean what they mean for
// a still. Writing derives offsets and disposal afresh from what changes
// between frames, so what is shown, the timing and the loop count are kept
// whatever the steps did to the size.
#pragma once

#include "image_io.h"

#include <cstdint>
#include <string>
#include <vector>

namespace px::files { using namespace px::steps;

struct Animation {
    std::vector<Picture> frames;    // all of one size
    std::vector<int> durations_ms;  // one a frame, each >= 0
    // Times the whole is played, 0 forever (a GIF's NETSCAPE2.0 count and a
    // WebP's loop count alike); a GIF without the extension plays once.
    int loop_count = 0;
};

// All frames together are bounded as well as each frame: a frame counts its
// pixels, but at least kFramePixelFloor of them (or the cap, when that is
// lower), so that a file of many tiny frames is bounded too (each frame costs
// bookkeeping and a pass through the steps whatever its size), and the
// frames' total may be at most kAnimationCapFactor times the picture cap in
// force: four full-size frames, or about 174,000 of the smallest at the
// default cap. Raising the cap (--max-pixels) raises both.
inline constexpr int64_t kAnimationCapFactor = 4;
inline constexpr int64_t kFramePixelFloor = 64 * 64;
// The bound on the frames' total for a pixel cap `setting` (as
// ReadOptions::max_pixels).
int64_t AnimationPixelBudget(int64_t setting);
// What one frame of `width` x `height` counts against that budget.
int64_t FrameCharge(int64_t width, int64_t height, int64_t setting);
// "animation too large, refused: ..." for frames past the budget.
std::string AnimationTooLargeMessage(int64_t frames, int64_t width, int64_t height, int64_t setting);

// Whether a format holds more than one frame when written.
bool HoldsFrames(Format format);

// Reads every frame of a GIF or WebP, and any other picture as one frame
// (with the metadata ReadImage gives). The input is opened once, as for
// ReadImage.
bool ReadAnimation(const std::string &path, Animation *out, Metadata *metadata, Format *format,
                   const ReadOptions &options, std::string *error);
bool DecodeAnimation(const uint8_t *bytes, size_t size, Animation *out, Metadata *metadata, Format *format,
                     const ReadOptions &options, std::string *error);

// Writes the frames as an animated GIF or WebP (or a still of the first frame
// in any other format) to `fd`, from its position, not closed.
bool WriteAnimationFd(const Animation &animation, const Metadata *metadata, int fd, Format format,
                      const WriteOptions &options, std::string *error);
bool EncodeAnimation(const Animation &animation, const Metadata *metadata, Format format,
                     const WriteOptions &options, std::vector<uint8_t> *bytes, std::string *error);

// GIF delays are in hundredths of a second: milliseconds are rounded to the
// nearest hundredth, halves up, and at most 65535 of them.
int GifDelayFromMs(int ms);
}  // namespace px::files
