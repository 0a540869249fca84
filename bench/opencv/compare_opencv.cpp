// Pixvane against OpenCV on the same 3840 x 2160 picture.
//
// Each row times one operation both ways, alternating the two sides round by
// round so that neither gets a warmer cache or a quieter machine, and reports
// the two medians, their ratio, and Pixvane's time over that of a plain memcpy
// of the result's bytes into a freshly allocated buffer (the least any
// operation that returns a new image can cost). Both sides allocate their
// result as a caller would.
//
//   pixvane_vs_opencv                one thread each (the default)
//   pixvane_vs_opencv --threads=0    each at its default thread count, the
//                                    memcpy on as many threads (OpenCV's pool)
//   pixvane_vs_opencv --threads=N    both on N threads
//   pixvane_vs_opencv --scaling      Pixvane alone on 1, 2, 4, 8 and all
//                                    threads: a markdown table of medians
#include "pixvane.h"
#include "timing.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kW = 3840, kH = 2160;
constexpr int kRounds = 9;

DIBHandle MakePicture() {
    DIBHandle image = AllocDIBHandle(kW, kH);
    auto *bits = static_cast<uint8_t *>(GlobalLock(image)) + 40;
    uint32_t state = 12345;
    for (int y = 0; y < kH; ++y)
        for (int x = 0; x < kW; ++x) {
            state = state * 1664525u + 1013904223u;
            uint8_t *p = bits + (static_cast<size_t>(y) * kW + x) * 4;
            p[0] = static_cast<uint8_t>(x * 255 / kW + (state >> 28));
            p[1] = static_cast<uint8_t>(y * 255 / kH + (state >> 29));
            p[2] = static_cast<uint8_t>((x + y) * 127 / (kW + kH) + (state >> 27));
            p[3] = static_cast<uint8_t>(state >> 24);
        }
    GlobalUnlock(image);
    return image;
}

DIBHandle Picture() {
    static DIBHandle picture = MakePicture();
    return picture;
}

// A second copy, for operations that write in place.
DIBHandle Picture4KCopy() { return MakePicture(); }

// The picture seen by OpenCV: the same bytes, BGRA.
cv::Mat PictureMat() { return cv::Mat(kH, kW, CV_8UC4, static_cast<uint8_t *>(GlobalLock(Picture())) + 40); }

// Threads for both sides: 1 by default, 0 for each side's own default.
int g_threads = 1;

void UseThreads(int n) {
    cv::setNumThreads(n > 0 ? n : -1);  // below 0: OpenCV's default
    PixvaneSetThreadCount(n);
}

// memcpy of `bytes` into a buffer allocated for it, as a result would be; on
// OpenCV's threads when there are several, in as many stripes.
double MemcpySeconds(size_t bytes) {
    static std::vector<uint8_t> source(static_cast<size_t>(8) * kW * kH * 4, 1);
    const int stripes = std::max(1, cv::getNumThreads());
    std::vector<double> t;
    for (int r = 0; r < kRounds; ++r)
        t.push_back(Seconds([&] {
            auto *dst = static_cast<uint8_t *>(std::malloc(bytes));
            if (stripes == 1) {
                std::memcpy(dst, source.data(), bytes);
            } else {
                cv::parallel_for_(cv::Range(0, stripes), [&](const cv::Range &range) {
                    const size_t from = bytes * range.start / stripes, to = bytes * range.end / stripes;
                    std::memcpy(dst + from, source.data() + from, to - from);
                }, stripes);
            }
            benchmark::DoNotOptimize(dst);
            std::free(dst);
        }));
    return Median(t);
}

void Release(void *made) {
    if (made && made != reinterpret_cast<void *>(1)) FreeDIBHandle(made);
}

// One row of the table. `ours` returns the handle it made (freed untimed),
// `theirs` does the OpenCV equivalent; `result_bytes` sizes the memcpy.
void Compare(benchmark::State &state, const std::function<void *()> &ours,
             const std::function<void()> &theirs, size_t result_bytes) {
    UseThreads(g_threads);
    // One untimed call each first: pools started, pages mapped.
    Release(ours());
    theirs();
    std::vector<double> a, b;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r) {
            void *made = nullptr;
            a.push_back(Seconds([&] { made = ours(); }));
            if (!made) {
                state.SkipWithError("the Pixvane operation returned 0");
                return;
            }
            Release(made);
            b.push_back(Seconds(theirs));
        }
    }
    const double pa = Median(a), pb = Median(b);
    state.counters["pixvane_ms"] = pa * 1e3;
    state.counters["opencv_ms"] = pb * 1e3;
    state.counters["ratio"] = pa / pb;
    state.counters["vs_memcpy"] = pa / MemcpySeconds(result_bytes);
}

