// Global memory for builds without Windows.
//
// A handle is never an address: it packs a slot index, the slot's generation
// and a tag. GlobalLock checks all three against a table that it reads
// without taking a lock, so a freed, forged or stale handle gives NULL
// without touching memory the table does not own. Slots live in chunks that
// are made once and never released, so a reader never sees one disappear.
#include "pixvane.h"
#include "platform/fork_posix.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <vector>

// The tag, index and generation share one handle: 64 bits of it.
static_assert(sizeof(uintptr_t) >= 8, "global-memory handles need 64-bit pointers");

namespace {

constexpr unsigned kChunkBits = 12;
constexpr size_t kChunkSlots = size_t{1} << kChunkBits;  // 4096 slots a chunk
constexpr size_t kMaxChunks = 4096;                       // 16.7 million live blocks
constexpr uint64_t kIndexMask = (uint64_t{1} << 24) - 1;
constexpr uint64_t kTag = uint64_t{0x5A} << 56;
constexpr uint64_t kTagMask = uint64_t{0xFF} << 56;

struct Slot {
    // Generation in the upper bits, bit 0 set while the slot holds a block.
    std::atomic<uint64_t> state{0};
    std::atomic<void *> data{nullptr};
    std::atomic<size_t> size{0};
    std::atomic<int> locks{0};
    size_t mapped = 0;  // length of the block's own mapping; 0 when from the heap
};

// Large blocks get a mapping of their own, aligned to 2 MiB and marked for
// huge pages: still fresh zero pages that cost nothing until written, but a
// 33 MB picture then takes a few dozen page faults instead of eight thousand.
constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kOwnMappingFrom = size_t{4} << 20;
// Blocks from here up to kOwnMappingFrom that will be overwritten whole also
// get mappings of their own (rounded to kPlainPage, not to huge pages), so
// that released ones can be kept like large ones. From the heap, such a block would be fresh pages on
// nearly every request: the heap gives memory this size back to the system
// when it is freed, and on a virtual machine every page fault is dear.
constexpr size_t kPlainMappingFrom = size_t{256} << 10;
constexpr size_t kPlainPage = size_t{64} << 10;  // a multiple of any page size
// No object may be larger than a pointer difference can span, and below this
// the rounding to whole huge pages (plus one for alignment) cannot wrap. A
// request past it is one no memory can meet.
constexpr size_t kLargestBlock = static_cast<size_t>(PTRDIFF_MAX);

struct Storage {
    void *data = nullptr;
    size_t mapped = 0;
};

size_t MappedLength(size_t bytes) {
    const size_t unit = bytes >= kOwnMappingFrom ? kHugePage : kPlainPage;
    return (bytes + unit - 1) / unit * unit;
}

// Requests that get a mapping of their own, and so may be served from a kept one.
bool OwnMapping(size_t bytes, bool zeroed) { return bytes >= kOwnMappingFrom || (!zeroed && bytes >= kPlainMappingFrom); }

// The last large mappings released, kept for requests that will overwrite
// every byte (no GMEM_ZEROINIT): such a block then costs no page faults and
// no zeroing, as a reused heap chunk costs a malloc caller nothing. Zeroed
// requests always get fresh pages. Four: a picture, the result of a step
// on it and that step's own intermediate pictures, made again for the next
// file, stay off fresh pages. At most kCachedBytes are kept in all. Guarded
// by g_mutex.
constexpr size_t kCachedMappings = 4;
constexpr size_t kLargestCached = size_t{256} << 20;
constexpr size_t kCachedBytes = size_t{512} << 20;
Storage g_cache[kCachedMappings];

Storage TakeCached(size_t bytes) {
    const size_t want = MappedLength(bytes);
    Storage best;
    size_t at = kCachedMappings;
    for (size_t i = 0; i < kCachedMappings; ++i) {
        const Storage &c = g_cache[i];
        // Close fits only: a huge mapping is not pinned under a small block.
        if (c.data && c.mapped >= want && c.mapped <= want + want / 4 && (!best.data || c.mapped < best.mapped)) {
            best = c;
            at = i;
        }
    }
    if (at < kCachedMappings) g_cache[at] = Storage{};
    return best;
}

// Mappings to give back, unmapped once the lock is let go.
struct Displaced {
    Storage storage[kCachedMappings + 1];
    size_t count = 0;
};

// Keeps a released mapping as the newest; what no longer fits, the oldest
// first (or this one), is to be given back.
Displaced KeepCached(Storage released) {
    Displaced out;
    if (released.mapped == 0 || released.mapped > kLargestCached) {
        out.storage[out.count++] = released;
        return out;
    }
    if (g_cache[kCachedMappings - 1].data) out.storage[out.count++] = g_cache[kCachedMappings - 1];
    for (size_t i = kCachedMappings - 1; i > 0; --i) g_cache[i] = g_cache[i - 1];
    g_cache[0] = released;
    size_t kept = 0;
    for (size_t i = 0; i < kCachedMappings; ++i) {
        kept += g_cache[i].mapped;
        if (i > 0 && kept > kCachedBytes && g_cache[i].data) {
            kept -= g_cache[i].mapped;
            out.storage[out.count++] = g_cache[i];
            g_cache[i] = Storage{};
        }
    }
    return out;
}

// A block of its own mapping, or from the heap: zeroed by the heap only when
// asked, as a reused heap chunk holds whatever it held. A mapping of a huge
// page or more starts on one and is marked for them, so that whole huge
// pages cover all but its tail.
Storage TakeStorage(size_t bytes, bool zeroed) {
    Storage s;
    if (!OwnMapping(bytes, zeroed)) {
        s.data = zeroed ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
        return s;
    }
    const size_t keep = MappedLength(bytes);
    const size_t align = bytes >= kHugePage ? kHugePage : 0;
    const size_t length = keep + align;
    // Plain pages are made present at once: a fault for each, taken by the
    // threads that write the block, costs more, most of all on a virtual
    // machine where those threads then wait for one another.
    int flags = MAP_PRIVATE | MAP_ANONYMOUS;
#ifdef MAP_POPULATE
    if (!align) flags |= MAP_POPULATE;
#endif
    void *p = mmap(nullptr, length, PROT_READ | PROT_WRITE, flags, -1, 0);
    // The heap would ask the system for the same pages: nothing to retry.
    if (p == MAP_FAILED) return s;
    auto start = reinterpret_cast<uintptr_t>(p);
    const uintptr_t aligned = align ? (start + align - 1) & ~(uintptr_t{align} - 1) : start;
    // Give back the unaligned head and the unused tail.
    if (aligned > start) munmap(p, aligned - start);
    const uintptr_t end = start + length;
    if (end > aligned + keep) munmap(reinterpret_cast<void *>(aligned + keep), end - (aligned + keep));
#ifdef MADV_HUGEPAGE
    if (align) madvise(reinterpret_cast<void *>(aligned), keep, MADV_HUGEPAGE);
#endif
    s.data = reinterpret_cast<void *>(aligned);
    s.mapped = keep;
    return s;
}

void GiveBack(void *data, size_t mapped) {
    if (mapped)
        munmap(data, mapped);
    else
        std::free(data);
}

struct Chunk {
    Slot slots[kChunkSlots];
};

std::atomic<Chunk *> g_chunks[kMaxChunks];
std::mutex g_mutex;  // guards allocation and release, never lookups
// Never destroyed: other threads may still allocate while the process exits.
std::vector<uint32_t> &g_free_slots = *new std::vector<uint32_t>;
size_t g_slots_made = 0;

uint64_t MakeHandle(uint32_t index, uint64_t generation) {
    return kTag | ((generation & 0xFFFFFFFFull) << 24) | (index + 1);
}

// The slot a handle names while its block is live, else null.
Slot *Find(HGLOBAL handle) {
    const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle));
    if ((value & kTagMask) != kTag) return nullptr;
    const uint64_t index1 = value & kIndexMask;
    if (index1 == 0) return nullptr;
    const uint64_t index = index1 - 1;
    const size_t chunk = index >> kChunkBits;
    if (chunk >= kMaxChunks) return nullptr;
    Chunk *c = g_chunks[chunk].load(std::memory_order_acquire);
    if (!c) return nullptr;
    Slot &slot = c->slots[index & (kChunkSlots - 1)];
    const uint64_t generation = (value >> 24) & 0xFFFFFFFFull;
    const uint64_t expected = (generation << 1) | 1;
    if (slot.state.load(std::memory_order_acquire) != expected) return nullptr;
    return &slot;
}

}  // namespace

