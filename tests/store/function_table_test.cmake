# The README's function table from a small header and export list written
# here: the rows it makes, and each mismatch it must refuse rather than
# leave out of the table. -DSCRIPT=cmake/readme_lists.cmake -DWORK=a folder.
cmake_minimum_required(VERSION 3.20)
set(exports "1 Second 4\n2 First 8\n")
set(first "/**\n * @brief makes one; keeps two\n *\n * Longer text.\n */\nPIXVANE_EXPORT DIBHandle PIXVANE_API First(DIBHandle image,\n    int32_t *width);\n")
set(second "/**\n * @brief the other\n */\nPIXVANE_EXPORT int32_t PIXVANE_API Second(void);\n")
set(table "| # | Function | What it does |\n|---|---|---|\n| 2 | `First(image, width)` | makes one; keeps two |\n| 1 | `Second()` | the other |\n")
string(REPLACE "@brief the other" "no brief" no_brief "${second}")
string(REPLACE "@brief the other" "@brief this | that" piped "${second}")
string(REPLACE "Second(void)" "Third(void)" unexported "${second}")
string(REPLACE "/**\n * @brief the other\n */\n" "" bare "${unexported}")

# Each case: a name, the header's text, the export list, and the table or
# the words of the refusal.
set(cases ok first_second good
          no_brief first_no_brief "Second's comment has no '@brief' line"
          piped first_piped "Second's brief has a '|'"
          unexported first_unexported "declares Third, which src/exports.list does not export"
          undocumented first "exports Second, which include/pixvane.h does not document"
          bare first_bare "3 functions, 2 of them with a doc comment just above")
set(first_second "${first}\n${second}")
set(first_no_brief "${first}\n${no_brief}")
set(first_piped "${first}\n${piped}")
set(first_unexported "${first}\n${unexported}")
set(first_bare "${first}\n${second}\n${bare}")
set(failures "")
list(LENGTH cases count)
math(EXPR last "${count} - 1")
foreach(at RANGE 0 ${last} 3)
  math(EXPR header_at "${at} + 1")
  math(EXPR want_at "${at} + 2")
  list(GET cases ${at} name)
  list(GET cases ${header_at} header_var)
  list(GET cases ${want_at} want)
  set(dir ${WORK}/${name})
  file(REMOVE_RECURSE ${dir})
  file(WRITE ${dir}/src/exports.list "# ordinal name bytes\n${exports}")
  file(WRITE ${dir}/include/pixvane.h "${${header_var}}")
  file(WRITE ${dir}/README.md "above\n<!-- begin: made from src/exports.list and include/pixvane.h -->\nold\n<!-- end: made from src/exports.list and include/pixvane.h -->\nbelow\n")
  execute_process(COMMAND ${CMAKE_COMMAND} -DLIST=functions -DOUTPUT=${dir}/README.md -DSOURCE=${dir} -P ${SCRIPT}
    RESULT_VARIABLE status ERROR_VARIABLE error)
  file(READ ${dir}/README.md readme)
  string(REGEX REPLACE "[ \n]+" " " error "${error}")
  if(want STREQUAL "good")
    set(expected "above\n<!-- begin: made from src/exports.list and include/pixvane.h -->\n${table}<!-- end: made from src/exports.list and include/pixvane.h -->\nbelow\n")
    if(NOT status EQUAL 0 OR NOT readme STREQUAL expected)
      list(APPEND failures "${name}: status ${status}, ${error}, README:\n${readme}")
    endif()
  else()
    string(FIND "${error}" "${want}" found)
    if(status EQUAL 0 OR found EQUAL -1 OR NOT readme MATCHES "\nold\n")
      list(APPEND failures "${name}: status ${status}, wanted '${want}' and the README untouched, got: ${error}")
    endif()
  endif()
endforeach()
if(failures)
  string(REPLACE ";" "\n" failures "${failures}")
  message(FATAL_ERROR "${failures}")
endif()