constexpr size_t kImageBytes = static_cast<size_t>(kW) * kH * 4;

void *Done(int32_t ok) { return ok ? reinterpret_cast<void *>(1) : nullptr; }

struct Row {
    std::string name;
    std::function<void *()> ours;
};
std::vector<Row> g_rows;

void Register(const char *name, std::function<void *()> ours, std::function<void()> theirs,
              size_t bytes = kImageBytes) {
    g_rows.push_back({name, ours});
    benchmark::RegisterBenchmark(name, [=](benchmark::State &s) { Compare(s, ours, theirs, bytes); })
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
}

// Pixvane's median for every row on 1, 2, 4, 8 and all threads.
void PrintScaling() {
    UseThreads(0);
    const int all = PixvaneGetThreadCount();
    std::vector<int> counts;
    for (int n : {1, 2, 4, 8})
        if (n < all) counts.push_back(n);
    counts.push_back(all);
    std::printf("| Operation (ms) |");
    for (int n : counts) std::printf(" %d |", n);
    std::printf(" speed-up |\n|---|");
    for (size_t i = 0; i <= counts.size(); ++i) std::printf("---|");
    std::printf("\n");
    for (const Row &row : g_rows) {
        std::printf("| %s |", row.name.c_str());
        double first = 0, last = 0;
        for (int n : counts) {
            PixvaneSetThreadCount(n);
            std::vector<double> t;
            for (int r = 0; r < kRounds; ++r) {
                void *made = nullptr;
                t.push_back(Seconds([&] { made = row.ours(); }));
                Release(made);
            }
            last = Median(t) * 1e3;
            if (n == 1) first = last;
            std::printf(" %.2f |", last);
        }
        std::printf(" %.1f |\n", first / last);
        std::fflush(stdout);
    }
}

cv::Mat Lut(int brightness) {
    cv::Mat lut(1, 256, CV_8U);
    for (int v = 0; v < 256; ++v) lut.at<uint8_t>(v) = cv::saturate_cast<uint8_t>(v + brightness);
    return lut;
}

