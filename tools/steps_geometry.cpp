// Crop, flip, rotate and resize. Pixels move whole, transparency included.
#include "steps.h"

#include <algorithm>

namespace {

std::string Dimensions(int64_t w, int64_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Cuts the area named by --at and --size out of the picture. The corner has to lie inside, while
// the size may reach past the right and bottom edges.
bool RunCrop(const Args &a, Picture &p, std::string *e) {
    int64_t w = 0, h = 0;
    ResolveSize(a.Get("size").size, p.width(), p.height(), &w, &h);
    const Point at = a.Get("at").position;
    // A corner equal to the width or height is already outside. Passing this test means at least
    // one column and one row remain to the right of and below the corner.
    if (at.x < 0 || at.y < 0 || at.x >= p.width() || at.y >= p.height()) {
        *e = "the corner " + a.Get("at").text + " lies outside the " + Dimensions(p.width(), p.height()) + " picture";
        return false;
    }
    // An area running past the right or bottom edge is cut there, as a user
    // dragging a selection would expect.
    w = std::min<int64_t>(w, p.width() - at.x);
    h = std::min<int64_t>(h, p.height() - at.y);
    // By now a 640x480 area at 100,50 of a 512x336 picture has shrunk to 412x286.
    const RECT r = AreaFromTop(p, at, w, h);
    return TakeResult(ClipDIB(p.get(), &r), p, "crop", e);
}

// Works out the size RunCrop would give from the input size alone, without a picture. A negative
// side means the size is not known.
void CropSize(const Args &a, int64_t *width, int64_t *height) {
    if (*width < 0 || *height < 0) {
        *width = *height = -1;  // cut at edges not known yet
        return;
    }
    int64_t w = 0, h = 0;
    ResolveSize(a.Get("size").size, *width, *height, &w, &h);
    // The clamps repeat RunCrop's cut at the edges. A corner outside the picture gives 0 here,
    // where RunCrop reports an error: 512 - 600 is clamped to 0.
    const Point at = a.Get("at").position;
    *width = std::clamp<int64_t>(*width - at.x, 0, w);
    *height = std::clamp<int64_t>(*height - at.y, 0, h);
}

// Choice returns the position in the table's list, so 0 is upside-down and 1 is mirror.
bool RunFlip(const Args &a, Picture &p, std::string *e) {
    return TakeResult(FlipDIB(p.get(), a.Choice("mode") == 0 ? 0 : 1), p, "flip", e);
}

bool RunRotate(const Args &a, Picture &p, std::string *e) {
    // Rotate90 turns clockwise as the picture is shown; our rows are held as
    // it shows them.
    const int64_t turns = ((a.Integer("degrees") / 90) % 4 + 4) % 4;
    // A half turn is both flips, one after the other. The && matters: the second flip has to read
    // the picture the first one left, and is skipped if that failed.
    if (turns == 2)
        return TakeResult(FlipDIB(p.get(), 0), p, "rotate", e) && TakeResult(FlipDIB(p.get(), 1), p, "rotate", e);
    // Negative angles were folded into 0..3 clockwise turns: -90 gives 3 and -270 gives 1. With 0
    // degrees the loop does not run and the picture stays as it is.
    for (int64_t i = 0; i < turns; ++i)
        if (!TakeResult(Rotate90(p.get()), p, "rotate", e)) return false;
    return true;
}

// An odd number of quarter turns swaps the sides, so 512x336 becomes 336x512; a negative angle
// works too, as -90 % 180 is not 0. Two unknown sides of -1 stay unknown.
void RotateSize(const Args &a, int64_t *width, int64_t *height) {
    if (a.Integer("degrees") % 180 != 0) std::swap(*width, *height);
}

// RunRotate divides by 90 and drops the remainder, so without this check 100 degrees would pass as
// a single quarter turn.
bool CheckRotate(const Args &a, std::string *error) {
    if (a.Integer("degrees") % 90 != 0) {
        *error = "--degrees must be a multiple of 90 (got " + a.Get("degrees").text + ")";
        return false;
    }
    return true;
}

bool RunResize(const Args &a, Picture &p, std::string *e) {
    int64_t w = 0, h = 0;
    ResolveSize(a.Get("size").size, p.width(), p.height(), &w, &h);
    // This has to come before the casts below, which narrow the 64-bit sides to 32 bits.
    if (!SizeFitsLibrary(w, h)) {
        *e = "the new size " + PixelCapMessage(w, h, 0);
        return false;
    }
    const auto width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    switch (a.Choice("mode")) {
        case 0: {
            // --filter: the five antialiasing filters (PIXVANE_FILTER_BOX..LANCZOS3), then
            // the library's exact bilinear and nearest-neighbour scalers.
            const int filter = a.Choice("filter");
            // 5 and 6 are the places of bilinear and nearest in the --filter list. Both return
            // before the flags are built, so --linear has no effect on them.
            if (filter == 5) return TakeResult(BilinearInterpolation(p.get(), width, height), p, "resize", e);
            if (filter == 6) return TakeResult(QuickResample(p.get(), width, height), p, "resize", e);
            // Weighting by opacity is asked for only when the picture has transparency.
            const int32_t flags = (p.HasTransparency() ? PIXVANE_RESAMPLE_TRANSPARENCY : 0) |
                                  (a.Has("linear") ? PIXVANE_RESAMPLE_LINEAR : 0);
            return TakeResult(ResampleDIBFiltered(p.get(), width, height, filter, flags), p, "resize", e);
        }
        case 1: {
            // #rrggbb to the COLORREF 0x00BBGGRR that ResampleDIB takes.
            const uint32_t rgb = a.Rgb("background");
            // Red moves to the low byte: #ff8000 becomes 0x000080FF.
            const COLORREF colour = RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
            return TakeResult(ResampleDIB(p.get(), width, height, 3, colour), p, "resize", e);
        }
        default:
            return TakeResult(QuickResample(p.get(), width, height), p, "resize", e);
    }
}

// Predicts the size after RunResize, with -1 for a side not known.
void ResizeSize(const Args &a, int64_t *width, int64_t *height) {
    const SizeSpec &wanted = a.Get("size").size;
    // Two explicit sides settle the result even when the input size is unknown. A percentage or a
    // single side depends on the input, so 50% of an unknown size stays unknown.
    if (wanted.percent == 0 && wanted.width > 0 && wanted.height > 0) {
        *width = wanted.width;
        *height = wanted.height;
    } else if (*width < 0 || *height < 0) {
        *width = *height = -1;
    } else {
        ResolveSize(wanted, *width, *height, width, height);
    }
}

}  // namespace

// The table is built on the first call and shared by later ones, so the reference stays valid. The
// order of words in each choice list is the index the Run functions compare with: reordering
// "stretch|fit|nearest" or the filter names means changing RunResize as well. Fields are filled by
// position, so the nullptr before CropSize and ResizeSize holds the place where rotate has
// CheckRotate.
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
         "pixvane in.png crop --at 100,50 --size 640x480 -o part.png",
         nullptr,
         CropSize},
        {"flip",
         "turn upside down, or mirror left to right",
         "mode",
         {{"mode", Kind::Choice, "MODE", "upside-down or mirror", "upside-down", 0, 0, "upside-down|mirror"}},
         RunFlip,
         kKeepsFlags,
         nullptr,
         "pixvane in.png flip mirror -o mirrored.png"},
        {"rotate",
         "quarter turns, clockwise",
         "degrees",
         {{"degrees", Kind::Integer, "DEGREES", "a multiple of 90; negative turns anticlockwise", "90", -270, 270}},
         RunRotate,
         kKeepsFlags,
         nullptr,
         "pixvane in.jpg rotate 270 -o turned.jpg",
         CheckRotate,
         RotateSize},
        {"resize",
         "scale: filtered stretch, fit on a background, or nearest neighbour",
         "size",
         {{"size", Kind::Size, "WxH", "new size; Wx or xH keeps the proportions; N% scales both", ""},
          {"mode", Kind::Choice, "MODE", "stretch, fit (proportions kept, centred) or nearest", "stretch", 0, 0,
           "stretch|fit|nearest"},
          {"filter", Kind::Choice, "FILTER",
           "with --mode stretch: box, triangle, catrom, mitchell or lanczos3 (antialiased; transparent pictures "
           "weighted by opacity), or the exact bilinear or nearest",
           "lanczos3", 0, 0, "box|triangle|catrom|mitchell|lanczos3|bilinear|nearest"},
          {"linear", Kind::Flag, "", "filter in linear light (with the five antialiasing filters)", nullptr},
          {"background", Kind::Colour, "#RRGGBB", "colour around the picture with --mode fit", "#000000"}},
         RunResize,
         {Keeps::WithBackground, Keeps::Same},
         nullptr,
         "pixvane in.png resize 800x600 --mode fit --background #ffffff -o fitted.png",
         nullptr,
         ResizeSize},
    };
    return steps;
}
