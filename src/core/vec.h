// One set of vector names over SSE2 and AVX2 (core/vec_x86.h) and NEON
// (core/vec_neon.h) intrinsics, for kernel sources compiled once per level.
//
// Writing a kernel
// - Put it in <family>/<name>.simd.h and list that file in
//   cmake/PixvaneSources.cmake with pixvane_simd_source(... LEVELS SSE2 AVX2
//   NEON). The build makes one translation unit per level that defines
//   PIXVANE_SIMD_NS (the level's namespace: sse2, avx2, neon) and
//   PIXVANE_SIMD_<LEVEL> (the backend), includes the kernel source, and
//   compiles it with that level's flags alone.
// - In the kernel source include this header and the family header that
//   declares the kernel table (PIXVANE_DECLARE_KERNELS, core/simd.h), and
//   write everything inside `namespace px::PIXVANE_SIMD_NS { ... }`; end with
//   the definition of the level's table, e.g.
//   `const MixingKernels kMixing = {kWords, BlendRun};`. The family's .cpp
//   names every level's table with PIXVANE_KERNEL_TABLES and calls what
//   KernelTables::Get() gives, finishing with its plain loop.
// - Every helper a kernel uses must be its own (in the level namespace) or
//   come from here. Call nothing inline or templated from elsewhere (std::min,
//   a family header's inline helpers): the level's copy of such a function is
//   compiled with its flags and the linker may keep it for plain callers too.
//   Constants, types and declarations are fine. The test simd_symbols checks
//   that a level's objects define nothing outside its namespace.
// - V is a vector of integers, VF of floats. kBytes is its width, kWords the
//   32-bit lanes (pixels) in it. Loads and stores are unaligned unless named.
// - A vector is kHalves 128-bit halves (2 for AVX2, 1 for SSE2 and NEON), and
//   everything that moves values between lanes (unpacks, packs, byte shifts,
//   shuffles) works within each half, as the AVX2 instructions do. An unpack
//   followed by the matching pack therefore gives the values back in their
//   places at every width. Where values must come out in memory order across
//   halves the name says so (PackU8Ordered, WidenLoOrdered, NarrowToBytes).
//   v128 names the 128-bit operations, for work on one half (AddHalves32
//   gives one); at 128 bits it is the level's own namespace.
// - Code that gives each half work of its own (one pixel a half, say) takes
//   the upper half's from `(kHalves - 1) * span` further on, which is the
//   same place again at 128 bits.
// - Mark a kernel's own vector helpers PX_VEC (always inlined): a 256-bit
//   value passed on the stack would need an alignment that 64-bit Windows
//   builds of GCC do not give.
// - A kernel's result must be the plain loop's, byte for byte; the tests
//   compare every level with the plain one.
//
// The names (lanes of 8, 16, 32 or 64 bits as the suffix says; "U" unsigned,
// else signed or either):
// - Load, Store, Stream (p aligned to kBytes; the line is not kept in the
//   caches), StreamFence (orders earlier Stream stores before everything
//   later), Prefetch (into every cache), PrefetchOuter (into the outer ones).
// - Zero, Set1U8/U16/U32/U64, Set1U32Halves(a, b) (a in the lower half's
//   lanes, b in the upper's), Set1F.
// - And, Or, Xor, AndNot(mask, v) = ~mask & v, Select(mask, yes, no) (each
//   bit from yes where mask is set; mask lanes all 0 or all 1).
// - Add16, Sub16, AddSat16, Mul16 (low 16 bits), MulHiU16 (high 16 bits of
//   the unsigned product), Min16, Max16, MinU8, MaxU8, Madd16 (adjacent
//   signed 16-bit products summed into 32-bit lanes), Add32, Sub32, CmpEq32,
//   CmpLt32 (signed); ShiftLeft16/32<n>, ShiftRight16/32<n> (zeros in),
//   ShiftRightArith32<n>; ShiftBytesDown<n> (within each half: bytes moved
//   n places down, zeros in).
// - Shuffle32<imm>, ShuffleLo16<imm>, ShuffleHi16<imm> (the x86 pshufd,
//   pshuflw, pshufhw); LaneOfHalvesF<k> (lane k of each half of a VF in every
//   lane of that half); UnpackLo/Hi8/16/32/64 (punpck); PackSat32To16,
//   PackSat16To8 (signed saturation), PackSat16ToU8 (signed to unsigned).
// - ToFloat (from 32-bit lanes), Truncate (to them, toward zero; lanes must
//   be in range), AddF, MulF, DivF.
// - LoadHalves(a, b) (16 bytes at a as the lower half, at b as the upper),
//   LoadHalves64Widened(a, b) (8 bytes at a as the lower half's 16-bit
//   lanes, at b as the upper's), LoadU16x4Halves(p) (4 x kHalves 16-bit
//   values: the first four in the low 64 bits of the lower half, the next
//   four in those of the upper), LoadU8AsU32(p) (kWords bytes, each in a
//   32-bit lane, in order), LoadU8x4AsU16(p) (4 bytes, each in one of the
//   lowest four 16-bit lanes, zeros above), LoadLow32, LoadLow64 (4 or 8
//   bytes into the lowest lanes, zeros above), StoreLow64, LowWord (the
//   lowest 32 bits).
// - InterleaveQuarters16 (within each half the 16-bit lanes 0, 4, 1, 5, 2, 6,
//   3, 7), JoinLow16(u, v) (each 32-bit lane: the low 16 bits of u's, then
//   those of v's), PackU8Ordered(a, b) (the bytes of a's 16-bit lanes, then
//   b's, in memory order, saturated), WidenLoOrdered/WidenHiOrdered (the
//   first or second kBytes / 2 bytes as 16-bit lanes, in order),
//   NarrowToBytes(a, b, c, d) (four vectors of 32-bit lanes, each 0..255, as
//   one vector of bytes in order).
// - MinU8OfWords, MaxU8OfWords (each byte's lowest or highest value over the
//   32-bit lanes, as one word), AddHalves32 (the halves' 32-bit lanes added,
//   as a v128::V), StoreLowerHalf (the first kBytes / 2 bytes), StoreEvenWords
//   (the even 32-bit lanes, in order: kWords / 2 words).
#pragma once

