# Library sources: every .cpp under src/, one file per family of operations.
# Files ending in _posix build only without Windows, _win32 only with it; the
# load entry goes into the DLL alone.
include(${CMAKE_CURRENT_LIST_DIR}/PixvaneSimd.cmake)

file(GLOB_RECURSE _all CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/*.cpp)
set(PIXVANE_SOURCES "")
set(PIXVANE_DLL_ONLY_SOURCES "")
foreach(_f IN LISTS _all)
  if(_f MATCHES "_posix\\.cpp$" AND WIN32)
    continue()
  endif()
  if(_f MATCHES "_win32\\.cpp$" AND NOT WIN32)
    continue()
  endif()
  if(_f MATCHES "load_entry_win32\\.cpp$")
    list(APPEND PIXVANE_DLL_ONLY_SOURCES ${_f})
    continue()
  endif()
  list(APPEND PIXVANE_SOURCES ${_f})
endforeach()

# Vector kernels, each source with the levels it is written for. A level a
# source is not written for runs its next lower level's code (the blur's row
# pass fills only part of a 128-bit vector, so AVX2 adds nothing to it).
pixvane_simd_source(PIXVANE_SOURCES composite/mixing.simd.h LEVELS SSE2 AVX2 NEON)
pixvane_simd_source(PIXVANE_SOURCES tone/hsl.simd.h LEVELS SSE2 AVX2 NEON)
pixvane_simd_source(PIXVANE_SOURCES tone/histogram.simd.h LEVELS SSE2 AVX2 NEON)
pixvane_simd_source(PIXVANE_SOURCES tone/ycbcr.simd.h LEVELS SSE2 AVX2 NEON)
pixvane_simd_source(PIXVANE_SOURCES filters/convolution.simd.h LEVELS SSE2 AVX2 NEON)
pixvane_simd_source(PIXVANE_SOURCES filters/blur.simd.h LEVELS SSE2 NEON)
pixvane_simd_source(PIXVANE_SOURCES geometry/bilinear.simd.h LEVELS SSE2 AVX2 NEON)
pixvane_simd_source(PIXVANE_SOURCES geometry/resample_filtered.simd.h LEVELS SSE2 AVX2 NEON)
