# Every symbol a level's kernel objects define for the linker lies in that
# level's namespace (px::sse2::..., px::neon::...). Anything else, such as an
# inline or templated function from elsewhere that a kernel called and the
# compiler kept out of line, is a copy built with the level's flags that the
# linker may pick for plain callers too.
#   -DNM=<nm> -DLEVELS=<namespace>|... -DOBJECTS=<file listing the library's objects>
cmake_minimum_required(VERSION 3.20)
string(REPLACE "|" ";" _levels "${LEVELS}")
file(STRINGS ${OBJECTS} _objects)
set(_checked 0)
set(_faults "")
foreach(_object IN LISTS _objects)
  if(NOT _object MATCHES "\\.([a-z0-9]+)\\.cpp\\.(o|obj)$")
    continue()
  endif()
  set(_level ${CMAKE_MATCH_1})
  if(NOT _level IN_LIST _levels)
    continue()
  endif()
  math(EXPR _checked "${_checked} + 1")
  string(LENGTH ${_level} _length)
  execute_process(COMMAND ${NM} -C --defined-only ${_object}
    OUTPUT_VARIABLE _out RESULT_VARIABLE _rc ERROR_VARIABLE _err)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${_object}: ${_err}")
  endif()
  string(REPLACE ";" "\\;" _out "${_out}")
  string(REPLACE "\n" ";" _lines "${_out}")
  foreach(_line IN LISTS _lines)
    # Linker-visible: the upper-case types but N (debugging entries), and
    # GNU unique objects.
    if(NOT _line MATCHES "^[0-9a-fA-F]* *([A-MO-Zu]) (.*)$")
      continue()
    endif()
    set(_name "${CMAKE_MATCH_2}")
    if(_name MATCHES "^([a-z ]+ for )?px::${_level}::")
      continue()
    endif()
    # AddressSanitizer marks each definition with one more symbol, named by
    # the definition's mangled name; mingw keeps the address of data defined
    # elsewhere (a family's constant table) in a shared .refptr slot, which
    # holds the same in every object.
    if(_name MATCHES "^__odr_asan\\._?_ZN2px${_length}${_level}" OR _name MATCHES "^\\.refptr\\.")
      continue()
    endif()
    get_filename_component(_file ${_object} NAME)
    string(APPEND _faults "\n  ${_file}: ${_name}")
  endforeach()
endforeach()
if(_checked EQUAL 0)
  message(FATAL_ERROR "no kernel objects of levels ${LEVELS} in ${OBJECTS}")
endif()
if(_faults)
  message(FATAL_ERROR "kernel objects define symbols outside their level's namespace:${_faults}")
endif()
message(STATUS "${_checked} kernel objects define only their level's symbols")