void RegisterAll() {
    const cv::Mat in = PictureMat();
    DIBHandle pic = Picture();

    Register("Light", [=] { return Light(pic, 20, 30); }, [=] { cv::Mat o; cv::LUT(in, Lut(20), o); });
    Register("Gamma", [=] { return Gamma(pic, 2.2f); }, [=] { cv::Mat o; cv::LUT(in, Lut(5), o); });
    Register("ConvertToGray", [=] { return ConvertToGray(pic); }, [=] {
        cv::Mat g, o;
        cv::cvtColor(in, g, cv::COLOR_BGRA2GRAY);
        cv::cvtColor(g, o, cv::COLOR_GRAY2BGRA);
    });
    Register("Colorize", [=] { return Colorize(pic, 40, 128); }, [=] {
        cv::Mat bgr, hls, o;
        cv::cvtColor(in, bgr, cv::COLOR_BGRA2BGR);
        cv::cvtColor(bgr, hls, cv::COLOR_BGR2HLS);
        cv::cvtColor(hls, o, cv::COLOR_HLS2BGR);
    });
    Register("HistogramEqualize", [=] { return HistogramEqualize(pic); }, [=] {
        cv::Mat bgr, ycc, o;
        std::vector<cv::Mat> planes;
        cv::cvtColor(in, bgr, cv::COLOR_BGRA2BGR);
        cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
        cv::split(ycc, planes);
        cv::equalizeHist(planes[0], planes[0]);
        cv::merge(planes, ycc);
        cv::cvtColor(ycc, o, cv::COLOR_YCrCb2BGR);
    });
    Register("HistogramStretch", [=] { return HistogramStretch(pic, 1); },
             [=] { cv::Mat o; cv::normalize(in, o, 0, 255, cv::NORM_MINMAX); });
    Register("HistogramStretch_channels", [=] { return HistogramStretch(pic, 2); }, [=] {
        std::vector<cv::Mat> planes;
        cv::split(in, planes);
        for (int c = 0; c < 3; ++c) cv::normalize(planes[c], planes[c], 0, 255, cv::NORM_MINMAX);
        cv::Mat o;
        cv::merge(planes, o);
    });
    // Luma stretches: OpenCV's nearest is a min-max normalize of Y in YCrCb.
    const auto luma_stretch = [=] {
        cv::Mat bgr, ycc, o;
        std::vector<cv::Mat> planes;
        cv::cvtColor(in, bgr, cv::COLOR_BGRA2BGR);
        cv::cvtColor(bgr, ycc, cv::COLOR_BGR2YCrCb);
        cv::split(ycc, planes);
        cv::normalize(planes[0], planes[0], 0, 255, cv::NORM_MINMAX);
        cv::merge(planes, ycc);
        cv::cvtColor(ycc, o, cv::COLOR_YCrCb2BGR);
    };
    Register("HistogramStretch_luma", [=] { return HistogramStretch(pic, 0); }, luma_stretch);
    Register("HistogramNormalize", [=] { return HistogramNormalize(pic); }, luma_stretch);
    static const int32_t k3[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
    static int32_t k5[25];
    for (int i = 0; i < 25; ++i) k5[i] = 1;
    Register("DIBFilter_3x3", [=] { return DIBFilter(pic, k3, 3, 1, 0); }, [=] {
        cv::Mat o, k(3, 3, CV_32F);
        for (int i = 0; i < 9; ++i) k.at<float>(i) = static_cast<float>(k3[i]);
        cv::filter2D(in, o, -1, k);
    });
    Register("DIBFilter_5x5", [=] { return DIBFilter(pic, k5, 5, 25, 0); }, [=] {
        cv::Mat o, k(5, 5, CV_32F, cv::Scalar(1.0f / 25));
        cv::filter2D(in, o, -1, k);
    });
    Register("BlurDIB_sigma1", [=] { return BlurDIB(pic, 1.0f); }, [=] { cv::Mat o; cv::blur(in, o, cv::Size(7, 7)); });
    Register("BlurDIB_sigma10", [=] { return BlurDIB(pic, 10.0f); }, [=] { cv::Mat o; cv::blur(in, o, cv::Size(51, 51)); });
    Register("SharpDIB_sigma2", [=] { return SharpDIB(pic, 2.0f); }, [=] {
        cv::Mat b, o;
        cv::blur(in, b, cv::Size(7, 7));
        cv::addWeighted(in, 1.9, b, -0.9, 0, o);
    });
    Register("FlipDIB_rows", [=] { return FlipDIB(pic, 0); }, [=] { cv::Mat o; cv::flip(in, o, 0); });
    Register("FlipDIB_mirror", [=] { return FlipDIB(pic, 1); }, [=] { cv::Mat o; cv::flip(in, o, 1); });
    Register("Rotate90", [=] { return Rotate90(pic); }, [=] { cv::Mat o; cv::rotate(in, o, cv::ROTATE_90_CLOCKWISE); });
    static const RECT clip = {100, 100, 100 + 1920, 100 + 1080};
    Register("ClipDIB_1920x1080", [=] { return ClipDIB(pic, &clip); },
             [=] { cv::Mat o; in(cv::Rect(100, 100, 1920, 1080)).copyTo(o); }, size_t{1920} * 1080 * 4);
    struct Size2 {
        const char *name;
        int w, h;
    };
    for (Size2 s : {Size2{"Bilinear_1920x1080", 1920, 1080}, Size2{"Bilinear_7680x4320", 7680, 4320},
                    Size2{"Bilinear_1000x700", 1000, 700}})
        Register(s.name, [=] { return BilinearInterpolation(pic, s.w, s.h); },
                 [=] { cv::Mat o; cv::resize(in, o, cv::Size(s.w, s.h), 0, 0, cv::INTER_LINEAR); },
                 static_cast<size_t>(s.w) * s.h * 4);
    for (Size2 s : {Size2{"QuickResample_same", kW, kH}, Size2{"QuickResample_1920x1080", 1920, 1080},
                    Size2{"QuickResample_7680x4320", 7680, 4320}})
        Register(s.name, [=] { return QuickResample(pic, s.w, s.h); },
                 [=] { cv::Mat o; cv::resize(in, o, cv::Size(s.w, s.h), 0, 0, cv::INTER_NEAREST); },
                 static_cast<size_t>(s.w) * s.h * 4);

    // In place on a destination the caller already has: the work is the overlap.
    static DIBHandle small = AllocDIBHandle(1920, 1080);
    static DIBHandle dest = AllocDIBHandle(kW, kH);
    static cv::Mat small_m(1080, 1920, CV_8UC4, static_cast<uint8_t *>(GlobalLock(small)) + 40);
    static cv::Mat dest_m(kH, kW, CV_8UC4, static_cast<uint8_t *>(GlobalLock(dest)) + 40);
    const size_t overlap = size_t{1920} * 1080 * 4;
    Register("DIBMixingOverWrite", [] { return Done(DIBMixingOverWrite(small, dest, 300, 200)); },
             [] { small_m.copyTo(dest_m(cv::Rect(300, 200, 1920, 1080))); }, overlap);
    Register("DIBMixingWithColorKey", [] { return Done(DIBMixingWithColorKey(small, dest, 300, 200, 0x00FF00FF)); }, [] {
        cv::Mat mask;
        cv::inRange(small_m, cv::Scalar(0xF0, 0, 0xF0, 0), cv::Scalar(0xFF, 0x0F, 0xFF, 255), mask);
        cv::bitwise_not(mask, mask);
        small_m.copyTo(dest_m(cv::Rect(300, 200, 1920, 1080)), mask);
    }, overlap);

    Register("DIBMixingWithAlphaBlend", [] { return Done(DIBMixingWithAlphaBlend(small, dest, 300, 200)); }, [] {
        // Per-pixel alpha as OpenCV users write it: weights from the fourth plane.
        std::vector<cv::Mat> planes;
        cv::split(small_m, planes);
        cv::Mat a, s3, d3, blended, roi = dest_m(cv::Rect(300, 200, 1920, 1080));
        planes[3].convertTo(a, CV_32F, 1.0 / 255);
        cv::cvtColor(small_m, s3, cv::COLOR_BGRA2BGR);
        cv::cvtColor(roi, d3, cv::COLOR_BGRA2BGR);
        cv::Mat a3, fs, fd;
        cv::cvtColor(a, a3, cv::COLOR_GRAY2BGR);
        s3.convertTo(fs, CV_32F);
        d3.convertTo(fd, CV_32F);
        blended = fd.mul(a3) + fs.mul(cv::Scalar::all(1.0) - a3);
        blended.convertTo(d3, CV_8U);
        cv::cvtColor(d3, roi, cv::COLOR_BGR2BGRA);
    }, overlap);

    // Red-eye removal over a 400 x 300 patch: OpenCV users find the red
    // pixels through HLS and lower their red channel.
    static const RECT eye = {1700, 900, 2100, 1200};
    static DIBHandle eyes = Picture4KCopy();
    static cv::Mat eyes_m(kH, kW, CV_8UC4, static_cast<uint8_t *>(GlobalLock(eyes)) + 40);
    Register("DeRedEye_400x300", [] { return Done(DeRedEye(eyes, &eye)); }, [] {
        cv::Mat roi = eyes_m(cv::Rect(1700, 900, 400, 300)), bgr, hls, mask;
        cv::cvtColor(roi, bgr, cv::COLOR_BGRA2BGR);
        cv::cvtColor(bgr, hls, cv::COLOR_BGR2HLS);
        cv::inRange(hls, cv::Scalar(0, 0, 50), cv::Scalar(12, 255, 255), mask);
        std::vector<cv::Mat> planes;
        cv::split(roi, planes);
        cv::Mat lowered = (planes[0] * 11 + planes[1] * 59) / 70;
        lowered.copyTo(planes[2], mask);
        cv::merge(planes, roi);
    }, size_t{400} * 300 * 4);

    // Emboss: OpenCV's nearest is grey, then a 1 x 2 step filter with the
    // offset, back to four channels.
    Register("Emboss", [=] { return Emboss(pic, 2); }, [=] {
        cv::Mat g, e, o;
        cv::cvtColor(in, g, cv::COLOR_BGRA2GRAY);
        const cv::Mat k = (cv::Mat_<float>(1, 2) << 2.0f, -2.0f);
        cv::filter2D(g, e, -1, k, cv::Point(0, 0), 128);
        cv::cvtColor(e, o, cv::COLOR_GRAY2BGRA);
    });
    // Mosaic: block means by an area shrink, then blown up again.
    Register("Mosiac_8", [=] { return Mosiac(pic, 8); }, [=] {
        cv::Mat s, o;
        cv::resize(in, s, cv::Size(kW / 8, kH / 8), 0, 0, cv::INTER_AREA);
        cv::resize(s, o, cv::Size(kW, kH), 0, 0, cv::INTER_NEAREST);
    });
    // Wind: a trailing mean along each row; OpenCV's nearest is a 1 x 9 box.
    Register("Windy_fixed_8", [=] { return Windy(pic, 8, 0, 1); },
             [=] { cv::Mat o; cv::blur(in, o, cv::Size(9, 1), cv::Point(0, 0)); });

    const std::string dir = std::filesystem::temp_directory_path().string();
    Register("SaveDIB", [=] { return Done(SaveDIB(pic, (dir + "/pixvane-bench.bmp").c_str())); },
             [=] { cv::imwrite(dir + "/opencv-bench.bmp", in); });
}

}  // namespace

int main(int argc, char **argv) {
    bool scaling = false;
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--threads=", 0) == 0)
            g_threads = std::atoi(arg.c_str() + 10);
        else if (arg == "--scaling")
            scaling = true;
        else
            argv[kept++] = argv[i];
    }
    argc = kept;
    RegisterAll();
    if (scaling) {
        PrintScaling();
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
