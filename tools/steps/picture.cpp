/*
 * Manages the memory behind pictures: each Picture holds a DIB handle with its pixel pointer, size
 * and flags cached, and either owns the block or borrows it. While a BlockStore::Scope is active
 * on a thread, blocks that pictures let go of are kept in its store, and NewToOverwrite takes them
 * from there before asking for fresh memory. The flags record what is known of the pixels, sparing
 * a scan, and are cleared whenever the handle changes. The size helpers at the end keep pixel
 * counts from overflowing.
 */
#include "picture.h"

#include "row_bands.h"

#include <cstdint>
#include <cstring>

namespace px::steps {

// The old block is let go first, then the source is emptied so that one handle never has two
// owners. Without the self test, reset would drop the very block being moved.
Picture &Picture::operator=(Picture &&other) noexcept {
    if (this != &other) {
        reset();
        handle_ = other.handle_;
        bits_ = other.bits_;
        width_ = other.width_;
        height_ = other.height_;
        flags_ = other.flags_;
        borrowed_ = other.borrowed_;
        other.flags_ = {};
        other.borrowed_ = false;
        other.handle_ = nullptr;
        other.bits_ = nullptr;
        other.width_ = other.height_ = 0;
    }
    return *this;
}

namespace {

// The store in force on this thread; null means that blocks are freed at once.
thread_local BlockStore *t_store = nullptr;

// The block layout pixvane.h gives: a 40-byte header (width at byte 4,
// height at 8, the pixel bytes at 20), the pixels, the guard word.
constexpr size_t kHeaderBytes = 40;
constexpr size_t kFrameBytes = kHeaderBytes + 4;
constexpr uint32_t kGuardWord = 0x55AA55AAu;

void Put32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

}  // namespace

BlockStore::~BlockStore() {
    for (DIBHandle &b : blocks_) b = FreeDIBHandle(b);
}

int BlockStore::held() const {
    int n = 0;
    for (DIBHandle b : blocks_) n += b != nullptr;
    return n;
}

DIBHandle BlockStore::Take(int32_t width, int32_t height) {
    // Comes before the multiplication, so both sides are positive and the byte count is bounded.
    if (!SizeFitsLibrary(width, height)) return nullptr;
    const size_t pixel_bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
    const size_t need = pixel_bytes + kFrameBytes;
    // The smallest that fits, and only one at most twice the size: a large
    // block is not spent on a small picture while the next large one would
    // need fresh memory. The library takes a block longer than its header
    // says (it reads no further than the guard word).
    int best = -1;
    // For 100 x 50, need is 20000 + 44 = 20044, so blocks of 20044 to 40089 bytes qualify and the
    // smallest of them wins.
    for (int i = 0; i < kKept; ++i)
        if (blocks_[i] && sizes_[i] >= need && sizes_[i] / 2 <= need && (best < 0 || sizes_[i] < sizes_[best]))
            best = i;
    if (best < 0) return nullptr;
    DIBHandle block = blocks_[best];
    // From here the block belongs to this call alone, so a failed lock has to free it.
    blocks_[best] = nullptr;
    auto *p = static_cast<uint8_t *>(GlobalLock(block));
    if (!p) {
        FreeDIBHandle(block);
        return nullptr;
    }
    // Only the fields that depend on the size are rewritten, and the guard word moves to just
    // after the new pixels. The pixels themselves keep their old contents.
    Put32(p + 4, static_cast<uint32_t>(width));
    Put32(p + 8, static_cast<uint32_t>(height));
    Put32(p + 20, static_cast<uint32_t>(pixel_bytes));
    Put32(p + kHeaderBytes + pixel_bytes, kGuardWord);
    GlobalUnlock(block);
    return block;
}

// Takes ownership in every case: the handle is either stored or freed, and the caller must not use
// it again.
void BlockStore::Keep(DIBHandle handle) {
    if (!handle) return;
    if (!IsValidDIBHandle(handle)) {
        FreeDIBHandle(handle);
        return;
    }
    // The allocated size, not the one in the header: a block reused for a smaller picture still
    // counts with its full capacity.
    const size_t size = GlobalSize(handle);
    int slot = 0;
    // Ends on an empty slot if there is one, else on the smallest block: with 30, 10 and 20 held,
    // the 10 is chosen.
    for (int i = 0; i < kKept; ++i)
        if (!blocks_[i] || (blocks_[slot] && sizes_[i] < sizes_[slot])) slot = i;
    // Full: the smallest of those held and this one goes.
    if (blocks_[slot] && sizes_[slot] >= size) {
        FreeDIBHandle(handle);
        return;
    }
    FreeDIBHandle(blocks_[slot]);
    blocks_[slot] = handle;
    sizes_[slot] = size;
}

// Scopes nest: each puts back the store that was in force before it. The thread keeps a bare
// pointer, so the store must outlive its scope.
BlockStore::Scope::Scope(BlockStore *store) : previous_(t_store) { t_store = store; }
BlockStore::Scope::~Scope() { t_store = previous_; }

// The pixels may hold an earlier picture, so the caller must write every byte, the fourth of each
// pixel included.
Picture Picture::NewToOverwrite(int32_t width, int32_t height) {
    if (t_store)
        if (DIBHandle block = t_store->Take(width, height)) return Picture(block);
    return New(width, height);
}

// Lets the present block go, then takes ownership of `handle`. Null just empties the picture, and
// a handle without readable pixels is freed and leaves it empty. It must not be given the handle
// the picture already owns, which is released first.
void Picture::reset(DIBHandle handle) {
    if (handle_ && !borrowed_) {
        if (t_store)
            t_store->Keep(handle_);
        else
            FreeDIBHandle(handle_);
    }
    borrowed_ = false;
    handle_ = nullptr;
    bits_ = nullptr;
    width_ = height_ = 0;
    flags_ = {};
    if (!handle) return;
    int32_t width = 0, height = 0;
    auto *bits = static_cast<uint8_t *>(PixvaneImagePixels(handle, &width, &height));
    if (!bits) {
        FreeDIBHandle(handle);
        return;
    }
    handle_ = handle;
    bits_ = bits;
    width_ = width;
    height_ = height;
}

// The handle stays the caller's and must outlive the picture. Unlike reset, this does not free it
// when its pixels cannot be read.
Picture Picture::Borrowed(DIBHandle handle) {
    Picture p;
    int32_t width = 0, height = 0;
    auto *bits = static_cast<uint8_t *>(PixvaneImagePixels(handle, &width, &height));
    if (!bits) return p;
    p.handle_ = handle;
    p.bits_ = bits;
    p.width_ = width;
    p.height_ = height;
    p.borrowed_ = true;
    return p;
}

DIBHandle Picture::release() {
    DIBHandle h = handle_;
    borrowed_ = true;  // so that reset lets it go unfreed
    reset();
    return h;
}

Picture Picture::Copy() const {
    Picture copy = NewToOverwrite(width_, height_);
    if (!copy) return copy;
    // Fills the whole block, so leftovers in a reused one do not matter.
    std::memcpy(copy.bits(), bits_, stride() * static_cast<size_t>(height_));
    copy.flags_ = flags_;
    return copy;
}

bool Picture::HasTransparency() const {
    // The flag is trusted only when set; unset means not known, so the fourth bytes are scanned.
    if (flags_.opaque) return false;
    const size_t n = static_cast<size_t>(pixels());
    for (size_t i = 0; i < n; ++i)
        if (bits_[i * 4 + 3] != 0) return true;
    return false;
}

bool Picture::IsGrey() const {
    // Known either way, the answer needs no scan. The transparency byte plays no part in it.
    if (flags_.grey != Greyness::Unknown) return flags_.grey == Greyness::Grey;
    const size_t n = static_cast<size_t>(pixels());
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = bits_ + i * 4;
        if (p[0] != p[1] || p[1] != p[2]) return false;
    }
    return true;
}

