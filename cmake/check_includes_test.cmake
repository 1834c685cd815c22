# The layer check on a small tree with one include or link that points up per rule: each is
# reported and the check fails; the same tree without them passes.
# cmake -DSCRIPT=scripts/check_includes -DWORK=folder -P cmake/check_includes_test.cmake
file(REMOVE_RECURSE "${WORK}")
set(qt "${WORK}/QtWidgets")
file(WRITE "${qt}/QDialog" "")
file(WRITE "${WORK}/src/shell/base/log.h" "#include <QImage>\n#include \"shell/base/strings.h\"\n")
file(WRITE "${WORK}/src/shell/widgets/box.h" "#include \"shell/base/log.h\"\n")
file(WRITE "${WORK}/src/shell/output/page.h" "#include \"shell/widgets/box.h\"\n")
file(WRITE "${WORK}/src/shell/frame/app.h" "#include \"shell/output/page.h\"\n")
file(WRITE "${WORK}/src/shell/frame/CMakeLists.txt" "target_link_libraries(shell PRIVATE shell_frame)\n")

function(run_check expected_exit)
  execute_process(COMMAND bash "${SCRIPT}" "${WORK}/src" "${qt}"
    RESULT_VARIABLE exit OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT exit EQUAL expected_exit)
    message(FATAL_ERROR "exit ${exit}, not ${expected_exit}:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run_check(0)

file(APPEND "${WORK}/src/shell/base/log.h" "#include <QDialog>\n#include \"shell/output/page.h\"\n")
file(APPEND "${WORK}/src/shell/widgets/box.h" "  #  include \"shell/interp/host.h\"\n")
file(WRITE "${WORK}/src/shell/output/tests/road_test.cpp" "#include \"shell/frame/app.h\"\n")
file(WRITE "${WORK}/src/tools/CMakeLists.txt" "target_link_libraries(tool PRIVATE shell_frame)\n")
file(WRITE "${WORK}/src/shell/base/CMakeLists.txt" "target_link_libraries(shell_base PUBLIC shell_remote)\n")
run_check(1)
foreach(expected
    "shell/base/log.h:3:#include <QDialog>  (shell/base includes a Qt Widgets header)"
    "shell/base/log.h:4:#include \"shell/output/page.h\"  (shell/base includes a layer above it)"
    "shell/widgets/box.h:2:  #  include \"shell/interp/host.h\"  (shell/widgets includes a subsystem or the frame)"
    "shell/output/tests/road_test.cpp:1:#include \"shell/frame/app.h\"  (a file below the frame includes the frame)"
    "tools/CMakeLists.txt:1:target_link_libraries(tool PRIVATE shell_frame)  (a target below the frame links the frame's library)"
    "shell/base/CMakeLists.txt:1:target_link_libraries(shell_base PUBLIC shell_remote)  (shell/base links a layer above it)")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not reported: ${expected}\nreport:\n${output}")
  endif()
endforeach()
string(REGEX MATCHALL "\n" lines "${output}")
list(LENGTH lines count)
if(NOT count EQUAL 6)
  message(FATAL_ERROR "${count} lines, not 6:\n${output}")
endif()
