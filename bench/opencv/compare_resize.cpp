// ResampleDIBFiltered against OpenCV's resize (INTER_AREA and INTER_LANCZOS4)
// on the same pictures, one thread and OpenCV's default; bench/pillow_resize.py
// times Pillow on the same pictures (the picture rule is written in both).
//
// Each row alternates the two sides round by round and reports medians; both
// sides allocate their result as a caller would. Prints a Markdown table.
//   compare_resize [rounds]        (run under taskset -c N for one core)
#include "pixvane.h"
#include "timing.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// The test picture: smooth gradients, fine noise, and a fourth byte that is
// 0 (opaque) in a disc, rising to 255 (fully transparent) outside it.
uint32_t PicturePixel(uint32_t x, uint32_t y, uint32_t w, uint32_t h) {
    const uint32_t n = (x * 2654435761u) ^ (y * 40503u) ^ 0x9E3779B9u;
    const uint32_t b = (x * 255 / w + (n & 15)) & 0xFF, g = (y * 255 / h + ((n >> 8) & 15)) & 0xFF;
    const uint32_t r = ((x ^ y) & 0xFF);
    const int64_t dx = int64_t{x} - w / 2, dy = int64_t{y} - h / 2, rad = h / 2;
    const int64_t d2 = dx * dx + dy * dy;
    const uint32_t fourth = d2 < rad * rad ? 0u : static_cast<uint32_t>(std::min<int64_t>(255, (d2 - rad * rad) / (w * 8)));
    return b | g << 8 | r << 16 | fourth << 24;
}

DIBHandle MakePicture(int32_t w, int32_t h) {
    DIBHandle image = AllocDIBHandle(w, h);
    auto *bits = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(GlobalLock(image)) + 40);
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
            bits[static_cast<size_t>(y) * w + x] = PicturePixel(x, y, w, h);
    GlobalUnlock(image);
    return image;
}

struct Case {
    int32_t w1, h1, w2, h2;
};

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 7;
    const int cv_default = cv::getNumThreads();
    std::printf("| Input -> result | Pixvane box | Pixvane Lanczos 3 | Pixvane Lanczos 3 + transparency | "
                "OpenCV AREA 1 thread | OpenCV AREA default | OpenCV LANCZOS4 1 thread | OpenCV LANCZOS4 default |\n"
                "|---|---|---|---|---|---|---|---|\n");
    for (Case c : {Case{4928, 3279, 852, 567}, Case{3840, 2160, 1920, 1080}, Case{3840, 2160, 7680, 4320}}) {
        DIBHandle pic = MakePicture(c.w1, c.h1);
        const cv::Mat mat(c.h1, c.w1, CV_8UC4, static_cast<uint8_t *>(GlobalLock(pic)) + 40);
        struct Side {
            std::function<void()> run;
            std::vector<double> t;
        };
        auto ours = [&](int32_t filter, int32_t flags) {
            return [=] {
                DIBHandle r = ResampleDIBFiltered(pic, c.w2, c.h2, filter, flags);
                if (!r) std::abort();
                FreeDIBHandle(r);
            };
        };
        auto theirs = [&](int interpolation, int threads) {
            return [=, &mat] {
                cv::setNumThreads(threads);
                cv::Mat out;
                cv::resize(mat, out, cv::Size(c.w2, c.h2), 0, 0, interpolation);
            };
        };
        std::vector<Side> sides = {{ours(0, 0), {}}, {ours(4, 0), {}}, {ours(4, 1), {}},
                                   {theirs(cv::INTER_AREA, 1), {}}, {theirs(cv::INTER_AREA, cv_default), {}},
                                   {theirs(cv::INTER_LANCZOS4, 1), {}}, {theirs(cv::INTER_LANCZOS4, cv_default), {}}};
        for (int r = 0; r < rounds; ++r)
            for (Side &s : sides) s.t.push_back(Seconds(s.run));
        std::printf("| %d x %d -> %d x %d |", c.w1, c.h1, c.w2, c.h2);
        for (Side &s : sides) std::printf(" %.2f |", Median(s.t) * 1e3);
        std::printf("\n");
        std::fflush(stdout);
        GlobalUnlock(pic);
        FreeDIBHandle(pic);
    }
    std::printf("\nms, medians of %d alternating rounds; OpenCV default threads: %d.\n", rounds, cv_default);
    return 0;
}
