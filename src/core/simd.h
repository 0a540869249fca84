// The one dispatch point for vector code.
//
// Each family of operations keeps its vector kernels in one source, compiled
// once per instruction-set level (see core/vec.h and cmake/PixvaneSimd.cmake),
// each level's copy in its own namespace, px::sse2 or px::avx2. A family
// gathers a level's kernels into a table (a struct of function pointers) and
// names its tables once, in a KernelTables; a call asks it for the table of
// the level in force and runs the plain loops where that is null. The level
// is the best the processor has, found once; tests may force a lower one to
// cover every path, including the plain loops.
#pragma once

#ifndef PIXVANE_SIMD_X86
#error "PIXVANE_SIMD_X86 comes from the build (cmake/PixvaneSimd.cmake): 1 where the x86 kernels are built, else 0"
#endif

namespace px {

enum class Simd : int { kPlain = 0, kSse2 = 1, kAvx2 = 2 };

// The level in force: one relaxed atomic load.
Simd SimdLevel();

// A family's kernel table at each level; null where the plain loops serve
// (always at kPlain, and at every level where no x86 kernels are built).
template <class Table>
struct KernelTables {
    const Table *sse2;
    const Table *avx2;

    const Table *Get() const {
        switch (SimdLevel()) {
        case Simd::kAvx2: return avx2;
        case Simd::kSse2: return sse2;
        case Simd::kPlain: break;
        }
        return nullptr;
    }
};

// A level's table where the x86 kernels are built, null elsewhere: the one
// place the architecture decides what an operation may call.
#if PIXVANE_SIMD_X86
#define PIXVANE_X86_KERNELS(table) (&(table))
#else
#define PIXVANE_X86_KERNELS(table) nullptr
#endif

namespace testing {
// Forces `level`, or the best the processor has if that is lower; cleared by
// UnforceSimd. Affects every thread.
void ForceSimd(Simd level);
void UnforceSimd();
}  // namespace testing

}  // namespace px
