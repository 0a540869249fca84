/*
 * Builds test images and raw blocks, reads them back, and provides the failure sweep and scratch
 * directories for the tests. Pixel access goes through bits(), which finds the pixels behind the
 * header; rows are width() words apart with no padding. MakeImage underlies Uniform and Noise and
 * returns an owning Dib, while RawBlock returns a bare handle that the caller must free. The sweep
 * compares live counters before and after each run, so an operation that keeps memory between
 * calls would fail it.
 */
#include "support/test_support.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

namespace pxtest {

namespace {
// Header field at `offset` of any block, 0 for no block; blocks never move,
// so the address outlives the unlock.
int32_t HeaderField(HGLOBAL block, size_t offset) {
    auto *p = static_cast<const uint8_t *>(GlobalLock(block));
    if (!p) return 0;
    int32_t v;
    std::memcpy(&v, p + offset, 4);
    GlobalUnlock(block);
    return v;
}
}  // namespace

int32_t Dib::width() const { return HeaderField(h_, 4); }
int32_t Dib::height() const { return HeaderField(h_, 8); }

uint8_t *Dib::bits() const {
    auto *p = static_cast<uint8_t *>(GlobalLock(h_));
    if (!p) return nullptr;
    GlobalUnlock(h_);
    return p + kHeaderBytes;
}

uint32_t Dib::at(int32_t x, int32_t y) const {
    uint32_t v;
    // No bounds check: x and y must lie inside the image. The cast comes before the multiplication
    // so that large images do not overflow 32 bits.
    std::memcpy(&v, bits() + (static_cast<size_t>(y) * width() + x) * 4, 4);
    return v;
}

void Dib::set(int32_t x, int32_t y, uint32_t word) const {
    std::memcpy(bits() + (static_cast<size_t>(y) * width() + x) * 4, &word, 4);
}

std::vector<uint8_t> Dib::bytes() const { return BlockBytes(h_); }

std::vector<uint8_t> BlockBytes(HGLOBAL block) {
    // The size covers the whole block, so header, pixels and whatever follows the pixels are all
    // returned.
    const size_t n = GlobalSize(block);
    auto *p = static_cast<const uint8_t *>(GlobalLock(block));
    if (!p) return {};
    std::vector<uint8_t> out(p, p + n);
    GlobalUnlock(block);
    return out;
}

std::vector<uint32_t> Dib::pixels() const {
    const size_t n = static_cast<size_t>(width()) * height();
    std::vector<uint32_t> out(n);
    std::memcpy(out.data(), bits(), n * 4);
    return out;
}

Dib MakeImage(int32_t w, int32_t h, const std::function<uint32_t(int32_t, int32_t)> &fn) {
    Dib d(AllocDIBHandle(w, h));
    if (!d) return d;  // a test that made allocation fail
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) d.set(x, y, fn(x, y));
    return d;
}

Dib Uniform(int32_t w, int32_t h, uint32_t word) {
    return MakeImage(w, h, [=](int32_t, int32_t) { return word; });
}

Dib Noise(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 rng(seed);
    // MakeImage calls this row by row from (0, 0), so a given seed and size give the same image
    // each time.
    return MakeImage(w, h, [&](int32_t, int32_t) { return static_cast<uint32_t>(rng()); });
}

HGLOBAL RawBlock(const std::vector<uint8_t> &bytes) {
    HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes.size());
    auto *p = static_cast<uint8_t *>(GlobalLock(h));
    if (!bytes.empty()) std::memcpy(p, bytes.data(), bytes.size());
    GlobalUnlock(h);
    return h;
}

void ExpectEveryAllocationFailureIsClean(const std::function<void *()> &op) {
    const long blocks = px::testing::LiveBlocks();
    const long scratch = px::testing::LiveScratch();
    px::testing::ResetAllocationCount();
    void *made = op();
    const int count = px::testing::AllocationCount();
    ASSERT_NE(made, nullptr) << "the operation must succeed when nothing fails";
    FreeDIBHandle(made);
    ASSERT_EQ(px::testing::LiveBlocks(), blocks);
    // Failures are numbered from 1, because 0 is the value that switches them off below.
    for (int n = 1; n <= count; ++n) {
        px::testing::FailAllocation(n);
        void *r = op();
        // Disarmed before the checks, so the failure cannot leak into later allocations.
        px::testing::FailAllocation(0);
        EXPECT_EQ(r, nullptr) << "allocation " << n << " of " << count << " failed";
        // An unexpected result is still freed, or its block would also upset the count checks of
        // later rounds.
        if (r) FreeDIBHandle(r);
        EXPECT_EQ(px::testing::LiveBlocks(), blocks) << "after failing allocation " << n;
        EXPECT_EQ(px::testing::LiveScratch(), scratch) << "after failing allocation " << n;
    }
}

TempDir::TempDir() {
    static int counter = 0;
    auto base = std::filesystem::temp_directory_path();
    std::random_device rd;
    for (;;) {
        auto candidate = base / ("pixvane-test-" + std::to_string(rd()) + "-" + std::to_string(++counter));
        // False means the name already exists; the loop then tries another, so a directory is
        // never shared.
        if (std::filesystem::create_directory(candidate)) {
            dir_ = candidate.string();
            break;
        }
    }
}

TempDir::~TempDir() {
    // With an error code a failed removal is ignored; an exception leaving a destructor would end
    // the program.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

std::string TempDir::path(const std::string &name) const {
    return (std::filesystem::path(dir_) / name).string();
}

std::vector<std::string> FilesIn(const TempDir &dir) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir.root()))
        names.push_back(entry.path().filename().string());
    // directory_iterator gives no fixed order, so sorting makes the list comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> ReadFile(const std::string &path) {
    // A file that cannot be opened reads as an empty vector.
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace pxtest
