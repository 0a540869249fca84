// A JPEG decoded in bands (jpeg_bands.h): each band by libjpeg on a thread
// of the crew, into the picture, or into a buffer of its own that a first
// step takes its rows from in order while the bands after it decode.
#include "jpeg_bands.h"
#include "jpeg_libjpeg.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

namespace px::files {

namespace libjpeg {

namespace {

// From this size of file a one-thread decode takes some milliseconds; up to
// the second the file is held in memory for the bands.
constexpr int64_t kLeastBandedBytes = 256 << 10;
constexpr int64_t kMostBandedBytes = int64_t{1} << 30;
// Below these thread counts the bands' second reading of the scan costs
// more than the threads win: with a step, the caller's thread runs the
// step, leaving one fewer for the bands.
constexpr int kLeastThreads = 3, kLeastThreadsWithStep = 4;
// Rows handed to a step come in this many bands for each thread, and a
// band for every third thread (three at least) is held at a time, a ninth
// of the picture: the step, on one thread, is the slower side, and more
// bands ahead of it only cost memory (64 Mpixels to 25 %: 52-56 MiB with 3
// to 5 held, 68 MiB with 15, in the same time with 5 or 15, 20 % longer
// with 3).
constexpr int kBandsPerThreadForStep = 3;
constexpr int kLeastHeldBands = 3, kThreadsPerHeldBand = 3;

std::atomic<int64_t> band_decodes{0};
std::atomic<bool> small_bands{false};

using RowAt = std::function<uint8_t *(int32_t y)>;  // where band row y goes

struct BandState {
    jpeg_decompress_struct info;
    Error error;
    JpegStream stream;
    std::vector<uint8_t> spare;
};

// Band `band`'s rows, to row_at(0 .. count - 1); false on any error or
// warning.
bool DecodeBandRows(BandState *b, const JpegBands &bands, int band, const BandedRead &read, int32_t width,
                    const RowAt &row_at) {
    if (setjmp(b->error.jump)) return false;
    jpeg_create_decompress(&b->info);
    b->info.mem->max_memory_to_use = kMaxWorkingMemory;
    jpeg_mem_src(&b->info, b->stream.bytes.get(), static_cast<unsigned long>(b->stream.size));
    jpeg_read_header(&b->info, TRUE);
    AskForPixels(&b->info, read.factor, read.cmyk);
    jpeg_start_decompress(&b->info);
    const JpegBands::Rows rows = bands.RowsOf(band, read.factor);
    if (b->info.output_components != 4 || b->info.output_width != static_cast<JDIMENSION>(width) ||
        b->info.output_height < static_cast<JDIMENSION>(rows.skip + rows.count))
        return false;
    b->spare.resize(static_cast<size_t>(width) * 4);
    for (int32_t y = 0; y < rows.skip; ++y) {
        JSAMPROW row = b->spare.data();
        if (jpeg_read_scanlines(&b->info, &row, 1) != 1) return false;
    }
    for (int32_t y = 0; y < rows.count; ++y) {
        JSAMPROW row = row_at(y);
        if (jpeg_read_scanlines(&b->info, &row, 1) != 1) return false;
        FinishRow(row, width, read.cmyk, read.adobe);
    }
    // To the end, as the whole decode goes: what the band's last interval
    // holds after its last MCU is found only there.
    while (b->info.output_scanline < b->info.output_height) {
        JSAMPROW row = b->spare.data();
        if (jpeg_read_scanlines(&b->info, &row, 1) != 1) return false;
    }
    jpeg_finish_decompress(&b->info);
    return true;
}

bool DecodeBand(const JpegBands &bands, int band, const BandedRead &read, int32_t width, const RowAt &row_at) {
    try {
        auto b = std::make_unique<BandState>();
        if (!bands.Stream(band, &b->stream)) return false;
        b->info.err = jpeg_std_error(&b->error.manager);
        UseErrors(&b->error.manager);
        const bool ok = DecodeBandRows(b.get(), bands, band, read, width, row_at);
        jpeg_destroy_decompress(&b->info);
        return ok;
    } catch (const std::bad_alloc &) {
        return false;
    }
}

// The bands handed to a first step in order. A band is decoded only while
// fewer than `window` bands are held from the one the step takes rows
// from, and its buffer given back once the step asks for a row of a later
// band (it holds one row at a time, asked in order). The buffers, of the
// largest band's size, are kept for the next bands: freed ones would stay
// with the threads' allocators, as large as ever.
class BandFlow {
public:
    BandFlow(const JpegBands &bands, const BandedRead &read, int32_t width, int32_t height, int window)
        : bands_(bands), read_(read), width_(width), height_(height), window_(window),
          pixels_(static_cast<size_t>(bands.count())), state_(static_cast<size_t>(bands.count()), kWaiting) {
        for (int i = 0; i < bands.count(); ++i) {
            rows_.push_back(bands.RowsOf(i, read.factor));
            most_rows_ = std::max(most_rows_, rows_.back().count);
        }
    }

