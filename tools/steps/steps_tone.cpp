// Tone and colour steps. The library sends the fourth byte through its tone
// tables or clears it; these steps put the input's transparency back, so that
// brightening an opaque picture does not make it see-through.
#include "steps.h"

#include <cmath>

namespace px::steps {

namespace {

bool RunLight(const Args &a, Picture &p, std::string *e) {
    return TakeKeepingTransparency(
        Light(p.get(), static_cast<int32_t>(a.Integer("brightness")), static_cast<int32_t>(a.Integer("contrast"))), p,
        "light", e);
}

bool RunGamma(const Args &a, Picture &p, std::string *e) {
    return TakeKeepingTransparency(Gamma(p.get(), static_cast<float>(a.Real("gamma"))), p, "gamma", e);
}

bool RunColorize(const Args &a, Picture &p, std::string *e) {
    // Degrees to the library's 256 hue steps a turn; percent to its /128 factor.
    const long steps = std::lround(a.Real("hue") * 256.0 / 360.0);
    const int32_t hue = static_cast<int32_t>(((steps % 256) + 256) % 256);
    const int32_t factor = static_cast<int32_t>(std::lround(a.Real("saturation") * 128.0 / 100.0));
    return TakeKeepingTransparency(Colorize(p.get(), hue, factor > 255 ? 255 : factor), p, "colorize", e);
}

bool RunGray(const Args &, Picture &p, std::string *e) {
    return TakeKeepingTransparency(ConvertToGray(p.get()), p, "gray", e);
}

// The histogram steps are refused by the library for a picture with nothing
// to spread (all black, or a single luma level); such a picture is left as
// it is rather than failing a batch over a blank page. Luma is the library's.
bool SingleLuma(const Picture &p) {
    Picture grey(ConvertToGray(p.get()));
    if (!grey) return false;
    const uint8_t *b = grey.bits();
    for (uint64_t i = 1; i < grey.pixels(); ++i)
        if (b[i * 4] != b[0]) return false;
    return true;
}

// The histogram step's result, or the picture left as it is when it had nothing
// to spread.
bool TakeSpreadOrLeave(DIBHandle result, Picture &p, const char *step, std::string *e) {
    if (!result && SingleLuma(p)) return true;
    return TakeKeepingTransparency(result, p, step, e);
}

bool RunEqualize(const Args &, Picture &p, std::string *e) {
    return TakeSpreadOrLeave(HistogramEqualize(p.get()), p, "equalize", e);
}

bool RunNormalize(const Args &, Picture &p, std::string *e) {
    return TakeSpreadOrLeave(HistogramNormalize(p.get()), p, "normalize", e);
}

bool RunStretch(const Args &a, Picture &p, std::string *e) {
    return TakeSpreadOrLeave(HistogramStretch(p.get(), a.Choice("mode")), p, "stretch", e);
}

bool RunRedEye(const Args &a, Picture &p, std::string *e) {
    const SizeSpec &size = a.Get("size").size;
    int64_t w = 0, h = 0;
    ResolveSize(size, p.width(), p.height(), &w, &h);
    const Point at = a.Get("at").position;
    if (at.x < 0 || at.y < 0 || at.x + w > p.width() || at.y + h > p.height()) {
        *e = "the area " + a.Get("at").text + " " + std::to_string(w) + "x" + std::to_string(h) +
             " reaches outside the " + std::to_string(p.width()) + "x" + std::to_string(p.height()) + " picture";
        return false;
    }
    const RECT r = AreaFromTop(p, at, w, h);
    if (!DeRedEye(p.get(), &r)) {
        *e = LibraryRefused("redeye");
        return false;
    }
    return true;
}

}  // namespace

const std::vector<StepSpec> &ToneSteps() {
    static const std::vector<StepSpec> steps = {
        {"light",
         "brightness and contrast",
         nullptr,
         {{"brightness", Kind::Integer, "LEVELS", "added to the middle level 128", "0", -255, 255},
          {"contrast", Kind::Integer, "PERCENT", "slope change around level 128", "0", -100, 500}},
         RunLight,
         kKeepsFlags,
         "Levels are 0..255; --contrast -100 makes every level 128 + brightness.",
         {{"light --brightness 40"}, {"light --contrast 60"}}},
        {"gamma",
         "gamma correction",
         "gamma",
         {{"gamma", Kind::Real, "GAMMA", "above 1 lightens, below 1 darkens", "", 0.01, 100}},
         RunGamma,
         kKeepsFlags,
         nullptr,
         {{"gamma 2.2"}, {"gamma 0.5"}}},
        {"colorize",
         "turn the hue and scale the saturation",
         nullptr,
         {{"hue", Kind::Real, "DEGREES", "hue turn (red 0, green 120, blue 240)", "0", -360, 360},
          {"saturation", Kind::Real, "PERCENT", "saturation scale; 0 greys, 100 keeps", "100", 0, 199}},
         RunColorize,
         kKeepsFlags,  // a grey pixel comes back as it was
         "The library counts 256 hue steps a turn, so hues move in steps of about 1.4 degrees;\n"
         "saturation goes in steps of 1/128.",
         {{"colorize --hue 120"}, {"colorize --hue -60 --saturation 40"}}},
        {"gray",
         "grey by luma (also: grey)",
         nullptr,
         {},
         RunGray,
         {Keeps::Always, Keeps::Same},
         "Written as one grey channel in PNG, JPEG and TIFF (--colorspace rgb keeps three).",
         {{"gray"}}},
        {"equalize",
         "histogram equalisation of luma, keeping colour",
         nullptr,
         {},
         RunEqualize,
         kKeepsFlags,
         "A picture of a single luma level (all black, say) is left as it is.",
         {{"equalize"}}},
        {"normalize",
         "stretch luma between the 1% levels at each end",
         nullptr,
         {},
         RunNormalize,
         kKeepsFlags,
         "A picture of a single luma level is left as it is.",
         {{"normalize"}, {"gray normalize sharpen 2", kShowsLettering}}},
        {"stretch",
         "stretch levels between the darkest and the lightest",
         "mode",
         {{"mode", Kind::Choice, "MODE", "luma keeps colour; rgb one range for all; channels each its own", "luma", 0,
           0, {{"luma", 0}, {"rgb", 1}, {"channels", 2}}}},
         RunStretch,
         kKeepsFlags,
         "A picture of a single level is left as it is.",
         {{"stretch luma"}, {"stretch channels"}}},
        {"redeye",
         "lower the red of strongly red pixels in an area",
         nullptr,
         {{"at", Kind::Position, "X,Y", "the area's top-left corner, from the picture's top-left", ""},
          {"size", Kind::Size, "WxH", "the area's size", ""}},
         RunRedEye,
         kKeepsFlags,  // grey pixels fail its red test
         "The area must lie inside the picture.",
         {{"redeye --at 184,110 --size 60x50", kShowsEye}},
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         true},  // the library lowers the red where it is,
    };
    return steps;
}
}  // namespace px::steps
