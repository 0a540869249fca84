/*
 * Reads and writes pictures of several frames, and sets how many pixels all the frames may have
 * together. Both readers fill an Input, from a path or from memory, and share one decoding path.
 * Both writers refuse an empty animation, hand a single frame or a format without frames to the
 * still-image writer, and otherwise send the frames through one checked encoder into a Sink.
 */
#include "animation.h"

#include "codecs.h"
#include "formats.h"

#include <algorithm>
#include <new>

namespace px::files { using namespace px::steps;

int64_t AnimationPixelBudget(int64_t setting) {
    // The library's limit times the factor is far from overflowing.
    return EffectivePixelCap(setting) * kAnimationCapFactor;
}

int64_t FrameCharge(int64_t width, int64_t height, int64_t setting) {
    // Small frames are charged the floor, but a floor above the cap is lowered to it. A 10 x 10
    // frame counts 4096, or 1000 under a cap of 1000; a 100 x 100 frame counts its own 10000.
    return std::max(PixelCount(width, height), std::min(kFramePixelFloor, EffectivePixelCap(setting)));
}

std::string AnimationTooLargeMessage(int64_t frames, int64_t width, int64_t height, int64_t setting) {
    const int64_t cap = EffectivePixelCap(setting);
    std::string message = "animation too large, refused: " + std::to_string(frames) + " frames of " +
                          std::to_string(width) + " x " + std::to_string(height) + " pixels are more than the " +
                          std::to_string(AnimationPixelBudget(setting)) + " all frames may have together (" +
                          std::to_string(kAnimationCapFactor) + " times the pixel cap";
    // The option is suggested only while the cap is below the library's own limit.
    if (cap < kLibraryMaxPixels) message += "; raise it with --max-pixels";
    return message + ")";
}

bool HoldsFrames(Format format) {
    const FormatInfo *info = FindFormat(format);
    return info && info->encode_frames;
}

bool ReadAnimation(const std::string &path, Animation *out, Metadata *metadata, Format *format,
                   const ReadOptions &options, std::string *error) {
    Input in;
    if (!in.Open(path, error)) return false;
    return ReadPictureFrom(in, nullptr, out, metadata, format, options, error);
}

bool DecodeAnimation(const uint8_t *bytes, size_t size, Animation *out, Metadata *metadata, Format *format,
                     const ReadOptions &options, std::string *error) {
    Input in;
    in.UseMemory(bytes, size);
    return ReadPictureFrom(in, nullptr, out, metadata, format, options, error);
}

namespace {

// Callers come through Animated, which gives two things used here unchecked: a frames[0], and a
// format whose encode_frames is set.
bool EncodeFrames(const Animation &a, Format format, const WriteOptions &options, Sink &out, std::string *error) {
    if (a.durations_ms.size() != a.frames.size()) {
        *error = "an animation needs one duration a frame";
        return false;
    }
    for (const Picture &frame : a.frames) {
        // Frame 0 is tested as well, so an empty first picture is caught before its size is used
        // below.
        if (!frame || frame.width() != a.frames[0].width() || frame.height() != a.frames[0].height()) {
            *error = "the frames of an animation must all be pictures of one size";
            return false;
        }
    }
    if (const std::string problem = FormatSizeProblem(format, a.frames[0].width(), a.frames[0].height());
        !problem.empty()) {
        *error = problem;
        return false;
    }
    try {
        const bool ok = FindFormat(format)->encode_frames(a, options, out, error);
        // Bytes may still wait in the sink after the encoder succeeds; a failed flush makes the
        // whole write fail.
        if (ok && !out.Flush()) {
            *error = out.Error();
            return false;
        }
        return ok;
    } catch (const std::bad_alloc &) {
        *error = "out of memory";
    }
    return false;
}

bool Animated(const Animation &a, Format format) { return a.frames.size() > 1 && HoldsFrames(format); }

}  // namespace

bool WriteAnimationFd(const Animation &animation, const Metadata *metadata, int fd, Format format,
                      const WriteOptions &options, std::string *error) {
    if (animation.frames.empty()) {
        *error = "no picture to write";
        return false;
    }
    // The still path skips the check on durations. It is also the only one that gets the metadata,
    // as EncodeFrames takes none.
    if (!Animated(animation, format)) return WriteImageFd(animation.frames[0], metadata, fd, format, options, error);
    Sink sink(fd);
    return EncodeFrames(animation, format, options, sink, error);
}

bool EncodeAnimation(const Animation &animation, const Metadata *metadata, Format format,
                     const WriteOptions &options, std::vector<uint8_t> *bytes, std::string *error) {
    if (animation.frames.empty()) {
        *error = "no picture to write";
        return false;
    }
    if (!Animated(animation, format)) return EncodeImage(animation.frames[0], metadata, format, options, bytes, error);
    // Drops what an earlier call left in the vector.
    bytes->clear();
    Sink sink(bytes);
    return EncodeFrames(animation, format, options, sink, error);
}
}  // namespace px::files
