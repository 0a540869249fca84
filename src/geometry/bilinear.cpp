// BilinearInterpolation and its two workers.
//
// Every result byte is the four-neighbour sum of horizontal weight x
// vertical weight x byte, divided by 65536 and truncated. Both passes keep
// their sums exact (at most 255 x 256 after one pass), so the pass order
// never changes a byte; only the end from which rows are numbered does, at
// weights that fall exactly between two 1/256 steps.
#include "geometry/bilinear.h"

#include "core/dib.h"
#include "core/parallel.h"
#include "core/simd.h"

#include <cstring>
#include <utility>


namespace px {

void BuildColumnTable(int32_t w1, int32_t w2, int32_t *idx, uint16_t *weight) {
    const double sx = static_cast<double>(w1) / w2;
    double x = sx * 0.5 - 0.5;
    for (int32_t i = 0; i < w2; ++i) {
        const double xc = x < 0 ? 0.0 : x;
        x += sx;
        // xc stays within a hair of w1 (below 2^29), so the conversions are
        // in range; (k + 1) - xc lies in (0, 1], so the weight in 0..256.
        const int32_t k = static_cast<int32_t>(xc);
        idx[i] = k;
        weight[i] = static_cast<uint16_t>(static_cast<int32_t>(((k + 1.0) - xc) * 256.0 + 0.5));
    }
}

RowWeights::RowWeights(int32_t h1, int32_t h2)
    : y_(static_cast<double>(h1) / h2 * 0.5 - 0.5), step_(static_cast<double>(h1) / h2), h1_(h1) {}

void RowWeights::Next(int32_t *r0, int32_t *r1, uint32_t *wy) {
    const double yc = y_ < 0 ? 0.0 : y_;
    y_ += step_;
    // Truncating then lowering to h1 - 1 is the same as lowering first; this
    // order never converts a value past the last row.
    const int32_t a = yc < h1_ ? static_cast<int32_t>(yc) : h1_ - 1;
    const int32_t b = a + 1 < h1_ ? a + 1 : h1_ - 1;
    *r0 = a;
    *r1 = b;
    // With r0 below the last row, yc lies in [r0, r0 + 1): the weight is in
    // 0..256.
    *wy = a == b ? 256u : static_cast<uint32_t>(static_cast<int32_t>(((a + 1.0) - yc) * 256.0 + 0.5));
}

}  // namespace px

