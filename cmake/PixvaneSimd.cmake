# Vector kernels: one source per family, compiled once per instruction-set
# level.
#
# The list of levels below is the only one: from it come the build's
# per-level translation units, and the header core/simd_levels.h (made in the
# build folder), whose X-macro PIXVANE_SIMD_LEVELS gives the code the level
# enumerators, the kernel tables' declarations and slots, the probes and the
# list the tests loop over. Adding a level means adding it here (its flags and
# probe), giving core/vec.h a backend for it and listing it in the LEVELS of
# the sources written for it.

# The levels of each architecture, lowest first. The lowest is what every
# processor of the architecture has (x86-64's SSE2, which 32-bit builds take
# for granted too, see CMakeLists.txt; NEON on 64-bit ARM).
set(PIXVANE_SIMD_LEVELS_X86 SSE2 AVX2)
set(PIXVANE_SIMD_LEVELS_ARM64 NEON)
# A level's flags, given to its kernels and nothing else, so that no newer
# instruction leaks into code meant for older processors.
set(PIXVANE_SIMD_FLAGS_SSE2 -msse2)
set(PIXVANE_SIMD_FLAGS_AVX2 -mavx2)
set(PIXVANE_SIMD_FLAGS_NEON "")
# The C++ condition that says at run time that the processor has the level.
set(PIXVANE_SIMD_PROBE_SSE2 [[__builtin_cpu_supports("sse2")]])
set(PIXVANE_SIMD_PROBE_AVX2 [[__builtin_cpu_supports("avx2")]])
set(PIXVANE_SIMD_PROBE_NEON true)

# The architecture whose levels are built here. PIXVANE_SIMD_X86 and
# PIXVANE_SIMD_ARM64 reach every target as definitions (1 or 0), which the
# code tests instead of asking the compiler about the architecture.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x86|i[3-6]86)$")
  set(PIXVANE_SIMD_ARCH X86)
elseif(CMAKE_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64|ARM64)$")
  set(PIXVANE_SIMD_ARCH ARM64)
else()
  set(PIXVANE_SIMD_ARCH "")
endif()
foreach(_arch X86 ARM64)
  if(_arch STREQUAL PIXVANE_SIMD_ARCH)
    add_compile_definitions(PIXVANE_SIMD_${_arch}=1)
  else()
    add_compile_definitions(PIXVANE_SIMD_${_arch}=0)
  endif()
endforeach()
set(PIXVANE_SIMD_BUILT_LEVELS "")
if(PIXVANE_SIMD_ARCH)
  set(PIXVANE_SIMD_BUILT_LEVELS ${PIXVANE_SIMD_LEVELS_${PIXVANE_SIMD_ARCH}})
endif()

# core/simd_levels.h: X(namespace, enumerator, probe, ...) for each level built
# here, lowest first; the extra arguments are the caller's.
set(_entries "")
foreach(_level IN LISTS PIXVANE_SIMD_BUILT_LEVELS)
  string(TOLOWER ${_level} _ns)
  string(SUBSTRING ${_ns} 0 1 _first)
  string(TOUPPER ${_first} _first)
  string(SUBSTRING ${_ns} 1 -1 _rest)
  string(APPEND _entries " \\\n    X(${_ns}, k${_first}${_rest}, ${PIXVANE_SIMD_PROBE_${_level}}, __VA_ARGS__)")
endforeach()
set(PIXVANE_SIMD_INCLUDE ${PROJECT_BINARY_DIR}/generated)
file(CONFIGURE OUTPUT ${PIXVANE_SIMD_INCLUDE}/core/simd_levels.h CONTENT
"// Made by cmake/PixvaneSimd.cmake from its list of levels: the vector levels
// this build has, lowest first, as X(namespace, enumerator, probe, ...).
#pragma once
#define PIXVANE_SIMD_LEVELS(X, ...)${_entries}
")
include_directories(${PIXVANE_SIMD_INCLUDE})

# pixvane_simd_source(<list> <kernel source under src/> LEVELS <level>...)
#
# LEVELS are the levels the source is written for, of any architecture. For
# each level built here this writes a small translation unit that names the
# level's namespace and includes the kernel source, compiled with that level's
# flags alone, and appends it to <list>. A level the source is not written for
# gets the next lower level's code (its backend and flags) under its own
# namespace, so that every level has every family's table; the lowest level
# of the architecture must be among LEVELS.
function(pixvane_simd_source list source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LEVELS")
  if(NOT arg_LEVELS)
    message(FATAL_ERROR "pixvane_simd_source(${source}): no LEVELS")
  endif()
  foreach(level IN LISTS arg_LEVELS)
    if(NOT DEFINED PIXVANE_SIMD_FLAGS_${level})
      message(FATAL_ERROR "pixvane_simd_source(${source}): unknown level ${level}")
    endif()
  endforeach()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${source})
    message(FATAL_ERROR "pixvane_simd_source: no src/${source}")
  endif()
  string(REGEX REPLACE "\\.simd\\.h$" "" stem ${source})
  set(units ${${list}})
  set(code "")
  foreach(level IN LISTS PIXVANE_SIMD_BUILT_LEVELS)
    if(level IN_LIST arg_LEVELS)
      set(code ${level})
      set(note "src/${source} for ${level}")
    elseif(NOT code)
      message(FATAL_ERROR "pixvane_simd_source(${source}): not written for ${level}, the lowest level here")
    else()
      set(note "src/${source} has no ${level} form: its ${code} form serves")
    endif()
    string(TOLOWER ${level} ns)
    set(unit ${PROJECT_BINARY_DIR}/simd/${stem}.${ns}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT
"// Made by pixvane_simd_source (cmake/PixvaneSimd.cmake): ${note}.
#define PIXVANE_SIMD_${code} 1
#define PIXVANE_SIMD_NS ${ns}
#include \"${source}\"
")
    set_source_files_properties(${unit} PROPERTIES COMPILE_OPTIONS "${PIXVANE_SIMD_FLAGS_${code}}"
      OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/src/${source})
    list(APPEND units ${unit})
  endforeach()
  set(${list} ${units} PARENT_SCOPE)
endfunction()
