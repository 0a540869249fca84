# Vector kernels: one source per family, compiled once per instruction-set
# level.
#
# PIXVANE_SIMD_X86 says whether the x86 levels are built here. It reaches
# every target below as the definition PIXVANE_SIMD_X86 (1 or 0), which the
# code tests instead of asking the compiler about the architecture.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|x86|i[3-6]86)$")
  set(PIXVANE_SIMD_X86 ON)
  add_compile_definitions(PIXVANE_SIMD_X86=1)
else()
  set(PIXVANE_SIMD_X86 OFF)
  add_compile_definitions(PIXVANE_SIMD_X86=0)
endif()

set(PIXVANE_SIMD_FLAGS_SSE2 -msse2)
set(PIXVANE_SIMD_FLAGS_AVX2 -mavx2)

# pixvane_simd_source(<list> <kernel source under src/> LEVELS <level>...)
#
# For each level (SSE2, AVX2) writes a small translation unit that names the
# level and includes the kernel source, compiled with that level's flags and
# nothing else does, so no newer instruction leaks into code meant for older
# processors; appends it to <list>. Without the x86 levels it adds nothing.
function(pixvane_simd_source list source)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "LEVELS")
  if(NOT arg_LEVELS)
    message(FATAL_ERROR "pixvane_simd_source(${source}): no LEVELS")
  endif()
  if(NOT PIXVANE_SIMD_X86)
    return()
  endif()
  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/src/${source})
    message(FATAL_ERROR "pixvane_simd_source: no src/${source}")
  endif()
  string(REGEX REPLACE "\\.simd\\.h$" "" stem ${source})
  set(units ${${list}})
  foreach(level IN LISTS arg_LEVELS)
    if(NOT DEFINED PIXVANE_SIMD_FLAGS_${level})
      message(FATAL_ERROR "pixvane_simd_source(${source}): unknown level ${level}")
    endif()
    string(TOLOWER ${level} ns)
    set(unit ${PROJECT_BINARY_DIR}/simd/${stem}.${ns}.cpp)
    file(CONFIGURE OUTPUT ${unit} CONTENT
"// Made by pixvane_simd_source (cmake/PixvaneSimd.cmake): src/${source} for ${level}.
#define PIXVANE_SIMD_${level} 1
#define PIXVANE_SIMD_NS ${ns}
#include \"${source}\"
")
    set_source_files_properties(${unit} PROPERTIES COMPILE_OPTIONS "${PIXVANE_SIMD_FLAGS_${level}}"
      OBJECT_DEPENDS ${PROJECT_SOURCE_DIR}/src/${source})
    list(APPEND units ${unit})
  endforeach()
  set(${list} ${units} PARENT_SCOPE)
endfunction()