#ifndef PIXVANE_SIMD_NS
#error "core/vec.h is for kernel sources built by pixvane_simd_source"
#endif

#include <cstddef>
#include <cstdint>
#include <cstring>

#define PX_VEC inline __attribute__((always_inline))

#if defined(PIXVANE_SIMD_AVX2)
#include <immintrin.h>
namespace px::PIXVANE_SIMD_NS {
namespace v128 {
#define PX_X86_BITS 128
#include "core/vec_x86.h"
#undef PX_X86_BITS
}  // namespace v128
#define PX_X86_BITS 256
#include "core/vec_x86.h"
#undef PX_X86_BITS
}  // namespace px::PIXVANE_SIMD_NS
#elif defined(PIXVANE_SIMD_SSE2)
#include <emmintrin.h>
namespace px::PIXVANE_SIMD_NS {
namespace v128 = ::px::PIXVANE_SIMD_NS;
#define PX_X86_BITS 128
#include "core/vec_x86.h"
#undef PX_X86_BITS
}  // namespace px::PIXVANE_SIMD_NS
#elif defined(PIXVANE_SIMD_NEON)
#include "core/vec_neon.h"
#else
#error "core/vec.h has no backend for this level"
#endif

namespace px::PIXVANE_SIMD_NS {

// out[i] = the byte f gives pixel word in[i], for whole groups of four
// vectors; returns how many. f maps a vector of words to 32-bit lanes 0..255.
template <V (*f)(V)>
PX_VEC size_t WordsToBytes(const uint32_t *in, uint8_t *out, size_t count) {
    size_t i = 0;
    for (; i + 4 * kWords <= count; i += 4 * kWords) {
        const uint32_t *p = in + i;
        Store(out + i, NarrowToBytes(f(Load(p)), f(Load(p + kWords)), f(Load(p + 2 * kWords)), f(Load(p + 3 * kWords))));
    }
    return i;
}

}  // namespace px::PIXVANE_SIMD_NS
