// Shared test helpers: owned images, block bytes, pixel access straight
// through the platform's global memory (no library code in between), and the
// allocation-failure sweep.
#pragma once

#include "pixvane.h"
#include "core/dib.h"
#include "core/file.h"
#include "core/parallel.h"
#include "core/simd.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace pxtest {

// Owns a DIB handle and frees it with FreeDIBHandle.
class Dib {
public:
    Dib() = default;
    explicit Dib(DIBHandle h) : h_(h) {}
    ~Dib() { reset(); }
    Dib(Dib &&o) noexcept : h_(o.release()) {}
    Dib &operator=(Dib &&o) noexcept {
        if (this != &o) {
            reset();
            h_ = o.release();
        }
        return *this;
    }
    Dib(const Dib &) = delete;
    Dib &operator=(const Dib &) = delete;

    DIBHandle get() const { return h_; }
    operator DIBHandle() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    DIBHandle release() {
        DIBHandle h = h_;
        h_ = nullptr;
        return h;
    }
    void reset(DIBHandle h = nullptr) {
        if (h_) FreeDIBHandle(h_);
        h_ = h;
    }

    int32_t width() const;
    int32_t height() const;
    // Pixel word with its fourth byte, read straight from the block.
    uint32_t at(int32_t x, int32_t y) const;
    void set(int32_t x, int32_t y, uint32_t word) const;
    uint8_t *bits() const;
    // Every byte of the block, as GlobalSize reports it.
    std::vector<uint8_t> bytes() const;
    // The w x h pixel words in storage order.
    std::vector<uint32_t> pixels() const;

private:
    DIBHandle h_ = nullptr;
};

// A w x h image whose pixel (x, y) is fn(x, y) (a pixel word).
Dib MakeImage(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)> &fn);
// A w x h image of one pixel word.
Dib Uniform(int32_t w, int32_t h, uint32_t word);
// A w x h image of reproducible noise in all four bytes.
Dib Noise(int32_t w, int32_t h, uint32_t seed);
// A grey pixel word (fourth byte 0).
inline uint32_t Grey(uint32_t g) { return g | (g << 8) | (g << 16); }
inline uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return b | (g << 8) | (r << 16); }

// Every byte of any global block, as GlobalSize reports it.
std::vector<uint8_t> BlockBytes(HGLOBAL block);

// FNV-1a, 64 bits, fed a pixel word or a byte per step: small and fully
// defined, so a digest taken on one build pins the bytes of every other.
class Digest {
public:
    Digest &Word(uint32_t word) {
        value_ = (value_ ^ word) * 1099511628211ull;
        return *this;
    }
    Digest &Words(const std::vector<uint32_t> &words) {
        for (uint32_t w : words) Word(w);
        return *this;
    }
    Digest &Bytes(const std::vector<uint8_t> &bytes) {
        for (uint8_t b : bytes) Word(b);
        return *this;
    }
    uint64_t value() const { return value_; }

private:
    uint64_t value_ = 1469598103934665603ull;
};

// Every level of vector code this build has, the plain loops first; then
// the same without them.
inline constexpr const auto &kSimdLevels = px::kEverySimd;
inline constexpr std::span<const px::Simd> kVectorLevels{kSimdLevels + 1, std::size(kSimdLevels) - 1};

// Forces one level for the life of the object (never above the processor's).
struct ForcedSimd {
    explicit ForcedSimd(px::Simd level) { px::testing::ForceSimd(level); }
    ~ForcedSimd() { px::testing::UnforceSimd(); }
    ForcedSimd(const ForcedSimd &) = delete;
    ForcedSimd &operator=(const ForcedSimd &) = delete;
};

// A thread count and a way of splitting every loop (px::testing::ForceSplit;
// 0: the operations' own) for the life of the object.
struct ThreadSetting {
    ThreadSetting(int32_t threads, int32_t split) : previous(px::SetThreadCount(threads)) {
        px::testing::ForceSplit(split);
    }
    ~ThreadSetting() {
        px::testing::ForceSplit(0);
        px::SetThreadCount(previous);
    }
    ThreadSetting(const ThreadSetting &) = delete;
    ThreadSetting &operator=(const ThreadSetting &) = delete;
    int32_t previous;
};

// A raw global block (not through the library) holding `bytes`.
HGLOBAL RawBlock(const std::vector<uint8_t> &bytes);

// Runs `op` once to count its allocations, then again with each of them
// failing in turn: every such run must give a null/0 result and leave no
// block or scratch array behind. `op` returns what it made (freed here).
void ExpectEveryAllocationFailureIsClean(const std::function<void *()> &op);

// A fresh directory for files a test writes, removed with the object.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string path(const std::string &name) const;
    const std::string &root() const { return dir_; }

private:
    std::string dir_;
};

std::vector<uint8_t> ReadFile(const std::string &path);
// The names of the entries of `dir`, sorted.
std::vector<std::string> FilesIn(const TempDir &dir);

}  // namespace pxtest
