# cmake -DNM=nm -DFILES=libPixvaneFiles.so -DSTEPS=libPixvaneSteps.so -P check_layer_symbols.cmake
#
# Each module exports the C functions of its header and nothing else (every
# name starts with "Pixvane"), and the file library holds no code of the
# command: not its parser, help, batches, progress or gallery, not even as a
# local symbol.
foreach(_module IN ITEMS FILES STEPS)
  execute_process(COMMAND ${NM} -D --defined-only ${${_module}} OUTPUT_VARIABLE _dynamic RESULT_VARIABLE _failed)
  if(_failed)
    message(FATAL_ERROR "${NM} -D failed on ${${_module}}")
  endif()
  string(REGEX MATCHALL "[^\n]+" _lines "${_dynamic}")
  foreach(_line IN LISTS _lines)
    string(REGEX REPLACE "^.* " "" _name "${_line}")
    # u: the C++ runtime's unique objects (static locals of its inline
    # templates), which any module using them exports.
    if(NOT _name MATCHES "^Pixvane" AND NOT _line MATCHES " [Au] ")
      message(SEND_ERROR "${${_module}} exports ${_name}, which is not in its header")
    endif()
  endforeach()
endforeach()
execute_process(COMMAND ${NM} -C ${FILES} OUTPUT_VARIABLE _all RESULT_VARIABLE _failed)
if(_failed)
  message(FATAL_ERROR "${NM} failed on ${FILES}")
endif()
foreach(_command IN ITEMS RunGallery PrintProgramHelp RunBatch ParseCommand RunProgram BatchReporter DryRun
                          DefaultJobCount StepTableMarkdown)
  if(_all MATCHES "[ :]${_command}[(:]")
    message(SEND_ERROR "${FILES} holds ${_command}, the command's")
  endif()
endforeach()
