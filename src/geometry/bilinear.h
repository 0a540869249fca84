// Bilinear scaling with 8-bit fixed-point weights: the shared column table
// and row weights, the row scaler, and the two workers that the export
// chooses between.
#pragma once

#include "core/simd.h"
#include "pixvane.h"

#include <cstddef>
#include <cstdint>

// What ScaleRowHorizontal needs to scale one input row to the result width.
struct RowScaleInfo {
    int32_t bytes_per_pixel;       // always 4
    int32_t out_columns;           // W2
    int32_t in_width;              // W1
    int32_t in_height;             // H1
    const int32_t *column_index;   // left input column of each result column
    const uint16_t *column_weight; // its weight, 0 to 256
    const uint8_t *bits;           // the input's first stored row
    size_t row_bytes;              // 4 x W1
    int32_t row;                   // numbered from the last stored row
    uint16_t *cursor;              // next weighted sum; advanced past each
};

// Writes the 4 x W2 weighted sums of input row info->row at info->cursor.
void ScaleRowHorizontal(RowScaleInfo *info);

// The workers: same arithmetic, different pass order and row numbering.
// Either gives a new width x height image, or 0.
DIBHandle BilinearHorizontalFirst(DIBHandle image, int32_t width, int32_t height);
DIBHandle BilinearVerticalFirst(DIBHandle image, int32_t width, int32_t height);

namespace px {

// Column table for scaling w1 columns to w2: idx[i] is the left input
// column of result column i, weight[i] its weight out of 256. Positions are
// a running sum, as the bytes depend on its rounding.
void BuildColumnTable(int32_t w1, int32_t w2, int32_t *idx, uint16_t *weight);

// Vector forms of the passes (bilinear.simd.h, built per level). Each does
// a leading part of its work, a whole number of vectors, and returns how much
// (elements or columns); the plain loop finishes the rest. The column passes
// stop at the first column without a right neighbour.
struct BilinearKernels {
    // dst[k] = (a[k] x wy + b[k] x (256 - wy)) >> 16.
    size_t (*blend_rows)(const uint16_t *a, const uint16_t *b, uint32_t wy, uint8_t *dst, size_t n);
    // v[k] = s0[k] x wy + s1[k] x (256 - wy).
    size_t (*mix_rows)(const uint8_t *s0, const uint8_t *s1, uint32_t wy, uint16_t *v, size_t n);
    // The sums of ScaleRowHorizontal for columns of `row`.
    int32_t (*scale_bytes)(const uint8_t *row, int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count,
                           uint16_t *sums);
    // Result pixels from a row of mix_rows sums.
    int32_t (*scale_sums)(const uint16_t *v, int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count,
                          uint32_t *dst);
    // Result pixels straight from two input rows, both passes at once on the
    // columns the table names (for shrinking across); n0 and n1 are the rows
    // the next call will read, fetched ahead meanwhile.
    int32_t (*blend_scale)(const uint8_t *s0, const uint8_t *s1, const uint8_t *n0, const uint8_t *n1, uint32_t wy,
                           int32_t w1, const int32_t *idx, const uint16_t *weight, int32_t count, uint32_t *dst);
    // The same where every weight is 128 and result column i reads input
    // columns 2i and 2i + 1: each byte is then the four bytes' sum / 4.
    int32_t (*halve_rows)(const uint8_t *s0, const uint8_t *s1, const uint8_t *n0, const uint8_t *n1, int32_t count,
                          uint32_t *dst);
};
PIXVANE_DECLARE_KERNELS(BilinearKernels, kBilinear)

// Row weights for scaling h1 rows to h2, one result row after another in
// the caller's numbering.
class RowWeights {
public:
    RowWeights(int32_t h1, int32_t h2);
    // The two input rows of the next result row and the weight of r0 (r1
    // gets 256 - wy); on the last input row r0 = r1 and wy = 256.
    void Next(int32_t *r0, int32_t *r1, uint32_t *wy);

private:
    double y_, step_;
    int32_t h1_;
};

}  // namespace px