namespace {

// The left and right input columns of a table entry: the last column pairs
// with itself.
inline void Neighbours(int32_t idx, int32_t w1, int32_t *left, int32_t *right) {
    const int32_t l = idx < w1 ? idx : w1 - 1;
    *left = l;
    *right = l + 1 < w1 ? l + 1 : l;
}

// The four bytes of a pixel spread into 16-bit lanes: one 64-bit
// multiply-add then weighs all four, and no lane can carry into the next
// (a weighted sum is at most 65280).
inline uint64_t Spread16(const uint8_t *p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return (v & 0xFFu) | (uint64_t{v & 0xFF00u} << 8) | (uint64_t{v & 0xFF0000u} << 16) |
           (uint64_t{v & 0xFF000000u} << 24);
}

// Validates the input, makes the result and copies the pixels when the size
// is unchanged. False when there is nothing to do (result in *done).
bool OpenFrame(DIBHandle image, int32_t width, int32_t height, px::Image *in, px::Result *out,
               DIBHandle *done) {
    *done = nullptr;
    if (width <= 0 || height <= 0 || !px::OpenImage(image, in)) return false;
    // Both workers write every result pixel, so the black fill the result
    // would start from is never seen.
    if (!px::NewImageToOverwrite(width, height, out)) return false;
    if (width == in->width && height == in->height) {
        std::memcpy(out->bits, in->bits, in->pixels() * 4);
        *done = out->release();
        return false;
    }
    return true;
}

constexpr auto kKernels = PIXVANE_KERNEL_TABLES(px::BilinearKernels, kBilinear);

// Blends two rows of weighted sums into result bytes.
void BlendRows(const uint16_t *a, const uint16_t *b, uint32_t wy, uint8_t *dst, size_t n,
               const px::BilinearKernels *vector) {
    if (wy == 256) {
        for (size_t k = 0; k < n; ++k) dst[k] = static_cast<uint8_t>(a[k] >> 8);
        return;
    }
    const uint32_t wb = 256 - wy;
    size_t k = 0;
    if (vector) k = vector->blend_rows(a, b, wy, dst, n);
    for (; k < n; ++k) dst[k] = static_cast<uint8_t>((a[k] * wy + b[k] * wb) >> 16);
}

// One result pixel from the 16-bit sums of its left and right input
// columns: bytes 0 and 2 on the 32-bit lanes of one word, 1 and 3 on
// another; each sum is below 2^24, so no lane carries.
inline uint32_t PixelFromPair(uint64_t pl, uint64_t pr, uint32_t weight) {
    constexpr uint64_t kLanes = 0x0000FFFF0000FFFFull;
    const uint64_t wl = weight, wr = 256 - wl;
    const uint64_t even = (pl & kLanes) * wl + (pr & kLanes) * wr;
    const uint64_t odd = ((pl >> 16) & kLanes) * wl + ((pr >> 16) & kLanes) * wr;
    return static_cast<uint32_t>(((even >> 16) & 0xFFu) | ((odd >> 8) & 0xFF00u) | ((even >> 32) & 0xFF0000u) |
                                 ((odd >> 24) & 0xFF000000u));
}

// The same from a row of 16-bit sums.
inline uint32_t PixelFromSums(const uint16_t *v, int32_t left, int32_t right, uint32_t weight) {
    uint64_t pl, pr;
    std::memcpy(&pl, v + static_cast<size_t>(left) * 4, 8);
    std::memcpy(&pr, v + static_cast<size_t>(right) * 4, 8);
    return PixelFromPair(pl, pr, weight);
}

// Both passes at once for one result row of a shrink across: only the
// columns the table names are read, and no row of sums is stored. Vertical
// sums first, then horizontal; the sums are exact either way, so the bytes
// are those of either worker given its rows. n0 and n1 are the rows of the
// next call, read ahead; `halving` says the table is that of Halves.
void BlendScaleRow(const uint8_t *s0, const uint8_t *s1, const uint8_t *n0, const uint8_t *n1, uint32_t wy,
                   int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t w2, bool halving, uint32_t *dst,
                   const px::BilinearKernels &vector) {
    int32_t i;
    if (halving && wy == 128)
        // Every weight 128: the sum is 128 x 128 x (four bytes), so the
        // result is their sum / 4, truncated as the full sum >> 16 is.
        i = vector.halve_rows(s0, s1, n0, n1, w2, dst);
    else
        i = vector.blend_scale(s0, s1, n0, n1, wy, w1, idx, weight, w2, dst);
    const uint64_t wb = 256 - wy;
    for (; i < w2; ++i) {
        int32_t left, right;
        Neighbours(idx[i], w1, &left, &right);
        const size_t l = static_cast<size_t>(left) * 4, r = static_cast<size_t>(right) * 4;
        dst[i] = PixelFromPair(Spread16(s0 + l) * wy + Spread16(s1 + l) * wb,
                               Spread16(s0 + r) * wy + Spread16(s1 + r) * wb, weight[i]);
    }
}

// True when result column i reads input columns 2i and 2i + 1 at weight 128
// throughout, as halving the width gives.
bool Halves(int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t w2) {
    if (int64_t{w2} * 2 > w1) return false;
    for (int32_t i = 0; i < w2; ++i)
        if (idx[i] != 2 * i || weight[i] != 128) return false;
    return true;
}

// The input rows and weight of every result row. The weights step by a
// running sum, so they are formed here, in order, once; threads then take
// any rows they like.
struct RowStep {
    int32_t r0, r1;
    uint32_t wy;
};

void BuildRowTable(int32_t h1, int32_t h2, RowStep *steps) {
    px::RowWeights rows(h1, h2);
    for (int32_t r = 0; r < h2; ++r) rows.Next(&steps[r].r0, &steps[r].r1, &steps[r].wy);
}

// Result rows worth a share: `bytes` of work each.
int32_t RowGrain(size_t bytes) { return px::GrainFor(bytes, 8); }

// BlendScaleRow over every result row; `input` and `output` give the stored
// rows for row numbers in the worker's numbering.
template <typename Input, typename Output>
void BlendScaleImage(const RowStep *steps, int32_t h2, int32_t w1, const int32_t *idx, const uint16_t *weight,
                     int32_t w2, Input input, Output output, const px::BilinearKernels &vector) {
    const bool halving = Halves(w1, idx, weight, w2);
    // A result row reads (nearly every cache line of) two input rows.
    const size_t row_bytes = (2 * static_cast<size_t>(w1) + static_cast<size_t>(w2)) * 4;
    px::ParallelFor(h2, RowGrain(row_bytes), [&](int32_t begin, int32_t end) {
        for (int32_t r = begin; r < end; ++r) {
            const RowStep &now = steps[r], &next = steps[r + 1 < h2 ? r + 1 : r];
            BlendScaleRow(input(now.r0), input(now.r1), input(next.r0), input(next.r1), now.wy, w1, idx, weight, w2,
                          halving, output(r), vector);
        }
    });
}

// The horizontal pass of the vertical-first worker: w2 result pixels from a
// row of 4 x w1 sums.
void ScaleSumsHorizontal(const uint16_t *v, int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t w2,
                         uint32_t *dst, const px::BilinearKernels *vector) {
    int32_t i = 0;
    if (vector) i = vector->scale_sums(v, w1, idx, weight, w2, dst);
    for (; i < w2; ++i) {
        int32_t left, right;
        Neighbours(idx[i], w1, &left, &right);
        dst[i] = PixelFromSums(v, left, right, weight[i]);
    }
}

// The vertical pass of the vertical-first worker.
void MixRows(const uint8_t *s0, const uint8_t *s1, uint32_t wy, uint16_t *v, size_t n,
             const px::BilinearKernels *vector) {
    size_t k = 0;
    if (vector) k = vector->mix_rows(s0, s1, wy, v, n);
    const uint32_t w1 = 256 - wy;
    for (; k < n; ++k) v[k] = static_cast<uint16_t>(s0[k] * wy + s1[k] * w1);
}

// ScaleRowHorizontal with the kernels the worker chose for the whole image.
void ScaleRow(RowScaleInfo *info, const px::BilinearKernels *vector) {
    // Fields are read once: the sums written could otherwise alias them.
    const uint8_t *row =
        info->bits + static_cast<size_t>(info->in_height - 1 - info->row) * info->row_bytes;
    const size_t bpp = static_cast<size_t>(info->bytes_per_pixel);
    const int32_t columns = info->out_columns, w1 = info->in_width;
    const int32_t *idx = info->column_index;
    const uint16_t *weight = info->column_weight;
    uint16_t *cursor = info->cursor;
    int32_t i = 0;
    if (bpp == 4 && vector) {
        i = vector->scale_bytes(row, w1, idx, weight, columns, cursor);
        cursor += static_cast<size_t>(i) * 4;
    }
    for (; i < columns; ++i) {
        int32_t l, r;
        Neighbours(idx[i], w1, &l, &r);
        const uint64_t w = weight[i];
        const uint64_t sums = Spread16(row + static_cast<size_t>(l) * bpp) * w +
                              Spread16(row + static_cast<size_t>(r) * bpp) * (256 - w);
        std::memcpy(cursor, &sums, 8);  // lane q is sum q (little-endian, as the block is)
        cursor += 4;
    }
    info->cursor = cursor;
}

}  // namespace