    // A crew's task: band i into a buffer of its own.
    void Decode(int band) {
        {
            std::unique_lock<std::mutex> hold(mutex_);
            room_.wait(hold, [&] { return stopped_ || band < released_ + window_; });
        }
        const JpegBands::Rows &r = rows_[static_cast<size_t>(band)];
        const size_t stride = static_cast<size_t>(width_) * 4;
        std::unique_ptr<uint8_t[]> buffer = TakeBuffer();
        const bool ok = buffer && r.first + r.count <= height_ &&
                        DecodeBand(bands_, band, read_, width_, [&](int32_t y) {
                            return buffer.get() + stride * static_cast<size_t>(y);
                        });
        std::lock_guard<std::mutex> hold(mutex_);
        state_[static_cast<size_t>(band)] = ok ? kReady : kFailed;
        // After the step, a band is decoded only for what the file may
        // still hold wrong.
        if (ok && !stopped_)
            pixels_[static_cast<size_t>(band)] = std::move(buffer);
        else if (buffer)
            spare_.push_back(std::move(buffer));
        ready_.notify_all();
    }

    static const uint8_t *PIXVANE_API Source(void *self, int32_t y) { return static_cast<BandFlow *>(self)->Next(y); }

    // The step has returned: the window no longer holds the bands back.
    void Stop() {
        std::lock_guard<std::mutex> hold(mutex_);
        stopped_ = true;
        for (auto &p : pixels_)
            if (p) spare_.push_back(std::move(p));
        room_.notify_all();
    }

    bool asked() const { return asked_ >= 0; }
    bool all_ready() const {
        return std::all_of(state_.begin(), state_.end(), [](char s) { return s == kReady; });
    }

private:
    static constexpr char kWaiting = 0, kReady = 1, kFailed = 2;

    std::unique_ptr<uint8_t[]> TakeBuffer() {
        {
            std::lock_guard<std::mutex> hold(mutex_);
            if (!spare_.empty()) {
                std::unique_ptr<uint8_t[]> b = std::move(spare_.back());
                spare_.pop_back();
                return b;
            }
        }
        return std::unique_ptr<uint8_t[]>(
            new (std::nothrow) uint8_t[static_cast<size_t>(width_) * 4 * static_cast<size_t>(most_rows_)]);
    }

    const uint8_t *Next(int32_t y) {
        if (y <= asked_ || y >= height_) return nullptr;  // not the rows promised
        asked_ = y;
        int band = current_;
        while (band + 1 < static_cast<int>(rows_.size()) &&
               y >= rows_[static_cast<size_t>(band)].first + rows_[static_cast<size_t>(band)].count)
            ++band;
        std::unique_lock<std::mutex> hold(mutex_);
        if (band > current_) {
            for (int b = released_; b < band; ++b)
                if (pixels_[static_cast<size_t>(b)]) spare_.push_back(std::move(pixels_[static_cast<size_t>(b)]));
            released_ = current_ = band;
            room_.notify_all();
        }
        ready_.wait(hold, [&] { return state_[static_cast<size_t>(band)] != kWaiting; });
        if (state_[static_cast<size_t>(band)] != kReady) return nullptr;
        // Band `band` stays until a later one is asked for, on this thread.
        return pixels_[static_cast<size_t>(band)].get() +
               static_cast<size_t>(width_) * 4 * static_cast<size_t>(y - rows_[static_cast<size_t>(band)].first);
    }

