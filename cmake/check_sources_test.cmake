# The check of sources alone on a small tree of two unity units: a source that uses a header
# only an earlier source of its unit includes is reported and the check fails; one that uses
# a header of its target's precompiled header is not (the build gives it that header); with
# the include added the check passes; a build with no source that follows another in a unit
# fails, as it checks nothing. With --optimised each unit is compiled at -O2 and, but for a test
# program's, -O3, and one that warns there fails, though the build's own -O0 compile does not see it.
# cmake -DSCRIPT=$PWD/scripts/check_sources -DWORK=folder -P cmake/check_sources_test.cmake
# (the build folder is named relative to the tree, as scripts/test names its own)
file(REMOVE_RECURSE "${WORK}")
set(tree "${WORK}/tree")
set(build "${tree}/build")
file(WRITE "${tree}/lib/greeting.h" "#pragma once\n#include <string>\ninline std::string Greeting() { return \"hi\"; }\n")
file(WRITE "${tree}/lib/a.cpp" "#include \"lib/greeting.h\"\nstd::string A() { return Greeting(); }\n")
file(WRITE "${tree}/lib/b.cpp" "#include <cstddef>\nstd::size_t B() { return Greeting().size(); }\n")
file(WRITE "${tree}/lib/c.cpp" "int C() { return 1; }\n")
file(WRITE "${tree}/lib/d.cpp" "int D() { return static_cast<int>(std::vector<int>(2).size()); }\n")
file(WRITE "${build}/pch/cmake_pch.hxx" "#pragma GCC system_header\n#include <vector>\n")
file(WRITE "${build}/Unity/unity_0_cxx.cxx" "#include \"${tree}/lib/a.cpp\"\n#include \"${tree}/lib/b.cpp\"\n")
file(WRITE "${build}/Unity/unity_1_cxx.cxx" "#include \"${tree}/lib/c.cpp\"\n#include \"${tree}/lib/d.cpp\"\n")
set(entries "")
foreach(unit 0 1)
  string(APPEND entries "{\"directory\": \"${build}\", \"file\": \"${build}/Unity/unity_${unit}_cxx.cxx\", "
    "\"command\": \"c++ -I${tree} -std=c++20 -include ${build}/pch/cmake_pch.hxx -o u${unit}.o -c ${build}/Unity/unity_${unit}_cxx.cxx\"},")
endforeach()
string(REGEX REPLACE ",$" "" entries "${entries}")
file(WRITE "${build}/compile_commands.json" "[${entries}]\n")

function(run_check expected_exit)
  execute_process(COMMAND python3 "${SCRIPT}" build --tree "${tree}" -j 2 ${ARGN} WORKING_DIRECTORY "${tree}"
    RESULT_VARIABLE exit OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT exit EQUAL expected_exit)
    message(FATAL_ERROR "exit ${exit}, not ${expected_exit}:\n${output}")
  endif()
  set(output "${output}" PARENT_SCOPE)
endfunction()

run_check(1)
foreach(expected "lib/b.cpp does not compile alone" "2 files, 1 that do not compile alone")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not reported: ${expected}\nreport:\n${output}")
  endif()
endforeach()
string(FIND "${output}" "lib/d.cpp" at)
if(NOT at EQUAL -1)
  message(FATAL_ERROR "d.cpp has its header from the precompiled header, yet:\n${output}")
endif()

file(WRITE "${tree}/lib/b.cpp" "#include <cstddef>\n#include \"lib/greeting.h\"\nstd::size_t B() { return Greeting().size(); }\n")
run_check(0)

# Each source in a unit of its own: nothing to check, which is no pass.
file(WRITE "${build}/Unity/unity_0_cxx.cxx" "#include \"${tree}/lib/a.cpp\"\n")
file(WRITE "${build}/Unity/unity_1_cxx.cxx" "#include \"${tree}/lib/c.cpp\"\n")
run_check(2)
string(FIND "${output}" "nothing checked" at)
if(at EQUAL -1)
  message(FATAL_ERROR "a check of nothing not reported:\n${output}")
endif()

# --optimised: the build's precompiled header was made at -O0 with the sanitizers, which the
# compiles at -O2 and -O3 cannot use; an index past a table only the optimiser sees fails both, and
# only -O2 in a test program's unit (one with the tests' precompiled header), which no preset
# builds at -O3.
execute_process(COMMAND c++ -std=c++20 -g1 -fsanitize=address -x c++-header "${build}/pch/cmake_pch.hxx"
  -o "${build}/pch/cmake_pch.hxx.gch" RESULT_VARIABLE made ERROR_VARIABLE errors)
if(NOT made EQUAL 0)
  message(FATAL_ERROR "the precompiled header was not made:\n${errors}")
endif()
file(WRITE "${build}/vq_test_pch.dir/cmake_pch.hxx" "#pragma GCC system_header\n#include <string>\n")
file(WRITE "${build}/Unity/unity_0_cxx.cxx" "#include \"${tree}/lib/a.cpp\"\n#include \"${tree}/lib/b.cpp\"\n")
set(past_the_table "int table[2];\nint At(int i) { return i == 3 ? table[i] : 0; }\n")
file(WRITE "${tree}/lib/e.cpp" "${past_the_table}")
file(WRITE "${tree}/lib/e_test.cpp" "${past_the_table}")
set(flags "-I${tree} -std=c++20 -Wall -Wextra -g1 -Werror -fsanitize=address -fno-sanitize=null")
file(WRITE "${build}/compile_commands.json" "[{\"directory\": \"${build}\", \"file\": \"${build}/Unity/unity_0_cxx.cxx\", "
  "\"command\": \"c++ ${flags} -Winvalid-pch -include ${build}/pch/cmake_pch.hxx -o u0.o -c ${build}/Unity/unity_0_cxx.cxx\"}, "
  "{\"directory\": \"${build}\", \"file\": \"${tree}/lib/e.cpp\", "
  "\"command\": \"c++ ${flags} -o e.o -c ${tree}/lib/e.cpp\"}, "
  "{\"directory\": \"${build}\", \"file\": \"${tree}/lib/e_test.cpp\", "
  "\"command\": \"c++ ${flags} -include ${build}/vq_test_pch.dir/cmake_pch.hxx -o t.o -c ${tree}/lib/e_test.cpp\"}]\n")
run_check(1 --optimised)
foreach(expected "lib/e.cpp does not compile without a warning at -O2" "lib/e.cpp does not compile without a warning at -O3"
                 "lib/e_test.cpp does not compile without a warning at -O2" "array-bounds"
                 "3 units, 5 compiles at -O2 and -O3, 3 that warn")
  string(FIND "${output}" "${expected}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "not reported: ${expected}\nreport:\n${output}")
  endif()
endforeach()
foreach(unexpected "unity_0" "lib/e_test.cpp does not compile without a warning at -O3")
  string(FIND "${output}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "reported: ${unexpected}\nreport:\n${output}")
  endif()
endforeach()

file(WRITE "${tree}/lib/e.cpp" "int table[2];\nint At(int i) { return i < 2 ? table[i] : 0; }\n")
file(WRITE "${tree}/lib/e_test.cpp" "int table[2];\nint At(int i) { return i < 2 ? table[i] : 0; }\n")
run_check(0 --optimised)
