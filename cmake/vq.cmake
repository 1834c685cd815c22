# Helpers shared by every folder's CMakeLists.txt.

# vq_add_test(NAME SOURCES... LIBS libs...)
# One GoogleTest program per library, registered with CTest.
function(vq_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VQ_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
endfunction()

# vq_add_tool_test(NAME COMMAND prog args... EXIT code OUTPUT regex
#                  [ENV VAR=value...] [FOLDER path [FOLDER_MODE octal]] [FILE path])
# A program run as a CTest test (cmake/tool_test.cmake): exit code and output checked.
function(vq_add_tool_test name)
  cmake_parse_arguments(ARG "" "EXIT;OUTPUT;FOLDER;FOLDER_MODE;FILE" "COMMAND;ENV" ${ARGN})
  string(REPLACE ";" "|" command "${ARG_COMMAND}")
  string(REPLACE ";" "|" environment "${ARG_ENV}")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${command}" "-DEXIT=${ARG_EXIT}"
    "-DOUTPUT=${ARG_OUTPUT}" "-DENV=${environment}" "-DFOLDER=${ARG_FOLDER}" "-DFOLDER_MODE=${ARG_FOLDER_MODE}"
    "-DFILE=${ARG_FILE}" -P ${PROJECT_SOURCE_DIR}/cmake/tool_test.cmake)
endfunction()

# vq_add_fuzzer(NAME SOURCES... LIBS libs...)
# A libFuzzer target named fuzz_NAME; scripts/fuzz NAME SECONDS runs it.
function(vq_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(fuzz_${name} ${ARG_SOURCES})
  target_link_libraries(fuzz_${name} PRIVATE ${ARG_LIBS})
  target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
endfunction()

# vq_add_benchmark(NAME SOURCES... LIBS libs...)
function(vq_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()