    const JpegBands &bands_;
    const BandedRead &read_;
    const int32_t width_, height_;
    const int window_;
    std::vector<JpegBands::Rows> rows_;
    int32_t most_rows_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> pixels_, spare_;
    std::vector<char> state_;
    std::mutex mutex_;
    std::condition_variable room_, ready_;
    int released_ = 0;  // bands before this are freed
    int current_ = 0;   // the band the step takes rows from (the step's thread only)
    int32_t asked_ = -1;
    bool stopped_ = false;
};

// The file's bytes from `start`: a file in memory as it is, any other read
// whole by the crew (the first touch of fresh pages is most of the cost),
// positioned, leaving the whole decode's place as it was.
const uint8_t *WholeFile(const BandedRead &read, Crew &crew, std::unique_ptr<uint8_t[]> *copy, size_t *size) {
    Input &in = *read.in;
    const uint8_t *file = in.MemoryFrom(read.start, size);
    if (file) return file;
    const auto whole = static_cast<size_t>(in.size() - static_cast<int64_t>(read.start));
    copy->reset(new (std::nothrow) uint8_t[whole]);
    if (!*copy) return nullptr;
    const int parts = crew.size();
    std::atomic<bool> short_read{false};
    crew.Run(parts, [&](int i) {
        const size_t begin = whole * static_cast<size_t>(i) / static_cast<size_t>(parts);
        const size_t end = whole * static_cast<size_t>(i + 1) / static_cast<size_t>(parts);
        if (in.ReadAtQuietly(read.start + begin, copy->get() + begin, end - begin) != end - begin) short_read = true;
    });
    if (short_read) return nullptr;
    *size = whole;
    return copy->get();
}

bool ToPicture(const JpegBands &bands, const BandedRead &read, Crew &crew, Decoded *d) {
    std::string ignored;
    if (!NewPicture(d, &ignored)) return false;
    std::vector<char> ok(static_cast<size_t>(bands.count()), 0);
    const Picture &picture = d->picture;
    crew.Run(bands.count(), [&](int i) {
        const JpegBands::Rows rows = bands.RowsOf(i, read.factor);
        ok[static_cast<size_t>(i)] =
            rows.first + rows.count <= picture.height() &&
            DecodeBand(bands, i, read, picture.width(), [&](int32_t y) { return picture.TopRow(rows.first + y); });
    });
    if (std::find(ok.begin(), ok.end(), 0) != ok.end()) {
        d->picture.reset();
        return false;
    }
    d->picture.set_flags({Greyness::Unknown, true});
    return true;
}

bool ToStep(const JpegBands &bands, const BandedRead &read, Crew &crew, Decoded *d) {
    const auto width = static_cast<int32_t>(d->width), height = static_cast<int32_t>(d->height);
    BandFlow flow(bands, read, width, height, std::max(kLeastHeldBands, crew.size() / kThreadsPerHeldBand));
    Picture result;
    crew.RunBeside(bands.count(), [&](int i) { flow.Decode(i); }, [&] {
        try {
            result = read.step(&BandFlow::Source, &flow);
        } catch (const std::exception &) {
            // Out of memory on the way: the whole decode tries again.
        }
        flow.Stop();
    });
    // A step that declined before asking for a row leaves the picture to be
    // read whole, as it would have been.
    if (!result || !flow.all_ready()) return false;
    d->picture = std::move(result);
    d->metadata.first_step_run = true;
    return true;
}

}  // namespace

bool ReadInBands(const BandedRead &read, Decoded *d) {
    Input &in = *read.in;
    const int64_t size = in.seekable() ? in.size() - static_cast<int64_t>(read.start) : 0;
    const bool small = small_bands.load();
    const int least_threads = small ? 2 : read.step ? kLeastThreadsWithStep : kLeastThreads;
    if (read.threads < least_threads || size < (small ? 0 : kLeastBandedBytes) || size > kMostBandedBytes)
        return false;
    Crew crew(read.threads);
    if (crew.size() < least_threads) return false;
    std::unique_ptr<uint8_t[]> copy;
    size_t available = 0;
    const uint8_t *file = WholeFile(read, crew, &copy, &available);
    JpegBands bands;
    const int wanted = read.step ? crew.size() * kBandsPerThreadForStep : crew.size();
    if (!file || !bands.Cut(file, available, crew, small ? 1 : JpegBands::kLeastShareBytes, wanted)) return false;
    if (!bands.needs_file()) copy.reset();
    bands.set_context_rows(read.context_rows);
    if (!(read.step ? ToStep(bands, read, crew, d) : ToPicture(bands, read, crew, d))) return false;
    ++band_decodes;
    return true;
}

}  // namespace libjpeg

namespace testing {
int64_t JpegBandDecodes() { return libjpeg::band_decodes.load(); }
void AllowSmallJpegBands(bool allow) { libjpeg::small_bands = allow; }
}  // namespace testing

}  // namespace px::files
