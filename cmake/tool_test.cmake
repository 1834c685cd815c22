# Runs a program as a CTest test: its exit code and its output must be the ones given.
#   cmake -DCOMMAND=prog|arg... -DEXIT=n -DOUTPUT=regex [-DENV=VAR=value|...]
#         [-DFOLDER=path [-DFOLDER_MODE=octal]] [-DFILE=path] [-DSKIPPED=regex] -P tool_test.cmake
# FOLDER is made (afresh) before the run and FILE written empty: the fixtures a tool's
# failure needs. A run that passes and whose output matches SKIPPED says so on a line of its
# own ("tool_test: skipped"), for CTest to mark the test skipped; a failed run never does.
string(REPLACE "|" ";" command "${COMMAND}")
string(REPLACE "|" ";" environment "${ENV}")
if(FOLDER)
  file(REMOVE_RECURSE "${FOLDER}")
  file(MAKE_DIRECTORY "${FOLDER}")
  if(FOLDER_MODE)
    execute_process(COMMAND chmod "${FOLDER_MODE}" "${FOLDER}")
  endif()
endif()
if(FILE)
  file(WRITE "${FILE}" "")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E env ${environment} ${command}
  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT "${result}" STREQUAL "${EXIT}")
  message(FATAL_ERROR "exit code ${result}, expected ${EXIT}")
endif()
if(NOT "${output}" MATCHES "${OUTPUT}")
  message(FATAL_ERROR "the output does not match: ${OUTPUT}")
endif()
if(SKIPPED AND "${output}" MATCHES "${SKIPPED}")
  message("tool_test: skipped")
endif()
