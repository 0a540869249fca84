// Compositing a second picture (--image) onto the one in the pipeline, at a
// position measured from the top-left corners of both.
#include "steps.h"

#include <algorithm>

namespace px::steps {

namespace {

// The library places the overlay's first stored row (its bottom row) at a
// stored row of the destination; this is the row that puts the overlay's
// top at `y` from the destination's top.
int32_t LibraryRow(const Picture &dest, const Picture &overlay, int64_t y) {
    // With a destination 100 rows high, an overlay 20 rows high and y = 10, the row is 100 - 10 -
    // 20 = 70. The overlay then fills stored rows 70 to 89, and row 89 is the 10th below the top
    // row, 99. A negative y gives a row that runs past the destination's top.
    const int64_t row = static_cast<int64_t>(dest.height()) - y - overlay.height();
    // The clamp only changes rows far outside the picture. Where the two overlap, the row lies
    // above -overlay.height() and below dest.height(), so it passes through exact.
    return static_cast<int32_t>(std::clamp<int64_t>(row, INT32_MIN, INT32_MAX));
}

enum class Mix { Copy, Key, Alpha };

// Shared body of the three steps: they differ only in the library call picked by `mix` and in the
// name put in the error text. The overlay is drawn into `p` itself, so there is no new picture to
// take over.
bool Composite(const Args &a, Picture &p, std::string *e, Mix mix, const char *step) {
    const Picture &overlay = *a.Get("image").image;
    const Point at = a.Get("at").position;
    // The overlap test below reads at.x itself, not this narrowed copy, so a position far outside
    // the picture returns before `x` is used.
    const auto x = static_cast<int32_t>(at.x);
    const int32_t y = LibraryRow(p, overlay, at.y);
    // The comparisons are strict, so pictures that merely touch do not overlap: a 50 pixel wide
    // overlay at x = -50 gives -50 + 50 = 0 and is skipped, while at x = -49 one column is still
    // drawn.
    const bool overlaps =
        at.x < p.width() && at.x + overlay.width() > 0 && at.y < p.height() && at.y + overlay.height() > 0;
    if (!overlaps) return true;  // nothing to lay on: the picture stays as it is
    int32_t done = 0;
    switch (mix) {
        case Mix::Copy:
            done = DIBMixingOverWrite(overlay.get(), p.get(), x, y);
            break;
        case Mix::Key:
            // Only colorkey declares the "key" option, so it is read in this case alone and not
            // ahead of the switch.
            done = DIBMixingWithColorKey(overlay.get(), p.get(), x, y, a.Rgb("key"));
            break;
        case Mix::Alpha:
            done = DIBMixingWithAlphaBlend(overlay.get(), p.get(), x, y);
            break;
    }
    // Zero from the library means failure. A missing overlap has already returned true above, so
    // it never reaches this message.
    if (!done) *e = LibraryRefused(step);
    return done != 0;
}

// The name passed here ends up in the error text, so keep it equal to the step's name in the table
// below.
bool RunPaste(const Args &a, Picture &p, std::string *e) { return Composite(a, p, e, Mix::Copy, "paste"); }
bool RunKey(const Args &a, Picture &p, std::string *e) { return Composite(a, p, e, Mix::Key, "colorkey"); }
bool RunBlend(const Args &a, Picture &p, std::string *e) { return Composite(a, p, e, Mix::Alpha, "blend"); }

}  // namespace

const std::vector<StepSpec> &CompositeSteps() {
    // Built once, on the first call. The option names are the strings Composite looks up, so
    // renaming "image", "at" or "key" here means changing them there too.
    static const std::vector<StepSpec> steps = {
        {"paste",
         "lay a picture on, covering what is under it",
         nullptr,
         {{"image", Kind::Image, "FILE", "the picture to lay on", ""},
          {"at", Kind::Position, "X,Y", "where its top-left corner goes (may be negative)", "0,0"}},
         RunPaste,
         {Keeps::WithImage, Keeps::WithImage},
         "Every pixel is copied, transparency included.",
         {{"paste --image badge-keyed.bmp --at 330,20"}},
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         true},
        {"colorkey",
         "lay a picture on, leaving out its pixels of one colour",
         nullptr,
         {{"image", Kind::Image, "FILE", "the picture to lay on", ""},
          {"at", Kind::Position, "X,Y", "where its top-left corner goes (may be negative)", "0,0"},
          {"key", Kind::Colour, "#RRGGBB", "the colour left out", ""}},
         RunKey,
         {Keeps::WithImage, Keeps::WithImage},
         "A pixel is left out when its red, green and blue agree with the key's in the upper 4 bits\n"
         "(within about 16 levels).",
         {{"colorkey --image badge-keyed.bmp --key #ff00ff --at 330,20"}},
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         true},
        {"blend",
         "lay a picture on through its transparency (alpha)",
         nullptr,
         {{"image", Kind::Image, "FILE", "the picture to lay on, e.g. a PNG with alpha", ""},
          {"at", Kind::Position, "X,Y", "where its top-left corner goes (may be negative)", "0,0"}},
         RunBlend,
         {Keeps::WithImage, Keeps::Same},  // the picture underneath keeps its transparency
         "Opaque pixels cover, transparent ones let the picture through, the rest mix; the\n"
         "picture underneath keeps its own transparency. The library divides by 256, not 255,\n"
         "so inside the overlay's rectangle levels may come out one below (255 as 254).",
         {{"blend --image badge.png --at 330,20"}},
         nullptr,
         nullptr,
         nullptr,
         nullptr,
         true},
    };
    return steps;
}
}  // namespace px::steps
