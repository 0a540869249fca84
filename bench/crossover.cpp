// Where sharing a call's work pays: each operation on square pictures from
// 64 Kpixels to 4 Mpixels, alternating one thread and the default round by
// round in one run, with the median time per call of each and their ratio.
// Prints a Markdown table.
//   pixvane_crossover [rounds [name-filter]]
//   pixvane_crossover --first [samples [side]]   first call against steady calls
#include "pixvane.h"
#include "opencv/timing.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

DIBHandle MakePicture(int32_t w, int32_t h) {
    DIBHandle image = AllocDIBHandle(w, h);
    auto *bits = reinterpret_cast<uint32_t *>(static_cast<uint8_t *>(GlobalLock(image)) + 40);
    uint32_t state = 12345;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            state = state * 1664525u + 1013904223u;
            const uint32_t b = (x * 255 / w + (state >> 28)) & 0xFF, g = (y * 255 / h + (state >> 29)) & 0xFF;
            bits[static_cast<size_t>(y) * w + x] = b | g << 8 | ((x ^ y) & 0xFF) << 16 | (state >> 24) << 24;
        }
    GlobalUnlock(image);
    return image;
}

struct Op {
    const char *name;
    DIBHandle (*call)(DIBHandle in, int32_t side);
};

const int32_t kSharpen3[9] = {-1, -1, -1, -1, 16, -1, -1, -1, -1};
int32_t g_mix_dest_side = 0;
DIBHandle g_mix_dest = nullptr;

// Each returns a block to free (the in-place mixing returns none).
const Op kOps[] = {
    {"BlurDIB 2", [](DIBHandle in, int32_t) { return BlurDIB(in, 2.0f); }},
    {"SharpDIB 2", [](DIBHandle in, int32_t) { return SharpDIB(in, 2.0f); }},
    {"DIBFilter 3x3", [](DIBHandle in, int32_t) { return DIBFilter(in, kSharpen3, 3, 8, 0); }},
    {"Emboss", [](DIBHandle in, int32_t) { return Emboss(in, 3); }},
    {"Windy 10", [](DIBHandle in, int32_t) { return Windy(in, 10, 0, 1); }},
    {"Mosiac 8", [](DIBHandle in, int32_t) { return Mosiac(in, 8); }},
    {"Lanczos 3 to half", [](DIBHandle in, int32_t s) { return ResampleDIBFiltered(in, s / 2, s / 2, PIXVANE_FILTER_LANCZOS3, 0); }},
    {"Lanczos 3 to double", [](DIBHandle in, int32_t s) { return ResampleDIBFiltered(in, s * 2, s * 2, PIXVANE_FILTER_LANCZOS3, 0); }},
    {"Bilinear to 0.7", [](DIBHandle in, int32_t s) { return BilinearInterpolation(in, s * 7 / 10, s * 7 / 10); }},
    {"QuickResample to half", [](DIBHandle in, int32_t s) { return QuickResample(in, s / 2, s / 2); }},
    {"Rotate90", [](DIBHandle in, int32_t) { return Rotate90(in); }},
    {"FlipDIB mirror", [](DIBHandle in, int32_t) { return FlipDIB(in, 1); }},
    {"Gamma 1.5", [](DIBHandle in, int32_t) { return Gamma(in, 1.5f); }},
    {"ConvertToGray", [](DIBHandle in, int32_t) { return ConvertToGray(in); }},
    {"Colorize", [](DIBHandle in, int32_t) { return Colorize(in, 30, 100); }},
    {"HistogramEqualize", [](DIBHandle in, int32_t) { return HistogramEqualize(in); }},
    {"ImgNewDib colour", [](DIBHandle, int32_t s) { return ImgNewDib(s, s, 0x336699, 0); }},
    {"AlphaBlend in place", [](DIBHandle in, int32_t s) -> DIBHandle {
         if (g_mix_dest_side != s) {
             FreeDIBHandle(g_mix_dest);
             g_mix_dest = MakePicture(s, s);
             g_mix_dest_side = s;
         }
         DIBMixingWithAlphaBlend(in, g_mix_dest, 0, 0);
         return nullptr;
     }},
};