void ScaleRowHorizontal(RowScaleInfo *info) { ScaleRow(info, kKernels.Get()); }

DIBHandle BilinearHorizontalFirst(DIBHandle image, int32_t width, int32_t height) {
    px::Image in;
    px::Result out;
    DIBHandle done;
    if (!OpenFrame(image, width, height, &in, &out, &done)) return done;
    const size_t sums = static_cast<size_t>(width) * 4;  // below 2^31: no overflow
    px::Scratch<int32_t> idx(static_cast<size_t>(width));
    px::Scratch<uint16_t> weight(static_cast<size_t>(width));
    px::Scratch<RowStep> steps(static_cast<size_t>(height));
    if (!idx || !weight || !steps) return nullptr;
    px::BuildColumnTable(in.width, width, idx.get(), weight.get());
    BuildRowTable(in.height, height, steps.get());
    const px::BilinearKernels *vector = kKernels.Get();
    if (vector && width <= in.width && height <= in.height) {
        // Shrinking both ways seldom scales a row twice, so nothing is kept.
        BlendScaleImage(steps.get(), height, in.width, idx.get(), weight.get(), width,
                        [&](int32_t y) { return in.row(in.height - 1 - y); },
                        [&](int32_t y) { return out.row32(height - 1 - y); }, *vector);
        return out.release();
    }
    const bool ok = px::ParallelFor(height, RowGrain(sums * 2), [&](int32_t begin, int32_t end) {
        px::Scratch<uint16_t> buf_a(sums), buf_b(sums);
        if (!buf_a || !buf_b) return false;
        RowScaleInfo info{4, width, in.width, in.height, idx.get(), weight.get(), in.bits,
                          in.stride(), 0, nullptr};
        auto scale = [&info, vector](int32_t row, uint16_t *into) {
            info.row = row;
            info.cursor = into;
            ScaleRow(&info, vector);
        };
        // A and B hold the last two scaled rows (tags: rows from the last
        // stored one); enlarging reuses them, so each input row is scaled
        // once in a share.
        uint16_t *a = buf_a.get(), *b = buf_b.get();
        int32_t tag_a = -1, tag_b = -1;
        for (int32_t r = begin; r < end; ++r) {
            const int32_t r0 = steps[r].r0, r1 = steps[r].r1;
            if (tag_a != r0) {
                if (tag_b == r0) {
                    std::swap(a, b);
                    std::swap(tag_a, tag_b);
                } else {
                    scale(r0, a);
                    tag_a = r0;
                }
            }
            if (r1 != r0 && tag_b != r1) {
                scale(r1, b);
                tag_b = r1;
            }
            BlendRows(a, b, steps[r].wy, out.row(height - 1 - r), sums, vector);
        }
        return true;
    });
    return ok ? out.release() : nullptr;
}

