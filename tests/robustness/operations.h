// Every exported operation that takes an image, called with fixed, ordinary
// arguments: the table the robustness tests walk.
#pragma once

#include "pixvane.h"

#include <functional>
#include <string>
#include <vector>

namespace pxtest {

struct Operation {
    std::string name;
    // Calls the operation on `image`; returns what it made (a DIBHandle or
    // HBITMAP to release), or a non-null token for in-place success.
    std::function<void *(DIBHandle image)> call;
    enum Kind { kMakesImage, kMakesBitmap, kInPlace, kWritesFile } kind;
};

// The token in-place operations return for success.
void *Succeeded();

const std::vector<Operation> &Operations();

// Releases what an Operation returned.
void ReleaseResult(const Operation &op, void *made);

}  // namespace pxtest
