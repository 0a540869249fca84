// Neighbourhood filters and effects.
#include "steps.h"

#include <vector>

namespace px::steps {

namespace {

bool CheckFilter(const Args &a, std::string *error) {
    // Equal answers mean neither or both were given, and both cases are refused. RunFilter relies
    // on this: without --kernel it reads --kernel-file without asking whether it is there.
    if (a.Has("kernel") == a.Has("kernel-file")) {
        *error = "give the kernel with --kernel or --kernel-file (one of them)";
        return false;
    }
    return true;
}

bool RunFilter(const Args &a, Picture &p, std::string *e) {
    const Kernel &k = a.Has("kernel") ? a.Get("kernel").kernel : a.Get("kernel-file").kernel;
    // The user writes the top row first; kernel rows follow stored rows,
    // whose first is the picture's bottom, so the rows go in reversed.
    std::vector<int32_t> weights(k.weights.size());
    // Summed in 64 bits, so adding up many large weights does not overflow on the way.
    int64_t sum = 0;
    for (int32_t r = 0; r < k.n; ++r)
        for (int32_t c = 0; c < k.n; ++c) {
            // Only the rows change places; the columns keep their order. In a 3x3 kernel, row 0 of
            // `weights` comes from row 2 as written, row 1 stays and row 2 comes from row 0.
            // Widening to size_t first keeps the index arithmetic out of 32 bits.
            weights[static_cast<size_t>(r) * k.n + c] = k.weights[static_cast<size_t>(k.n - 1 - r) * k.n + c];
            // This reads the rows in written order, unlike the line above, but each weight is
            // still added exactly once, so the total is the same.
            sum += k.weights[static_cast<size_t>(r) * k.n + c];
        }
    int64_t divisor = a.Integer("divisor");
    // The option has no default text, so an absent divisor is worked out here. The kernel
    // 0,-1,0;-1,5,-1;0,-1,0 sums to 1 and is divided by 1; 1,2,1;0,0,0;-1,-2,-1 sums to 0 and is
    // not divided. A negative sum also becomes 0, which avoids inverting the result. A divisor the
    // user wrote, 0 included, is kept.
    if (!a.Has("divisor")) divisor = sum > 0 ? sum : 0;
    return TakeKeepingTransparency(DIBFilter(p.get(), weights.data(), k.n, static_cast<int32_t>(divisor),
                                             static_cast<int32_t>(a.Integer("offset"))),
                                   p, "filter", e);
}

// The result goes through TakeResult, not TakeKeepingTransparency as in RunFilter, because the
// fourth byte is meant to be blurred along with the colours.
bool RunBlur(const Args &a, Picture &p, std::string *e) {
    return TakeResult(BlurDIB(p.get(), static_cast<float>(a.Real("sigma"))), p, "blur", e);
}

bool RunSharpen(const Args &a, Picture &p, std::string *e) {
    return TakeResult(SharpDIB(p.get(), static_cast<float>(a.Real("sigma"))), p, "sharpen", e);
}

bool RunEmboss(const Args &a, Picture &p, std::string *e) {
    return TakeKeepingTransparency(Emboss(p.get(), static_cast<int32_t>(a.Integer("strength"))), p, "emboss", e);
}

bool RunMosaic(const Args &a, Picture &p, std::string *e) {
    // The library's blocks start at stored row 0, the bottom; a user expects
    // them from the top-left corner, with any part-blocks at the right and
    // bottom edges. Turning the picture over around the call does that; when
    // the blocks fit the height exactly both ways are the same.
    const auto block = static_cast<int32_t>(a.Integer("block"));
    // The option's minimum of 1 keeps this remainder from dividing by zero. A height of 100 with
    // blocks of 12 leaves 4 rows over, so the picture is turned; a height of 96 leaves none, which
    // saves both flips.
    const bool turn = p.height() % block != 0;
    // Mode 0 is the upside-down flip, as in the flip step's choices. Mirroring would not move the
    // part-block from top to bottom.
    if (turn && !TakeResult(FlipDIB(p.get(), 0), p, "mosaic", e)) return false;
    if (!TakeResult(Mosiac(p.get(), block), p, "mosaic", e)) return false;
    // Turns the picture upright again, which must come after the blocks are made. Without the
    // first flip this one is skipped too and the step has already succeeded.
    return !turn || TakeResult(FlipDIB(p.get(), 0), p, "mosaic", e);
}

// The direction's choice values (right 0, left 1) go to the library unchanged, so the numbers in
// the table are part of this call. The last argument is 0 for trail lengths drawn at random up to
// `strength`, and 1 for the same length on every row.
bool RunWind(const Args &a, Picture &p, std::string *e) {
    const bool random = a.Has("random");
    return TakeResult(
        Windy(p.get(), static_cast<int32_t>(a.Integer("strength")), a.Choice("direction"), random ? 0 : 1), p, "wind",
        e);
}

}  // namespace

const std::vector<StepSpec> &FilterSteps() {
    // Built once, on the first call. The ranges given here are what the Run functions count on
    // when they narrow values to int32_t or divide by them, so widening one means looking at its
    // function as well.
    static const std::vector<StepSpec> steps = {
        {"filter",
         "convolution with a square kernel",
         nullptr,
         {{"kernel", Kind::Kernel, "ROWS", "weights, rows by ';', e.g. \"0,-1,0;-1,5,-1;0,-1,0\"", nullptr},
          {"kernel-file", Kind::KernelFile, "FILE", "the kernel from a file, one row a line ('#' comments)", nullptr},
          {"divisor", Kind::Integer, "N",
           "divides each sum; 0 divides by nothing (default: the weights' sum if above 0)", nullptr, -1000000, 1000000},
          {"offset", Kind::Integer, "LEVELS", "added after the division", "0", -255, 255}},
         RunFilter,
         kKeepsFlags,
         "The kernel is laid on the picture as written (top row over the pixels above), not mirrored;\n"
         "1x1 to 31x31. Pixels past the edges repeat the edge; results are clamped to 0..255.",
         {{"filter --kernel -1,-1,-1;-1,8,-1;-1,-1,-1 --offset 128"},
          {"filter --kernel 1,2,1;0,0,0;-1,-2,-1 --offset 128"},
          {"filter --kernel 0,-1,0;-1,5,-1;0,-1,0", kShowsLettering}},
         CheckFilter},
        {"blur",
         "moving-average blur",
         "sigma",
         {{"sigma", Kind::Real, "SIGMA", "window of about 5 x SIGMA pixels; 0 changes nothing", "1", 0, 10}},
         RunBlur,
         kKeepsFlags,  // the mean of opaque fourth bytes is opaque
         "Transparency is blurred with the colours.",
         {{"blur --sigma 2", kShowsLines}}},
        {"sharpen",
         "unsharp masking",
         "sigma",
         {{"sigma", Kind::Real, "SIGMA", "radius of the mask (blurred at SIGMA / 2)", "2", 0, 20}},
         RunSharpen,
         kKeepsFlags,
         nullptr,
         {{"sharpen --sigma 3", kShowsLettering}}},
        {"emboss",
         "grey relief of horizontal brightness steps",
         "strength",
         {{"strength", Kind::Integer, "N", "multiplies each step; negative turns the relief", "1", -100, 100}},
         RunEmboss,
         {Keeps::Always, Keeps::Same},
         nullptr,
         {{"emboss --strength 4"}, {"gray blur 1 emboss 2 resize 50%", {4, 69, 48, "the eye"}}}},
        {"mosaic",
         "square blocks of their mean colour",
         "block",
         {{"block", Kind::Integer, "PIXELS", "block edge", "8", 1, 2048}},
         RunMosaic,
         kKeepsFlags,
         "Blocks start at the top-left corner.",
         {{"mosaic --block 12"}}},
        {"wind",
         "smear every row with a fading trail",
         "strength",
         {{"strength", Kind::Integer, "PIXELS", "trail length (its bound with --random)", "10", 1, 1000},
          {"direction", Kind::Choice, "WAY", "where the trail runs", "right", 0, 0, {{"right", 0}, {"left", 1}}},
          {"random", Kind::Flag, "", "a length drawn at random for every row", nullptr, 0, 0, {}, nullptr, true}},
         RunWind,
         kKeepsFlags,
         "--random draws from the library's generator, which starts afresh for every file, so the\n"
         "same command gives the same result every time.",
         {{"wind --strength 24"}, {"wind --strength 40 --direction left --random"}}},
    };
    // The table is static, so the reference stays valid after the call, and later calls return the
    // same entries.
    return steps;
}
}  // namespace px::steps
