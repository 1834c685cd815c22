# Helpers shared by every folder's CMakeLists.txt.

# vq_targets_below(DIR RESULT): every target defined in DIR and the folders below it.
function(vq_targets_below dir result)
  get_property(targets DIRECTORY "${dir}" PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY "${dir}" PROPERTY SUBDIRECTORIES)
  foreach(subdir IN LISTS subdirs)
    vq_targets_below("${subdir}" below)
    list(APPEND targets ${below})
  endforeach()
  set(${result} ${targets} PARENT_SCOPE)
endfunction()

# vq_unity_build(): called once every target exists. Each program, shared library and module
# compiles its sources eight to a unit: they parse the same standard, Qt and own headers once a
# unit instead of once a source. Not the static and object libraries (whose objects archives
# hold): a program takes from an archive only the members it needs, and a unit would bring in
# with one source what the others need and construct at load.
function(vq_unity_build)
  vq_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
    endif()
  endforeach()
endfunction()

# vq_test_pch(TARGETS...)
# GoogleTest's and GoogleMock's headers cost a test source more to compile than most tests
# do: they are parsed once, into a precompiled header every test program and fixture reuses.
# A header is only reused by code built the same way, and Qt wants position-independent
# code, so all of them are built position-independent.
function(vq_test_pch)
  # -fpch-preprocess: ccache finds the header in the preprocessed source.
  set(options -fPIC $<$<BOOL:${CCACHE_PROGRAM}>:-fpch-preprocess>)
  if(NOT TARGET vq_test_pch)
    add_executable(vq_test_pch ${PROJECT_SOURCE_DIR}/cmake/test_pch.cpp)
    target_link_libraries(vq_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(vq_test_pch PRIVATE ${options})
    target_precompile_headers(vq_test_pch PRIVATE <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  foreach(target ${ARGN})
    target_compile_options(${target} PRIVATE ${options})
    target_precompile_headers(${target} REUSE_FROM vq_test_pch)
    # CTest starts a test program once per test: linked at a fixed address, a sanitized
    # program does not relocate its millions of pointers at each start (a third of its start).
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      target_link_options(${target} PRIVATE -no-pie)
    endif()
  endforeach()
endfunction()

# vq_add_test(NAME SOURCES... LIBS libs...)
# One GoogleTest program per library, registered with CTest.
function(vq_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VQ_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  vq_test_pch(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  # A large sanitized test program can take seconds to list its tests on a loaded machine.
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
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

# vq_add_fuzzer(NAME SOURCES... LIBS libs... [SEEDS files...])
# A libFuzzer target named fuzz_NAME (fuzz preset); scripts/fuzz NAME SECONDS runs it.
# In the test build the same sources are linked with a plain main (fuzz/replay_main.cpp)
# as replay_NAME, and CTest replays the corpus fuzz/corpus/NAME and the SEEDS (built files) through it.
function(vq_add_fuzzer name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;SEEDS" ${ARGN})
  if(VQ_BUILD_FUZZ)
    set(target fuzz_${name})
    add_executable(${target} ${ARG_SOURCES})
    target_link_options(${target} PRIVATE -fsanitize=fuzzer)
  else()
    set(target replay_${name})
    if(NOT TARGET fuzz_replay_main)
      add_library(fuzz_replay_main OBJECT ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    endif()
    add_executable(${target} ${ARG_SOURCES})
    target_link_libraries(${target} PRIVATE fuzz_replay_main)
    set(corpus ${PROJECT_SOURCE_DIR}/fuzz/corpus/${name})
    if(NOT EXISTS ${corpus})
      set(corpus "")
    endif()
    add_test(NAME fuzz_corpus.${name} COMMAND ${target} ${corpus} ${ARG_SEEDS})
    set_tests_properties(fuzz_corpus.${name} PROPERTIES TIMEOUT 300)
  endif()
  target_link_libraries(${target} PRIVATE ${ARG_LIBS})
  set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/fuzz")
endfunction()

# vq_add_benchmark(NAME SOURCES... LIBS libs...)
function(vq_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(bench_${name} ${ARG_SOURCES})
  target_link_libraries(bench_${name} PRIVATE ${ARG_LIBS} benchmark::benchmark)
  set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/bench")
endfunction()