DIBHandle BilinearVerticalFirst(DIBHandle image, int32_t width, int32_t height) {
    px::Image in;
    px::Result out;
    DIBHandle done;
    if (!OpenFrame(image, width, height, &in, &out, &done)) return done;
    const size_t row_sums = in.stride();  // 4 x W1, below 2^31
    px::Scratch<int32_t> idx(static_cast<size_t>(width));
    px::Scratch<uint16_t> weight(static_cast<size_t>(width));
    px::Scratch<RowStep> steps(static_cast<size_t>(height));
    if (!idx || !weight || !steps) return nullptr;
    px::BuildColumnTable(in.width, width, idx.get(), weight.get());
    BuildRowTable(in.height, height, steps.get());
    const px::BilinearKernels *vector = kKernels.Get();
    if (vector && width <= in.width) {
        // Shrinking across: blending whole input rows would do work for
        // columns no result pixel reads.
        BlendScaleImage(steps.get(), height, in.width, idx.get(), weight.get(), width,
                        [&](int32_t y) { return in.row(y); }, [&](int32_t y) { return out.row32(y); }, *vector);
        return out.release();
    }
    const bool ok = px::ParallelFor(height, RowGrain(row_sums * 2), [&](int32_t begin, int32_t end) {
        px::Scratch<uint16_t> v_buf(row_sums);
        if (!v_buf) return false;
        uint16_t *v = v_buf.get();
        for (int32_t r = begin; r < end; ++r) {
            MixRows(in.row(steps[r].r0), in.row(steps[r].r1), steps[r].wy, v, row_sums, vector);
            ScaleSumsHorizontal(v, in.width, idx.get(), weight.get(), width, out.row32(r), vector);
        }
        return true;
    });
    return ok ? out.release() : nullptr;
}

extern "C" DIBHandle PIXVANE_API BilinearInterpolation(DIBHandle image, int32_t width, int32_t height) {
    px::Image in;
    if (width <= 0 || height <= 0 || !px::OpenImage(image, &in)) return nullptr;
    // The worker is chosen on the sizes modulo 65,536, as it always was; the
    // choice only moves half-step roundings, and both workers read the full
    // sizes, so a wide or tall image is still scaled whole and in bounds.
    if (static_cast<double>(in.width16()) / width > static_cast<double>(in.height16()) / height)
        return BilinearHorizontalFirst(image, width, height);
    return BilinearVerticalFirst(image, width, height);
}
