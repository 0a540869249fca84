// Crop, flip, rotate and resize. Pixels move whole, transparency included.
#include "steps.h"
#include "row_scale.h"

#include <algorithm>
#include <cstring>

namespace px::steps {

namespace {

std::string Dimensions(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

bool RunCrop(const Args &a, Picture &p, std::string *e) {
    int64_t w = 0, h = 0;
    ResolveSize(a.Get("size").size, p.width(), p.height(), &w, &h);
    const Point at = a.Get("at").position;
    if (at.x < 0 || at.y < 0 || at.x >= p.width() || at.y >= p.height()) {
        *e = "the corner " + a.Get("at").text + " lies outside the " + Dimensions(p.width(), p.height()) + " picture";
        return false;
    }
    // An area running past the right or bottom edge is cut there, as a user
    // dragging a selection would expect.
    w = std::min<int64_t>(w, p.width() - at.x);
    h = std::min<int64_t>(h, p.height() - at.y);
    const RECT r = AreaFromTop(p, at, w, h);
    return TakeResult(ClipDIB(p.get(), &r), p, "crop", e);
}

void CropSize(const Args &a, int64_t *width, int64_t *height) {
    if (*width < 0 || *height < 0) {
        *width = *height = -1;  // cut at edges not known yet
        return;
    }
    int64_t w = 0, h = 0;
    ResolveSize(a.Get("size").size, *width, *height, &w, &h);
    const Point at = a.Get("at").position;
    *width = std::clamp<int64_t>(*width - at.x, 0, w);
    *height = std::clamp<int64_t>(*height - at.y, 0, h);
}

bool RunFlip(const Args &a, Picture &p, std::string *e) {
    return TakeResult(FlipDIB(p.get(), a.Choice("mode")), p, "flip", e);
}

bool RunRotate(const Args &a, Picture &p, std::string *e) {
    // Rotate90 turns clockwise as the picture is shown; our rows are held as
    // it shows them.
    const int64_t turns = ((a.Integer("degrees") / 90) % 4 + 4) % 4;
    if (turns == 2)
        return TakeResult(FlipDIB(p.get(), 0), p, "rotate", e) && TakeResult(FlipDIB(p.get(), 1), p, "rotate", e);
    for (int64_t i = 0; i < turns; ++i)
        if (!TakeResult(Rotate90(p.get()), p, "rotate", e)) return false;
    return true;
}

void RotateSize(const Args &a, int64_t *width, int64_t *height) {
    if (a.Integer("degrees") % 180 != 0) std::swap(*width, *height);
}

bool CheckRotate(const Args &a, std::string *error) {
    if (a.Integer("degrees") % 90 != 0) {
        *error = "--degrees must be a multiple of 90 (got " + a.Get("degrees").text + ")";
        return false;
    }
    return true;
}

// The old --mode words, now spellings of the size words' and the other
// options' forms; see the option's help.
enum OldMode { kModeStretch, kModeFit, kModeNearest };
// --filter: the five antialiasing filters (PIXVANE_FILTER_BOX..LANCZOS3),
// then the library's exact bilinear and nearest-neighbour scalers.
constexpr int kAntialiased = 5, kBilinear = 5, kNearest = 6;
const std::vector<Choice> kFilterChoices = {
    {"box", PIXVANE_FILTER_BOX},         {"triangle", PIXVANE_FILTER_TRIANGLE}, {"catrom", PIXVANE_FILTER_CATROM},
    {"mitchell", PIXVANE_FILTER_MITCHELL}, {"lanczos3", PIXVANE_FILTER_LANCZOS3}, {"bilinear", kBilinear},
    {"nearest", kNearest}};
static_assert(PIXVANE_FILTER_LANCZOS3 + 1 == kAntialiased, "the antialiasing filters come first");

// The enlarged and shrunk results compared in the gallery: in the 200 %
// results (1024 x 672), so 400 % of the picture, each filter's edges; in the
// 20 % ones (102 x 67), most of the picture.
constexpr ExampleDetail kShowsEnlarged{2, 580, 470, "the small lettering (400 % of the picture)"};
constexpr ExampleDetail kShowsShrunk{4, 0, 17, "the lines, the rings and the eye"};

// Resize's box options, which thumbnail shares the code of but not the
// options: given only where the step has them. Read once by each of the
// step's functions, as its plan asks for them many times over.
struct BoxOptions {
    int mode = -1;  // the old --mode word's value; -1: none given
    bool pad = false, crop = false;
};

BoxOptions Box(const Args &a) {
    BoxOptions b;
    if (a.HasIfDeclared("mode")) b.mode = a.Choice("mode");
    b.pad = a.HasIfDeclared("pad") || b.mode == kModeFit;
    b.crop = a.HasIfDeclared("crop");
    return b;
}

int Filter(const Args &a, const BoxOptions &b) { return b.mode == kModeNearest ? kNearest : a.Choice("filter"); }

SizeSpec Wanted(const Args &a, const BoxOptions &b) {
    SizeSpec wanted = a.Get("size").size;
    if (b.mode == kModeStretch && wanted.Box()) wanted.fit = SizeFit::Exact;
    return wanted;
}

// thumbnail: the shrink-only fit, whatever was written after the size
// (CheckThumbnail refuses ! ^ and <).
SizeSpec ThumbnailWanted(const Args &a) {
    SizeSpec wanted = a.Get("size").size;
    // A percentage names no box to be larger than: under 100 % it always
    // shrinks, from 100 % on it leaves the picture as it is.
    wanted.only = wanted.percent > 0 && wanted.percent < 100 ? SizeOnly::Always : SizeOnly::Shrink;
    return wanted;
}

struct ResizePlan {
    int64_t width = -1, height = -1;          // the picture scaled (-1: not known)
    bool resample = true;                     // false: left as it is
    int64_t out_width = -1, out_height = -1;  // after --pad and --crop
};

// One side of the result: --pad brings a shorter side out to the box's,
// --crop a longer one in.
int64_t BoxSide(const BoxOptions &b, int64_t side, int64_t box) {
    if (b.pad) side = std::max(side, box);
    if (b.crop) side = std::min(side, box);
    return side;
}

// What a resize to `wanted` does to a picture of width x height (-1: not
// known yet). A picture read reduced is scaled to the size its full read
// would have been scaled to, never left as it is.
ResizePlan PlanResize(const Args &a, const BoxOptions &b, const SizeSpec &wanted, int64_t width, int64_t height) {
    ResizePlan plan;
    if (width > 0 && height > 0) {
        if (const Value &from = a.Get(kReadFromSize); from.given) {
            const Point full = from.position;
            ScaledSize(wanted, full.x, full.y, &plan.width, &plan.height);
            plan.resample = plan.width != width || plan.height != height;
        } else {
            plan.resample = ScaledSize(wanted, width, height, &plan.width, &plan.height);
        }
        plan.out_width = BoxSide(b, plan.width, wanted.width);
        plan.out_height = BoxSide(b, plan.height, wanted.height);
        return plan;
    }
    // Before the picture is known, the result is the box wherever no
    // picture could make it otherwise: a fit (shrink-only included) is never
    // larger than the box, so --pad brings it to the box; a fill is never
    // smaller, so --crop does; '<' and '>' may leave a picture of any shape.
    const bool pad = b.pad, crop = b.crop;
    const bool exact = wanted.fit == SizeFit::Exact && wanted.only == SizeOnly::Always;
    const bool boxed = exact || (pad && crop) ||
                       (pad && wanted.fit == SizeFit::Inside && wanted.only != SizeOnly::Enlarge) ||
                       (crop && wanted.fit == SizeFit::Fill && wanted.only == SizeOnly::Always);
    if (exact) plan.width = wanted.width, plan.height = wanted.height;
    if (wanted.Box() && boxed) plan.out_width = wanted.width, plan.out_height = wanted.height;
    return plan;
}

int32_t ResampleFlags(const Args &a, bool transparent) {
    return (transparent ? PIXVANE_RESAMPLE_TRANSPARENCY : 0) | (a.Has("linear") ? PIXVANE_RESAMPLE_LINEAR : 0);
}

bool Scale(const Args &a, const BoxOptions &b, Picture &p, int64_t w, int64_t h, std::string *e) {
    if (!SizeFitsLibrary(w, h)) {
        *e = "the new size " + PixelCapMessage(w, h, 0);
        return false;
    }
    const auto width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    const int filter = Filter(a, b);
    if (filter == kBilinear) return TakeResult(BilinearInterpolation(p.get(), width, height), p, "resize", e);
    if (filter == kNearest) return TakeResult(QuickResample(p.get(), width, height), p, "resize", e);
    return TakeResult(ResampleDIBFiltered(p.get(), width, height, filter, ResampleFlags(a, p.HasTransparency())), p,
                      "resize", e);
}

// Brings the picture to w x h around its centre: a longer side is cut, a
// shorter one laid on the background. Both start at half the difference
// rounded down, so an odd pixel of difference is cut off, or added, on the
// right or at the bottom. Pixels are copied whole, transparency included.
bool ToBox(const Args &a, Picture &p, int64_t w, int64_t h, std::string *e) {
    const int64_t cut_w = std::min<int64_t>(w, p.width()), cut_h = std::min<int64_t>(h, p.height());
    if (cut_w < p.width() || cut_h < p.height()) {
        const RECT r = AreaFromTop(p, {(p.width() - cut_w) / 2, (p.height() - cut_h) / 2}, cut_w, cut_h);
        if (!TakeResult(ClipDIB(p.get(), &r), p, "resize", e)) return false;
    }
    if (w == p.width() && h == p.height()) return true;
    if (!SizeFitsLibrary(w, h)) {
        *e = "the new size " + PixelCapMessage(w, h, 0);
        return false;
    }
    // #rrggbb to the COLORREF 0x00BBGGRR that ImgNewDib takes.
    const uint32_t rgb = a.Rgb("background");
    Picture box(ImgNewDib(static_cast<int32_t>(w), static_cast<int32_t>(h),
                          RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF), 0));
    if (!box) {
        *e = LibraryRefused("resize");
        return false;
    }
    const auto left = static_cast<size_t>((w - p.width()) / 2);
    const auto top = static_cast<int32_t>((h - p.height()) / 2);
    for (int32_t y = 0; y < p.height(); ++y) std::memcpy(box.TopRow(top + y) + left * 4, p.TopRow(y), p.stride());
    p = static_cast<Picture &&>(box);
    return true;
}

bool RunResize(const Args &a, Picture &p, std::string *e) {
    const BoxOptions b = Box(a);
    const ResizePlan plan = PlanResize(a, b, Wanted(a, b), p.width(), p.height());
    if (plan.resample && !Scale(a, b, p, plan.width, plan.height, e)) return false;
    return ToBox(a, p, plan.out_width, plan.out_height, e);
}

void ResizeSize(const Args &a, int64_t *width, int64_t *height) {
    const BoxOptions b = Box(a);
    const ResizePlan plan = PlanResize(a, b, Wanted(a, b), *width, *height);
    *width = plan.out_width;
    *height = plan.out_height;
}

void ResizeWorking(const Args &a, int64_t *width, int64_t *height) {
    const BoxOptions b = Box(a);
    const ResizePlan plan = PlanResize(a, b, Wanted(a, b), *width, *height);
    *width = plan.width;
    *height = plan.height;
}

bool CheckLinear(const Args &a, const BoxOptions &b, std::string *e) {
    if (!a.Has("linear") || Filter(a, b) < kAntialiased) return true;
    *e = "--linear works with the five antialiasing filters, not with " +
         std::string(Filter(a, b) == kNearest ? "nearest" : "bilinear");
    return false;
}

// Shrink-on-load for a picture of width x height scaled to `plan`: the
// largest reduction that leaves the filter at least 2x to do on each side
// (a smaller margin would show: the decoder's own reduction is cruder). A
// side the proportions gave may have been rounded up by half a pixel, which
// does not count against it: 9800 x 6530 at 25 % is 2450 x 1633 (1632.5),
// and 3265 rows read at 1/2 are still twice the 1632.5.
int Reduction(const ResizePlan &plan, int64_t width, int64_t height) {
    int best = 1;
    if (!plan.resample || plan.width <= 0 || plan.height <= 0) return best;
    for (const int f : kReductions)
        if (ReducedSide(width, f) + 1 >= 2 * plan.width && ReducedSide(height, f) + 1 >= 2 * plan.height) best = f;
    return best;
}

int ResizeReduction(const Args &a, int64_t width, int64_t height) {
    if (!a.Has("fast-decode")) return 1;
    const BoxOptions b = Box(a);
    return Reduction(PlanResize(a, b, Wanted(a, b), width, height), width, height);
}

// Scale's work as one filtered shrink of an opaque picture's rows (row_scale.h):
// only a shrink, as one thread then filters while another decodes.
bool ShrinkFromRows(const Args &a, const BoxOptions &b, const ResizePlan &plan, int64_t width, int64_t height,
                    RowScale *s) {
    const int filter = Filter(a, b);
    // Sizes the library refuses are PlanRowScale's to turn away
    // (ResampleRowsPossible).
    if (!plan.resample || filter >= kAntialiased || plan.width > width || plan.height > height) return false;
    *s = {static_cast<int32_t>(plan.width), static_cast<int32_t>(plan.height), filter, ResampleFlags(a, false)};
    return true;
}

bool ResizeRows(const Args &a, int64_t width, int64_t height, RowScale *s) {
    const BoxOptions b = Box(a);
    const ResizePlan plan = PlanResize(a, b, Wanted(a, b), width, height);
    // --pad and --crop have more to do after the scale.
    return plan.out_width == plan.width && plan.out_height == plan.height &&
           ShrinkFromRows(a, b, plan, width, height, s);
}

bool ThumbnailRows(const Args &a, int64_t width, int64_t height, RowScale *s) {
    const BoxOptions b = Box(a);
    return ShrinkFromRows(a, b, PlanResize(a, b, ThumbnailWanted(a), width, height), width, height, s);
}

bool RunThumbnail(const Args &a, Picture &p, std::string *e) {
    const BoxOptions b = Box(a);
    const ResizePlan plan = PlanResize(a, b, ThumbnailWanted(a), p.width(), p.height());
    return !plan.resample || Scale(a, b, p, plan.width, plan.height, e);
}

void ThumbnailSize(const Args &a, int64_t *width, int64_t *height) {
    const ResizePlan plan = PlanResize(a, Box(a), ThumbnailWanted(a), *width, *height);
    *width = plan.width;
    *height = plan.height;
}

int ThumbnailReduction(const Args &a, int64_t width, int64_t height) {
    return Reduction(PlanResize(a, Box(a), ThumbnailWanted(a), width, height), width, height);
}

bool CheckThumbnail(const Args &a, std::string *e) {
    const SizeSpec &wanted = a.Get("size").size;
    if (wanted.fit == SizeFit::Inside && wanted.only != SizeOnly::Enlarge) return CheckLinear(a, Box(a), e);
    *e = "thumbnail fits inside the box and only shrinks (WxH or WxH>); " + a.Get("size").text +
         " is resize's to do";
    return false;
}

bool CheckResize(const Args &a, std::string *e) {
    const SizeSpec &wanted = a.Get("size").size;
    const BoxOptions b = Box(a);
    if ((b.pad || b.crop) && !wanted.Box())
        *e = std::string(b.pad ? "--pad" : "--crop") + " needs both sides of the box (WxH, not " +
             a.Get("size").text + ")";
    else if ((b.pad || b.crop) && wanted.fit == SizeFit::Exact)
        // Stretched to the box there is nothing left to pad or to cut.
        *e = std::string(b.pad ? "--pad" : "--crop") + " cannot go with " + a.Get("size").text +
             ", which stretches to the box (WxH fits inside it, WxH^ fills it)";
    else if (b.mode == kModeStretch && wanted.fit == SizeFit::Fill)
        *e = "--mode stretch is the old spelling of WxH!, which cannot go with " + a.Get("size").text;
    else if (b.mode == kModeNearest && a.Has("filter") && a.Choice("filter") != kNearest)
        *e = "--mode nearest is the old spelling of --filter nearest, which cannot go with --filter " +
             a.Get("filter").text;
    else
        return CheckLinear(a, b, e);
    return false;
}

}  // namespace

const std::vector<StepSpec> &GeometrySteps() {
    static const std::vector<StepSpec> steps = {
        {"crop",
         "cut out an area",
         nullptr,
         {{"at", Kind::Position, "X,Y", "the area's top-left corner, from the picture's top-left", "0,0"},
          {"size", Kind::Size, "WxH", "the area's size (cut at the picture's edges)", ""}},
         RunCrop,
         kKeepsFlags,
         nullptr,
         {{"crop --at 150,80 --size 240x160"}},
         nullptr,
         CropSize},
        {"flip",
         "turn upside down, or mirror left to right",
         "mode",
         {{"mode", Kind::Choice, "MODE", "upside-down or mirror", "upside-down", 0, 0, {{"upside-down", 0}, {"mirror", 1}}}},
         RunFlip,
         kKeepsFlags,
         nullptr,
         {{"flip"}, {"flip mirror"}}},
        {"rotate",
         "quarter turns, clockwise",
         "degrees",
         {{"degrees", Kind::Integer, "DEGREES", "a multiple of 90; negative turns anticlockwise", "90", -270, 270}},
         RunRotate,
         kKeepsFlags,
         nullptr,
         {{"rotate 90"}, {"rotate 180"}, {"rotate -90"}},
         CheckRotate,
         RotateSize},
        {"resize",
         "scale: fit inside a box, stretch, fill, shrink or enlarge only",
         "size",
         {{"size", Kind::Scale, "WxH",
           "the box to fit inside, proportions kept; WxH! exactly, WxH^ to fill it; > after it only shrinks, < only "
           "enlarges; Wx or xH sets one side; N% scales both",
           ""},
          {"filter", Kind::Choice, "FILTER",
           "box, triangle, catrom, mitchell or lanczos3 (antialiased; transparent pictures weighted by opacity), or "
           "the exact bilinear or nearest",
           "lanczos3", 0, 0, kFilterChoices},
          {"linear", Kind::Flag, "", "filter in linear light (with the five antialiasing filters)", nullptr},
          {"pad", Kind::Flag, "", "lay the result centred on the whole box, in --background", nullptr},
          {"crop", Kind::Flag, "", "cut the result to the box around its centre (after WxH^)", nullptr},
          {"background", Kind::Colour, "#RRGGBB", "colour around the picture with --pad", "#000000"},
          {"mode", Kind::Choice, "MODE",
           "old spellings: stretch is WxH!, fit is --pad, nearest is --filter nearest", nullptr, 0, 0,
           {{"stretch", kModeStretch}, {"fit", kModeFit}, {"nearest", kModeNearest}}},
          {"fast-decode", Kind::Flag, "",
           "as the first step, read JPEG and WebP reduced (1/2, 1/4, 1/8) where the result is 4x smaller or more: "
           "faster, other bytes",
           nullptr}},
         RunResize,
         {Keeps::WithBackground, Keeps::Same},
         "Sizes are written as ImageMagick writes them; quote those with ! ^ > or <\n"
         "in a shell ('800x600>'). The side that follows the proportions is rounded\n"
         "to the nearest pixel, at least 1. A picture that > or < leaves as it is\n"
         "keeps its pixels unchanged. --pad and --crop centre the picture; where the\n"
         "difference is odd, the extra pixel lies on the right or at the bottom.",
         {{"resize 256x168"},
          {"resize 300x300 --mode fit --background #20304a"},
          {"resize 200x300 --pad --background #808080"},
          {"resize 800x600^ --crop"},
          // The filters side by side on the same area, enlarged: nearest
          // repeats pixels, bilinear softens the edges, Lanczos 3 keeps them.
          {"resize 200% --filter nearest", kShowsEnlarged},
          {"resize 200% --filter bilinear", kShowsEnlarged},
          {"resize 200% --filter lanczos3", kShowsEnlarged},
          // Shrunk: bilinear leaves patterns where the lines and rings were,
          // Lanczos 3 averages them; --linear averages light rather than
          // the stored levels.
          {"resize 20% --filter bilinear", kShowsShrunk},
          {"resize 20% --filter lanczos3", kShowsShrunk},
          {"resize 20% --linear --filter mitchell", kShowsShrunk}},
         CheckResize,
         ResizeSize,
         ResizeWorking,
         ResizeReduction,
         false,
         ResizeRows},
        {"thumbnail",
         "shrink to fit inside a box, reading JPEG and WebP reduced",
         "size",
         {{"size", Kind::Scale, "WxH",
           "the box to fit inside, proportions kept; never enlarges; Wx or xH sets one side; N% scales both", ""},
          {"filter", Kind::Choice, "FILTER", "as resize's", "lanczos3", 0, 0, kFilterChoices},
          {"linear", Kind::Flag, "", "filter in linear light (with the five antialiasing filters)", nullptr}},
         RunThumbnail,
         {Keeps::Same, Keeps::Same},
         "resize WxH> --fast-decode: as the first step, a JPEG or WebP picture at least\n"
         "4x larger than the result on each side is decoded at 1/2, 1/4 or 1/8 of its\n"
         "size (the largest that leaves the filter 2x to do), then filtered to the\n"
         "size a full read would have given. A picture inside the box is kept as it is.",
         {{"thumbnail 200x200"}, {"thumbnail 200x200 --filter nearest"}},
         CheckThumbnail,
         ThumbnailSize,
         nullptr,
         ThumbnailReduction,
         false,
         ThumbnailRows},
    };
    return steps;
}
}  // namespace px::steps
