# Puts `pixvane --list-formats` into README.md between its two markers,
# replacing what was there (cmake --build --preset native --target
# readme-formats). -DPROGRAM=the program -DREADME=the file.
set(begin "<!-- begin: pixvane --list-formats -->\n")
set(end "<!-- end: pixvane --list-formats -->")
execute_process(COMMAND ${PROGRAM} --list-formats OUTPUT_VARIABLE table RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --list-formats failed (${status})")
endif()
file(READ ${README} text)
string(FIND "${text}" "${begin}" from)
string(FIND "${text}" "${end}" to)
if(from EQUAL -1 OR to EQUAL -1 OR to LESS from)
  message(FATAL_ERROR "${README}: no '${begin}' ... '${end}' markers")
endif()
string(LENGTH "${begin}" begin_length)
math(EXPR after_begin "${from} + ${begin_length}")
string(SUBSTRING "${text}" 0 ${after_begin} head)
string(SUBSTRING "${text}" ${to} -1 tail)
# Written beside it and renamed, so that a failed write leaves it whole.
file(WRITE "${README}.new" "${head}${table}${tail}")
file(RENAME "${README}.new" ${README})
