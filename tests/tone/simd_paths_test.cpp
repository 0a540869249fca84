// The vector paths of the tone operations against plain rules kept here, at
// every level.
#include "store/simd.h"
#include "support/test_support.h"
#include "tone/ycbcr.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

using pxtest::Dib;

namespace {

const px::Simd kLevels[] = {px::Simd::kPlain, px::Simd::kSse2, px::Simd::kAvx2};

struct ForcedLevel {
    explicit ForcedLevel(px::Simd level) { px::testing::ForceSimd(level); }
    ~ForcedLevel() { px::testing::UnforceSimd(); }
};

uint32_t Luma(uint32_t p) {
    const double y = (p & 0xFF) * static_cast<double>(0.114f) + ((p >> 8) & 0xFF) * static_cast<double>(0.587f) +
                     ((p >> 16) & 0xFF) * static_cast<double>(0.299f);
    return static_cast<uint32_t>(y);
}

uint32_t LumaIndex(uint32_t p) { return (306 * ((p >> 16) & 0xFF) + 601 * ((p >> 8) & 0xFF) + 117 * (p & 0xFF)) >> 10; }

// Random pictures of awkward sizes: one pixel, sizes that are not multiples
// of any vector width, and wider ones.
std::vector<Dib> Pictures(uint32_t seed) {
    std::vector<Dib> out;
    out.push_back(pxtest::Noise(1, 1, seed));
    std::mt19937 rng(seed);
    for (int i = 0; i < 12; ++i)
        out.push_back(pxtest::Noise(1 + static_cast<int32_t>(rng() % 67), 1 + static_cast<int32_t>(rng() % 9), rng()));
    out.push_back(pxtest::Noise(301, 29, seed + 1));
    return out;
}

}  // namespace

TEST(ToneVector, LumaOfEveryColourAtEveryLevel) {
    std::vector<uint32_t> in(size_t{1} << 24), grey(in.size());
    std::vector<uint8_t> luma(in.size());
    std::mt19937 rng(3);
    for (uint32_t p = 0; p < in.size(); ++p) in[p] = p | (rng() << 24);  // the fourth byte must not count
    for (px::Simd level : kLevels) {
        ForcedLevel forced(level);
        px::GreyPixels(in.data(), grey.data(), in.size());
        px::LumaBytes(in.data(), luma.data(), in.size());
        for (uint32_t p = 0; p < in.size(); ++p) {
            const uint32_t y = Luma(p);
            if (grey[p] != y * 0x010101u || luma[p] != y) FAIL() << static_cast<int>(level) << " " << std::hex << p;
        }
    }
}

TEST(ToneVector, ConvertToGrayAtEveryLevel) {
    for (px::Simd level : kLevels) {
        ForcedLevel forced(level);
        for (const Dib &in : Pictures(11)) {
            Dib out(ConvertToGray(in));
            ASSERT_TRUE(out);
            std::vector<uint32_t> want = in.pixels();
            for (uint32_t &p : want) p = Luma(p) * 0x010101u;
            ASSERT_EQ(out.pixels(), want) << static_cast<int>(level) << " " << in.width() << "x" << in.height();
        }
    }
}

TEST(ToneVector, HistogramEqualizeAtEveryLevel) {
    // The rule from the conversions one pixel at a time.
    for (px::Simd level : kLevels) {
        ForcedLevel forced(level);
        for (const Dib &in : Pictures(12)) {
            const std::vector<uint32_t> px = in.pixels();
            int64_t k[256] = {};
            for (uint32_t p : px) ++k[LumaIndex(p)];
            for (int i = 1; i < 256; ++i) k[i] += k[i - 1];
            Dib out(HistogramEqualize(in));
            if (k[0] == k[255]) {
                EXPECT_FALSE(out);
                continue;
            }
            ASSERT_TRUE(out);
            std::vector<uint32_t> want;
            for (uint32_t p : px) {
                const uint32_t ycc = RGBtoYCbCr(p);
                const double v = static_cast<double>(k[ycc >> 16] - k[0]) * 255.0 / static_cast<double>(k[255] - k[0]);
                const uint32_t y = static_cast<uint32_t>(std::min(255.0, std::max(0.0, v)));
                want.push_back(YCbCrtoRGB((y << 16) | (ycc & 0xFFFF)));
            }
            ASSERT_EQ(out.pixels(), want) << static_cast<int>(level) << " " << in.width() << "x" << in.height();
        }
    }
}

