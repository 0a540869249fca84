// The one dispatch point for vector code.
//
// Each family of operations keeps its vector kernels in one source, compiled
// once per instruction-set level (see core/vec.h and cmake/PixvaneSimd.cmake),
// each level's copy in its own namespace: px::sse2 and px::avx2 on x86,
// px::neon on 64-bit ARM. A family gathers a level's kernels into a table (a
// struct of function pointers), declares it at every level with
// PIXVANE_DECLARE_KERNELS and names all of them once with
// PIXVANE_KERNEL_TABLES; a call asks that for the table of the level in force
// and runs the plain loops where it is null. The level is the best the
// processor has, found once; tests may force a lower one to cover every path,
// including the plain loops.
//
// The levels come from one list, the build's (core/simd_levels.h): nothing
// here or in a family names a level.
#pragma once

#include "core/simd_levels.h"

#ifndef PIXVANE_SIMD_X86
#error "PIXVANE_SIMD_X86 comes from the build (cmake/PixvaneSimd.cmake): 1 where the x86 kernels are built, else 0"
#endif

#define PX_SIMD_ENUMERATOR(ns, level, probe, ...) level,
#define PX_SIMD_LEVEL(ns, level, probe, ...) ::px::Simd::level,
#define PX_SIMD_DECLARE(ns, level, probe, Type, name) namespace ns { extern const Type name; }
#define PX_SIMD_TABLE(ns, level, probe, name) &::px::ns::name,

// Declares a family's table `name` of type `Type` at each level
// (px::<level>::name), for the level's kernel source to define; inside
// namespace px.
#define PIXVANE_DECLARE_KERNELS(Type, name) PIXVANE_SIMD_LEVELS(PX_SIMD_DECLARE, Type, name)
// The KernelTables<Type> holding each level's `name`.
#define PIXVANE_KERNEL_TABLES(Type, name) \
    ::px::KernelTables<Type> { { nullptr, PIXVANE_SIMD_LEVELS(PX_SIMD_TABLE, name) } }

namespace px {

// kPlain, then the levels of the build's architecture, lowest first.
enum class Simd : int { kPlain = 0, PIXVANE_SIMD_LEVELS(PX_SIMD_ENUMERATOR) };

// Every level this build has, the plain loops first.
inline constexpr Simd kEverySimd[] = {Simd::kPlain, PIXVANE_SIMD_LEVELS(PX_SIMD_LEVEL)};
inline constexpr int kSimdCount = static_cast<int>(sizeof(kEverySimd) / sizeof(kEverySimd[0]));

// The level in force: one relaxed atomic load.
Simd SimdLevel();

// A family's kernel table at each level, null at kPlain.
template <class Table>
struct KernelTables {
    const Table *at[kSimdCount];

    const Table *Get() const { return at[static_cast<int>(SimdLevel())]; }
};

namespace testing {
// Forces `level`, or the best the processor has if that is lower; cleared by
// UnforceSimd. Affects every thread.
void ForceSimd(Simd level);
void UnforceSimd();
}  // namespace testing

}  // namespace px
