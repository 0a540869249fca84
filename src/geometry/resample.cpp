// ResampleDIB: stretch to a size, or fit inside it on a background colour.
#include "core/dib.h"
#include "core/parallel.h"

#include <cstring>

namespace {

// The largest size with the input's proportions inside width x height. The
// ratios are compared in single precision; the products are formed in 64
// bits, where 32 would overflow for large images.
void FittedSize(int32_t w1, int32_t h1, int32_t width, int32_t height, int32_t *wf, int32_t *hf) {
    const float wanted = static_cast<float>(static_cast<double>(width) / height);
    const float have = static_cast<float>(static_cast<double>(w1) / h1);
    int64_t fw, fh;
    if (wanted > have) {
        fh = height;
        fw = int64_t{w1} * height / h1;
    } else {
        fw = width;
        fh = int64_t{h1} * width / w1;
    }
    // Two ratios that differ by less than single precision resolves compare
    // equal, and the height computed from the width may then pass the
    // requested one; the picture is kept inside the result.
    *wf = static_cast<int32_t>(fw < width ? fw : width);
    *hf = static_cast<int32_t>(fh < height ? fh : height);
}

}  // namespace

extern "C" DIBHandle PIXVANE_API ResampleDIB(DIBHandle image, int32_t width, int32_t height,
                                             int32_t mode, COLORREF colour) {
    px::Image in;
    if (width <= 0 || height <= 0 || !px::OpenImage(image, &in)) return nullptr;
    if (mode == 1) return BilinearInterpolation(image, width, height);
    if (mode == 2) return nullptr;

    int32_t wf = 0, hf = 0;
    if (mode == 3) FittedSize(in.width, in.height, width, height, &wf, &hf);
    // A fitted size of 0 (a sliver of a picture) leaves the background alone.
    // A picture that should be there but found no memory is a failure: a
    // bare background would pass for a result.
    const bool wants_picture = wf > 0 && hf > 0;
    px::Result fitted, result;
    if (wants_picture && !px::AdoptImage(BilinearInterpolation(image, wf, hf), &fitted)) return nullptr;
    if (!px::AdoptImage(ImgNewDib(width, height, colour, 0), &result)) return nullptr;
    if (wants_picture) {
        const size_t left = static_cast<size_t>((width - wf) / 2) * 4;
        const int32_t top = (height - hf) / 2;
        px::ParallelFor(hf, px::GrainFor(fitted.stride()), [&](int32_t begin, int32_t end) {
            for (int32_t y = begin; y < end; ++y)
                std::memcpy(result.row(top + y) + left, fitted.row(y), fitted.stride());
        });
    }
    return result.release();
}