int64_t PixelCount(int64_t width, int64_t height) {
    if (width < 0 || height < 0) return -1;
    // Dividing first avoids the overflow: with a width of 4, a height above 2305843009213693951
    // gives INT64_MAX instead of wrapping round.
    if (width != 0 && height > INT64_MAX / width) return INT64_MAX;
    return width * height;
}

std::string PixelCapMessage(int64_t width, int64_t height, int64_t setting) {
    const int64_t limit = EffectivePixelCap(setting);
    return std::to_string(width) + " x " + std::to_string(height) + " pixels is more than the " +
           std::to_string(limit) + " a picture may have" +
           (limit == kLibraryMaxPixels ? " (the library's 2 GB limit)"
                                       : " (--max-pixels N, or pixvane.set_max_pixels in Python, raises it)");
}

bool SizeFitsLibrary(int64_t width, int64_t height, int64_t limit) {
    if (width <= 0 || height <= 0 || width > INT32_MAX || height > INT32_MAX) return false;
    // With both sides within 32 bits the product stays below 2^62, so it cannot overflow.
    return width * height <= EffectivePixelCap(limit);
}

void CarryTransparency(const Picture &from, Picture &to) {
    if (from.width() != to.width() || from.height() != to.height()) return;
    ForRowBands(from.height(), from.stride(), [&](int32_t first, int32_t end) {
        // Rows become pixel indexes: at a width of 100, rows 10 to 20 (end excluded) are pixels
        // 1000 to 2000.
        const size_t begin = static_cast<size_t>(first) * static_cast<size_t>(from.width());
        const size_t stop = static_cast<size_t>(end) * static_cast<size_t>(from.width());
        const uint8_t *s = from.bits();
        uint8_t *d = to.bits();
        // Whole pixels, masked: the compiler makes vector code of this,
        // where a store of every fourth byte stays a byte at a time.
        for (size_t i = begin; i < stop; ++i) {
            uint32_t source, result;
            std::memcpy(&source, s + i * 4, 4);
            std::memcpy(&result, d + i * 4, 4);
            // The top byte is the pixel's fourth in little-endian order: 0x00112233 with a source
            // of 0x80AABBCC gives 0x80112233.
            result = (result & 0x00FFFFFFu) | (source & 0xFF000000u);
            std::memcpy(d + i * 4, &result, 4);
        }
    });
    // Only the opaque flag comes across, as it describes the bytes just copied; what is known of
    // greyness still holds, since the colours did not change.
    PictureFlags flags = to.flags();
    flags.opaque = from.flags().opaque;
    to.set_flags(flags);
}
}  // namespace px::steps
