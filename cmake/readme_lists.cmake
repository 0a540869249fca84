# The lists that the README and docs/steps.md carry between the markers
#   <!-- begin: WHAT -->
#   <!-- end: WHAT -->
# made again from their one source and put there, replacing what was there;
# with -DCHECK=ON, a failure instead when the file's text differs.
#   -DLIST=formats          pixvane --list-formats
#   -DLIST=steps            pixvane --list-steps
#   -DLIST=steps-reference  pixvane --describe-steps
#   -DLIST=functions        src/exports.list and include/pixvane.h
#   -DOUTPUT=the file; -DSOURCE=the project's folder (functions);
#   -DPROGRAM=the program, preceded by its emulator's words if any, joined by
#   '|' (a ';' would split the argument on the way here).
cmake_minimum_required(VERSION 3.20)
set(refresh "cmake --build --preset native --target readme-lists")
set(commands formats --list-formats steps --list-steps steps-reference --describe-steps)
list(FIND commands "${LIST}" at)
if(LIST STREQUAL "functions")
  include(${CMAKE_CURRENT_LIST_DIR}/function_table.cmake)
  pixvane_function_table(${SOURCE} text)
  set(what "made from src/exports.list and include/pixvane.h")
elseif(at GREATER_EQUAL 0)
  math(EXPR at "${at} + 1")
  list(GET commands ${at} option)
  string(REPLACE "|" ";" program "${PROGRAM}")
  execute_process(COMMAND ${program} ${option} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${PROGRAM} ${option} failed (${status})")
  endif()
  set(what "pixvane ${option}")
else()
  message(FATAL_ERROR "-DLIST=${LIST}: not formats, steps, steps-reference or functions")
endif()

set(begin "<!-- begin: ${what} -->\n")
set(end "<!-- end: ${what} -->")
file(READ ${OUTPUT} old)
string(FIND "${old}" "${begin}" from)
string(FIND "${old}" "${end}" to)
if(from EQUAL -1 OR to EQUAL -1 OR to LESS from)
  message(FATAL_ERROR "${OUTPUT}: no '${begin}' ... '${end}' markers")
endif()
string(LENGTH "${begin}" begin_length)
math(EXPR after_begin "${from} + ${begin_length}")
string(SUBSTRING "${old}" 0 ${after_begin} head)
string(SUBSTRING "${old}" ${to} -1 tail)
set(new "${head}${text}${tail}")
if(CHECK)
  if(NOT new STREQUAL old)
    message(FATAL_ERROR "${OUTPUT}: the text between the markers '${what}' is stale; refresh it with: ${refresh}")
  endif()
elseif(NOT new STREQUAL old)
  # Written beside it and renamed, so that a failed write leaves it whole.
  file(WRITE "${OUTPUT}.new" "${new}")
  file(RENAME "${OUTPUT}.new" ${OUTPUT})
endif()
