// Rectangles for builds without Windows: right and bottom are exclusive, and
// a rectangle with right <= left or bottom <= top is empty.
#include "pixvane.h"

#include <algorithm>

extern "C" {

BOOL SetRect(LPRECT rect, int left, int top, int right, int bottom) {
    if (!rect) return 0;
    *rect = RECT{left, top, right, bottom};
    return 1;
}

BOOL IntersectRect(LPRECT out, const RECT *a, const RECT *b) {
    if (!out || !a || !b) return 0;
    RECT r{std::max(a->left, b->left), std::max(a->top, b->top), std::min(a->right, b->right),
           std::min(a->bottom, b->bottom)};
    const bool empty_a = a->right <= a->left || a->bottom <= a->top;
    const bool empty_b = b->right <= b->left || b->bottom <= b->top;
    if (empty_a || empty_b || r.right <= r.left || r.bottom <= r.top) {
        *out = RECT{0, 0, 0, 0};
        return 0;
    }
    *out = r;
    return 1;
}

}  // extern "C"
