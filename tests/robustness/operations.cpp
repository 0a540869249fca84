/*
 * Builds the fixed table of image operations that the robustness tests iterate, and gives them one
 * way to judge and release results. Each entry wraps a call as a lambda from an image handle to a
 * pointer: null means failure, a handle means a new object, and a shared success token stands in
 * where the call only returns an integer. The entry's kind tells the caller how to treat that
 * pointer. What an entry returned goes back to ReleaseResult with the same entry, since the kind
 * picks the release function.
 */
#include "robustness/operations.h"

#include "support/test_support.h"

#include <filesystem>

namespace pxtest {

// The address is non-null and the same on each call, so comparing pointers is enough to recognise
// success. The int's value is never used, and the pointer must not be freed.
void *Succeeded() {
    static int token;
    return &token;
}

namespace {

// Turns an integer status into the table's pointer convention: 0 gives null, and any other value,
// negative ones included, gives the token.
void *Ok(int32_t r) { return r ? Succeeded() : nullptr; }

// The path is the same on each call, so a later save targets the same file. The string is returned
// by value; in the SaveDIB entry the temporary lives until the full expression ends, which keeps
// its c_str() valid during the save.
std::string ScratchBmp() {
    return (std::filesystem::temp_directory_path() / "pixvane-robustness.bmp").string();
}

// The weights sum to 5 - 4 = 1, so a uniform area keeps its value before any scaling or offset.
const int32_t kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};
// Left 1, top 1, right 4, bottom 3: with the usual exclusive right and bottom this is 3 wide and 2
// high. A 13 x 7 image contains it, a 1 x 37 one does not.
const RECT kInside = {1, 1, 4, 3};

}  // namespace