namespace px::platform {
namespace {
const bool g_fork_safe = RegisterForkHandlers();
}  // namespace
void LockMemoryTable() { g_mutex.lock(); }
void UnlockMemoryTable() { g_mutex.unlock(); }
}  // namespace px::platform

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
    if (bytes > kLargestBlock) return nullptr;
    Storage storage;
    const bool zeroed = (flags & GMEM_ZEROINIT) != 0;
    if (!zeroed && OwnMapping(bytes, zeroed)) {
        std::lock_guard<std::mutex> hold(g_mutex);
        storage = TakeCached(bytes);
    }
    if (!storage.data) storage = TakeStorage(bytes, zeroed);
    void *data = storage.data;
    if (!data) return nullptr;
    std::lock_guard<std::mutex> hold(g_mutex);
    uint32_t index;
    if (!g_free_slots.empty()) {
        index = g_free_slots.back();
        g_free_slots.pop_back();
    } else {
        if (g_slots_made >= kChunkSlots * kMaxChunks) {
            GiveBack(data, storage.mapped);
            return nullptr;
        }
        index = static_cast<uint32_t>(g_slots_made);
        const size_t chunk = index >> kChunkBits;
        if (!g_chunks[chunk].load(std::memory_order_relaxed)) {
            Chunk *c = new (std::nothrow) Chunk;
            if (!c) {
                GiveBack(data, storage.mapped);
                return nullptr;
            }
            g_chunks[chunk].store(c, std::memory_order_release);
        }
        ++g_slots_made;
    }
    Slot &slot = g_chunks[index >> kChunkBits].load(std::memory_order_relaxed)->slots[index & (kChunkSlots - 1)];
    const uint64_t generation = ((slot.state.load(std::memory_order_relaxed) >> 1) + 1) & 0xFFFFFFFFull;
    slot.data.store(data, std::memory_order_relaxed);
    slot.size.store(bytes, std::memory_order_relaxed);
    slot.locks.store(0, std::memory_order_relaxed);
    slot.mapped = storage.mapped;
    slot.state.store((generation << 1) | 1, std::memory_order_release);
    return reinterpret_cast<HGLOBAL>(static_cast<uintptr_t>(MakeHandle(index, generation)));
}