TEST(ToneVector, LumaOperationsGiveTheSameBytesAtEveryLevel) {
    // Their rules are checked at the best level by the histogram tests; here
    // every level must give the plain loops' bytes.
    for (const Dib &in : Pictures(13)) {
        std::vector<std::vector<uint8_t>> plain;
        for (px::Simd level : kLevels) {
            ForcedLevel forced(level);
            std::vector<std::vector<uint8_t>> got;
            for (int op = 0; op < 3; ++op) {
                Dib out(op == 0 ? HistogramNormalize(in) : op == 1 ? HistogramStretch(in, 0) : HistogramEqualize(in));
                got.push_back(out ? out.bytes() : std::vector<uint8_t>());
            }
            if (level == px::Simd::kPlain)
                plain = got;
            else
                ASSERT_EQ(got, plain) << static_cast<int>(level) << " " << in.width() << "x" << in.height();
        }
    }
}

TEST(ToneVector, ChannelStretchOfEveryRangeAtEveryLevel) {
    // Every range lo..hi, each value in it once, in all three channels (mode
    // 1) or in one channel with the others fixed (mode 2).
    for (px::Simd level : kLevels) {
        ForcedLevel forced(level);
        for (uint32_t lo = 0; lo < 256; ++lo)
            for (uint32_t hi = lo; hi < 256; hi += (hi - lo < 9 || hi > 246) ? 1 : 7) {
                const int32_t w = static_cast<int32_t>(hi - lo + 1);
                Dib all = pxtest::MakeImage(w, 1, [&](int32_t x, int32_t) {
                    return pxtest::Grey(lo + static_cast<uint32_t>(x)) | 0x7F000000u;
                });
                Dib one = pxtest::MakeImage(w, 1, [&](int32_t x, int32_t) {
                    return pxtest::Rgb(200, lo + static_cast<uint32_t>(x), 3) | 0x7F000000u;
                });
                Dib common(HistogramStretch(all, 1)), each(HistogramStretch(one, 2));
                ASSERT_TRUE(common);
                ASSERT_TRUE(each);
                for (int32_t x = 0; x < w; ++x) {
                    const uint32_t v = lo + static_cast<uint32_t>(x);
                    const uint32_t s = lo == hi ? v : (v - lo) * 255 / (hi - lo);
                    ASSERT_EQ(common.at(x, 0), pxtest::Grey(s)) << static_cast<int>(level) << " " << lo << ".." << hi;
                    ASSERT_EQ(each.at(x, 0), pxtest::Rgb(200, s, 3)) << static_cast<int>(level) << " " << lo << ".." << hi;
                }
            }
    }
}

TEST(ToneVector, ChannelStretchOfRandomPicturesAtEveryLevel) {
    for (px::Simd level : kLevels) {
        ForcedLevel forced(level);
        for (const Dib &in : Pictures(14))
            for (int32_t mode : {1, 2}) {
                const std::vector<uint32_t> px = in.pixels();
                uint32_t lo[3] = {255, 255, 255}, hi[3] = {0, 0, 0};
                for (uint32_t p : px)
                    for (int c = 0; c < 3; ++c) {
                        lo[c] = std::min(lo[c], (p >> (8 * c)) & 0xFF);
                        hi[c] = std::max(hi[c], (p >> (8 * c)) & 0xFF);
                    }
                if (mode == 1) {
                    const uint32_t l = *std::min_element(lo, lo + 3), h = *std::max_element(hi, hi + 3);
                    std::fill(lo, lo + 3, l);
                    std::fill(hi, hi + 3, h);
                }
                std::vector<uint32_t> want;
                for (uint32_t p : px) {
                    uint32_t q = 0;
                    for (int c = 0; c < 3; ++c) {
                        const uint32_t v = (p >> (8 * c)) & 0xFF;
                        q |= (lo[c] == hi[c] ? v : (v - lo[c]) * 255 / (hi[c] - lo[c])) << (8 * c);
                    }
                    want.push_back(q);
                }
                Dib out(HistogramStretch(in, mode));
                ASSERT_TRUE(out);
                ASSERT_EQ(out.pixels(), want) << static_cast<int>(level) << " mode " << mode << " " << in.width() << "x"
                                              << in.height();
            }
    }
}