// The table is built once, on the first call, and C++ makes that initialisation thread-safe, so
// worker threads can share the reference. It is const afterwards, so an index names the same
// operation for the whole run and tests can keep expected results by index.
const std::vector<Operation> &Operations() {
    static const std::vector<Operation> ops = {
        {"Light", [](DIBHandle i) -> void * { return Light(i, 10, 20); }, Operation::kMakesImage},
        {"Gamma", [](DIBHandle i) -> void * { return Gamma(i, 2.2f); }, Operation::kMakesImage},
        {"Colorize", [](DIBHandle i) -> void * { return Colorize(i, 30, 100); }, Operation::kMakesImage},
        {"ConvertToGray", [](DIBHandle i) -> void * { return ConvertToGray(i); }, Operation::kMakesImage},
        {"HistogramEqualize", [](DIBHandle i) -> void * { return HistogramEqualize(i); }, Operation::kMakesImage},
        {"HistogramNormalize", [](DIBHandle i) -> void * { return HistogramNormalize(i); }, Operation::kMakesImage},
        {"HistogramStretch1", [](DIBHandle i) -> void * { return HistogramStretch(i, 1); }, Operation::kMakesImage},
        {"HistogramStretch2", [](DIBHandle i) -> void * { return HistogramStretch(i, 2); }, Operation::kMakesImage},
        {"HistogramStretch0", [](DIBHandle i) -> void * { return HistogramStretch(i, 0); }, Operation::kMakesImage},
        {"DeRedEye", [](DIBHandle i) -> void * { return Ok(DeRedEye(i, &kInside)); }, Operation::kInPlace},
        {"DIBFilter", [](DIBHandle i) -> void * { return DIBFilter(i, kSharpen, 3, 1, 0); }, Operation::kMakesImage},
        {"BlurDIB", [](DIBHandle i) -> void * { return BlurDIB(i, 1.0f); }, Operation::kMakesImage},
        {"SharpDIB", [](DIBHandle i) -> void * { return SharpDIB(i, 2.0f); }, Operation::kMakesImage},
        {"Emboss", [](DIBHandle i) -> void * { return Emboss(i, 3); }, Operation::kMakesImage},
        {"Mosiac", [](DIBHandle i) -> void * { return Mosiac(i, 3); }, Operation::kMakesImage},
        {"WindyFixed", [](DIBHandle i) -> void * { return Windy(i, 3, 0, 1); }, Operation::kMakesImage},
        {"WindyRandom", [](DIBHandle i) -> void * { return Windy(i, 4, 1, 0); }, Operation::kMakesImage},
        {"ClipDIB", [](DIBHandle i) -> void * { return ClipDIB(i, &kInside); }, Operation::kMakesImage},
        {"FlipDIB0", [](DIBHandle i) -> void * { return FlipDIB(i, 0); }, Operation::kMakesImage},
        {"FlipDIB1", [](DIBHandle i) -> void * { return FlipDIB(i, 1); }, Operation::kMakesImage},
        {"Rotate90", [](DIBHandle i) -> void * { return Rotate90(i); }, Operation::kMakesImage},
        {"BilinearUp", [](DIBHandle i) -> void * { return BilinearInterpolation(i, 17, 9); }, Operation::kMakesImage},
        {"BilinearDown", [](DIBHandle i) -> void * { return BilinearInterpolation(i, 3, 2); }, Operation::kMakesImage},
        {"ResampleDIB1", [](DIBHandle i) -> void * { return ResampleDIB(i, 9, 9, 1, 0x123456); }, Operation::kMakesImage},
        {"ResampleDIB3", [](DIBHandle i) -> void * { return ResampleDIB(i, 9, 9, 3, 0x123456); }, Operation::kMakesImage},
        {"QuickResample", [](DIBHandle i) -> void * { return QuickResample(i, 11, 4); }, Operation::kMakesImage},
        {"ResampleFilteredDown", [](DIBHandle i) -> void * { return ResampleDIBFiltered(i, 3, 2, 4, 3); }, Operation::kMakesImage},
        {"ResampleFilteredUp", [](DIBHandle i) -> void * { return ResampleDIBFiltered(i, 40, 7, 2, 1); }, Operation::kMakesImage},
        // The size of the failure-injection picture: its exact copy.
        {"ResampleFilteredSame", [](DIBHandle i) -> void * { return ResampleDIBFiltered(i, 13, 7, 0, 1); }, Operation::kMakesImage},
        {"MixingOverWriteSrc", [](DIBHandle i) -> void * {
             // The input is passed first and d is local to the lambda, so the caller learns only
             // success or failure and can check the input's own bytes. The kind is still in-place
             // because no new handle comes back.
             Dib d(AllocDIBHandle(6, 6));
             return Ok(DIBMixingOverWrite(i, d, 1, 1));
         }, Operation::kInPlace},
        {"MixingOverWriteDst", [](DIBHandle i) -> void * {
             // The roles swap: the input is now the second argument, where the entry above passes
             // its scratch image.
             Dib s = Uniform(2, 2, 0x11223344);
             return Ok(DIBMixingOverWrite(s, i, 1, 1));
         }, Operation::kInPlace},
        {"MixingColorKeySrc", [](DIBHandle i) -> void * {
             // A new block starts with all pixel bytes zero, so each run mixes into the same
             // starting picture and stays repeatable.
             Dib d(AllocDIBHandle(6, 6));
             return Ok(DIBMixingWithColorKey(i, d, 1, 1, 0));
         }, Operation::kInPlace},
        {"MixingColorKeyDst", [](DIBHandle i) -> void * {
             Dib s = Uniform(2, 2, 0x11223344);
             return Ok(DIBMixingWithColorKey(s, i, 1, 1, 0));
         }, Operation::kInPlace},
        {"MixingAlphaSrc", [](DIBHandle i) -> void * {
             Dib d(AllocDIBHandle(6, 6));
             return Ok(DIBMixingWithAlphaBlend(i, d, 1, 1));
         }, Operation::kInPlace},
        {"MixingAlphaDst", [](DIBHandle i) -> void * {
             Dib s = Uniform(2, 2, 0x11223344);
             return Ok(DIBMixingWithAlphaBlend(s, i, 1, 1));
         }, Operation::kInPlace},
        {"GetBitmapFromDIB", [](DIBHandle i) -> void * { return GetBitmapFromDIB(i, 1); }, Operation::kMakesBitmap},
        {"SaveDIB", [](DIBHandle i) -> void * { return Ok(SaveDIB(i, ScratchBmp().c_str())); }, Operation::kWritesFile},
    };
    return ops;
}

// Takes whatever an entry returned, failures included. Null and the token own nothing and must be
// caught before the kind is looked at, because the token is a static's address and no handle. The
// final branch therefore sees image handles: in-place and file-writing entries only return null or
// the token.
void ReleaseResult(const Operation &op, void *made) {
    if (!made || made == Succeeded()) return;
    if (op.kind == Operation::kMakesBitmap)
        DeleteObject(static_cast<HBITMAP>(made));
    else
        FreeDIBHandle(made);
}

}  // namespace pxtest
