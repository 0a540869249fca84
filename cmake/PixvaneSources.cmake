# Library sources: every .cpp under src/, one file per family of operations.
# Files ending in _posix build only without Windows, _win32 only with it; the
# load entry goes into the DLL alone.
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
