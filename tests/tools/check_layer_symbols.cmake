# cmake -DNM=nm -DFILES=libPixvaneFiles.so -DSTEPS=libPixvaneSteps.so -P check_layer_symbols.cmake
#
# Each module exports the C functions of its header and none of its own C++
# (the C names start with "Pixvane", the C++ ones are in px::), and the file library holds no code of the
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
    # The C++ runtime's own templates (namespace std, default visibility in
    # its headers) are exported by any module that instantiates them where
    # the compiler does not inline (the sanitize build); ours never are.
    if(_name MATCHES "^_Z" AND NOT _name MATCHES "2px")
      continue()
    endif()
    if(NOT _name MATCHES "^Pixvane" AND NOT _line MATCHES " A ")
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