// Seconds per call over `calls` calls.
double PerCall(const Op &op, DIBHandle in, int32_t side, int calls) {
    return Seconds([&] {
               for (int i = 0; i < calls; ++i) FreeDIBHandle(op.call(in, side));
           }) /
           calls;
}

void Crossover(int rounds, const char *filter) {
    const int32_t sides[] = {256, 362, 512, 724, 1024, 1448, 2048};
    const int32_t threads = (PixvaneSetThreadCount(0), PixvaneGetThreadCount());
    std::printf("Median time per call, 1 thread and %d (the default), %d alternating rounds.\n\n", threads, rounds);
    std::printf("| Operation | Pixels | 1 thread (us) | %d threads (us) | Gain |\n|---|---|---|---|---|\n", threads);
    for (const Op &op : kOps) {
        if (filter && !std::strstr(op.name, filter)) continue;
        for (int32_t side : sides) {
            DIBHandle in = MakePicture(side, side);
            // About 20 ms a round on one thread, after a warm-up that starts
            // the pool and leaves released blocks behind.
            PixvaneSetThreadCount(0);
            PerCall(op, in, side, 2);
            PixvaneSetThreadCount(1);
            const double one = PerCall(op, in, side, 2);
            const int calls = std::max(1, static_cast<int>(0.02 / std::max(one, 1e-7)));
            std::vector<double> t1, tn;
            for (int r = 0; r < rounds; ++r) {
                PixvaneSetThreadCount(1);
                t1.push_back(PerCall(op, in, side, calls));
                PixvaneSetThreadCount(0);
                tn.push_back(PerCall(op, in, side, calls));
            }
            const double m1 = Median(t1), mn = Median(tn);
            std::printf("| %s | %dK | %.0f | %.0f | %.2fx |\n", op.name, side * side / 1024, m1 * 1e6, mn * 1e6, m1 / mn);
            std::fflush(stdout);
            FreeDIBHandle(in);
        }
    }
    FreeDIBHandle(g_mix_dest);
}

// The first call of a fresh process (the pool starts, result pages are new)
// against the median of the calls after it, for one operation and size; each
// sample is a child process of its own.
void FirstCall(int samples, int32_t side) {
    std::printf("BlurDIB 2 on %d x %d, default threads, %d fresh processes.\n\n", side, side, samples);
    std::vector<double> first, steady;
    for (int s = 0; s < samples; ++s) {
        int fd[2];
        if (pipe(fd) != 0) return;
        const pid_t child = fork();
        if (child == 0) {
            close(fd[0]);
            DIBHandle in = MakePicture(side, side);
            double t[2];
            t[0] = PerCall(kOps[0], in, side, 1);
            std::vector<double> rest;
            for (int i = 0; i < 15; ++i) rest.push_back(PerCall(kOps[0], in, side, 1));
            t[1] = Median(rest);
            if (write(fd[1], t, sizeof t) != static_cast<ssize_t>(sizeof t)) _exit(1);
            _exit(0);
        }
        close(fd[1]);
        double t[2];
        const bool got = read(fd[0], t, sizeof t) == static_cast<ssize_t>(sizeof t);
        close(fd[0]);
        waitpid(child, nullptr, 0);
        if (!got) return;
        first.push_back(t[0]);
        steady.push_back(t[1]);
    }
    const double f = Median(first), st = Median(steady);
    std::printf("| First call (us) | Steady call (us) | Ratio |\n|---|---|---|\n| %.0f | %.0f | %.2fx |\n", f * 1e6, st * 1e6,
                f / st);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc > 1 && std::strcmp(argv[1], "--first") == 0) {
        FirstCall(argc > 2 ? std::max(1, std::atoi(argv[2])) : 15, argc > 3 ? std::max(16, std::atoi(argv[3])) : 1024);
        return 0;
    }
    Crossover(argc > 1 ? std::max(1, std::atoi(argv[1])) : 9, argc > 2 ? argv[2] : nullptr);
    return 0;
}