LPVOID GlobalLock(HGLOBAL mem) {
    Slot *slot = Find(mem);
    if (!slot) return nullptr;
    slot->locks.fetch_add(1, std::memory_order_relaxed);
    return slot->data.load(std::memory_order_relaxed);
}

BOOL GlobalUnlock(HGLOBAL mem) {
    Slot *slot = Find(mem);
    if (!slot) return 0;
    int count = slot->locks.load(std::memory_order_relaxed);
    while (count > 0 && !slot->locks.compare_exchange_weak(count, count - 1)) {
    }
    return count > 1;
}

SIZE_T GlobalSize(HGLOBAL mem) {
    Slot *slot = Find(mem);
    return slot ? slot->size.load(std::memory_order_relaxed) : 0;
}

HGLOBAL GlobalFree(HGLOBAL mem) {
    if (!mem) return nullptr;
    void *data = nullptr;
    size_t mapped = 0;
    Displaced displaced;
    {
        std::lock_guard<std::mutex> hold(g_mutex);
        Slot *slot = Find(mem);
        if (!slot) return mem;
        const auto value = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(mem));
        const uint32_t index = static_cast<uint32_t>((value & kIndexMask) - 1);
        data = slot->data.exchange(nullptr, std::memory_order_relaxed);
        mapped = slot->mapped;
        // Clearing bit 0 retires the generation: the handle names nothing now.
        slot->state.store(slot->state.load(std::memory_order_relaxed) & ~uint64_t{1},
                          std::memory_order_release);
        g_free_slots.push_back(index);
        displaced = KeepCached(Storage{data, mapped});
    }
    for (size_t i = 0; i < displaced.count; ++i)
        if (displaced.storage[i].data) GiveBack(displaced.storage[i].data, displaced.storage[i].mapped);
    return nullptr;
}

}  // extern "C"
