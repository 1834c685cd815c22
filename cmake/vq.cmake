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

# _vq_linked_targets(TARGET RESULT): the targets TARGET links, directly or through others.
function(_vq_linked_targets target result)
  set(seen "")
  set(pending ${target})
  while(pending)
    list(POP_FRONT pending current)
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
      get_target_property(links ${current} ${property})
      foreach(link IN LISTS links)
        if(TARGET ${link} AND NOT link IN_LIST seen)
          list(APPEND seen ${link})
          list(APPEND pending ${link})
        endif()
      endforeach()
    endforeach()
  endwhile()
  set(${result} ${seen} PARENT_SCOPE)
endfunction()

# vq_unity_build(): called once every target exists. Each program, shared library and module
# compiles its sources as one unit: they parse the same standard, Qt and own headers, and
# generate the inline and template code they share (GoogleTest's above all), once a target
# instead of once a source. Of the static libraries, only those of the programs' own layers
# (shell/, tools/, leafscope/, jobrelay/) that no shared library or module links: a module or a
# lower layer's user takes from an archive only the members it needs, and a unit would bring in
# with one source what the others need and construct at load.
function(vq_unity_build)
  vq_targets_below("${PROJECT_SOURCE_DIR}" targets)
  set(in_modules "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|SHARED_LIBRARY|MODULE_LIBRARY)$")
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
    if(type MATCHES "^(SHARED_LIBRARY|MODULE_LIBRARY)$")
      _vq_linked_targets(${target} linked)
      list(APPEND in_modules ${linked})
    endif()
  endforeach()
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(dir ${target} SOURCE_DIR)
    file(RELATIVE_PATH dir "${PROJECT_SOURCE_DIR}" "${dir}")
    if(type STREQUAL "STATIC_LIBRARY" AND dir MATCHES "^(shell|tools|leafscope|jobrelay)/"
       AND NOT target IN_LIST in_modules)
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
    endif()
  endforeach()
endfunction()

# vq_library_pch(): called once every target exists. The libraries' sources spend most of their
# compile parsing the standard library's headers (and Qt's, for the windows): each library
# without a precompiled header of its own reuses one made once, from the headers most of them
# include, with Qt's widget headers for those that link Qt's widgets. A library is built
# position-independent, as the header is.
set(VQ_STD_PCH_HEADERS <algorithm> <array> <atomic> <chrono> <condition_variable> <cstdint>
    <cstdio> <cstring> <filesystem> <fstream> <functional> <map> <memory> <mutex> <optional>
    <span> <string> <string_view> <thread> <vector>)
set(VQ_QT_PCH_HEADERS <QApplication> <QCheckBox> <QComboBox> <QDialog> <QDialogButtonBox>
    <QGridLayout> <QLabel> <QLineEdit> <QMessageBox> <QPainter> <QPushButton> <QVBoxLayout>)
function(_vq_library_pch_owner name)
  if(TARGET ${name})
    return()
  endif()
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/library_pch.cpp)
  set(headers ${VQ_STD_PCH_HEADERS})
  if(name STREQUAL "vq_qt_pch")
    find_package(Qt6 REQUIRED COMPONENTS Widgets)
    target_link_libraries(${name} PRIVATE Qt6::Widgets)
    list(APPEND headers ${VQ_QT_PCH_HEADERS})
  endif()
  target_compile_options(${name} PRIVATE ${VQ_PCH_OPTIONS})
  target_precompile_headers(${name} PRIVATE ${headers})
endfunction()
function(vq_library_pch)
  vq_targets_below("${PROJECT_SOURCE_DIR}" targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(own ${target} PRECOMPILE_HEADERS)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(imported ${target} IMPORTED)
    if(NOT type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY)$" OR own OR reused
       OR imported)
      continue()
    endif()
    # C sources have no header to reuse: they compile as they are.
    get_target_property(sources ${target} SOURCES)
    set(cxx OFF)
    foreach(source IN LISTS sources)
      if(source MATCHES "\\.c$")
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
      elseif(source MATCHES "\\.(cpp|cc|cxx)$")
        set(cxx ON)
      endif()
    endforeach()
    if(NOT cxx)
      continue()
    endif()
    get_target_property(links ${target} LINK_LIBRARIES)
    if("Qt6::Widgets" IN_LIST links)
      set(owner vq_qt_pch)
    else()
      set(owner vq_std_pch)
    endif()
    _vq_library_pch_owner(${owner})
    target_compile_options(${target} PRIVATE ${VQ_PCH_OPTIONS})
    target_precompile_headers(${target} REUSE_FROM ${owner})
  endforeach()
endfunction()

# vq_test_pch(TARGETS...)
# GoogleTest's and GoogleMock's headers cost a test source more to compile than most tests
# do: they are parsed once, into a precompiled header every test program and fixture reuses.
# A header is only reused by code built the same way, and Qt wants position-independent
# code, so all of them are built position-independent.
function(vq_test_pch)
  set(options -fPIC ${VQ_PCH_OPTIONS})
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

# vq_add_test(NAME SOURCES... LIBS libs... [EACH_TEST])
# One GoogleTest program per library, registered with CTest a test per suite (each suite's tests
# run in one process, cmake/gtest_suites.cmake), or with EACH_TEST a test per test: for the
# programs whose tests each start the shell or a device road and take seconds, so that they run
# side by side and a hang ends one test.
function(vq_add_test name)
  cmake_parse_arguments(ARG "EACH_TEST" "" "SOURCES;LIBS" ${ARGN})
  if(NOT VQ_BUILD_TESTS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  vq_test_pch(${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/tests")
  if(ARG_EACH_TEST)
    # A large sanitized test program can take seconds to list its tests on a loaded machine.
    gtest_discover_tests(${name}
      DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
      PROPERTIES TIMEOUT 300 ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    return()
  endif()
  # Listed when CTest runs, as gtest_discover_tests' PRE_TEST mode does: the build never
  # starts a test program.
  set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${name}_suites.cmake")
  file(GENERATE OUTPUT "${include_file}" CONTENT
"set(NAME ${name})
set(PROGRAM [==[$<TARGET_FILE:${name}>]==])
set(CMAKE [==[${CMAKE_COMMAND}]==])
set(TOOL_TEST [==[${PROJECT_SOURCE_DIR}/cmake/tool_test.cmake]==])
set(TIMEOUT 300)
set(SUITE_TIMEOUT 900)
set(ENVIRONMENT QT_QPA_PLATFORM=offscreen)
include([==[${PROJECT_SOURCE_DIR}/cmake/gtest_suites.cmake]==])
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()

# vq_add_tool_test(NAME COMMAND prog args... EXIT code OUTPUT regex [SKIPPED regex]
#                  [ENV VAR=value...] [FOLDER path [FOLDER_MODE octal]] [FILE path])
# A program run as a CTest test (cmake/tool_test.cmake): exit code and output checked. With
# SKIPPED, a run that passed and whose output matches it is marked skipped; a failed run fails
# whatever it printed (CTest's own skip expression would win over its exit code).
function(vq_add_tool_test name)
  cmake_parse_arguments(ARG "" "EXIT;OUTPUT;SKIPPED;FOLDER;FOLDER_MODE;FILE" "COMMAND;ENV" ${ARGN})
  string(REPLACE ";" "|" command "${ARG_COMMAND}")
  string(REPLACE ";" "|" environment "${ARG_ENV}")
  add_test(NAME ${name} COMMAND ${CMAKE_COMMAND} "-DCOMMAND=${command}" "-DEXIT=${ARG_EXIT}"
    "-DOUTPUT=${ARG_OUTPUT}" "-DSKIPPED=${ARG_SKIPPED}" "-DENV=${environment}" "-DFOLDER=${ARG_FOLDER}"
    "-DFOLDER_MODE=${ARG_FOLDER_MODE}" "-DFILE=${ARG_FILE}" -P ${PROJECT_SOURCE_DIR}/cmake/tool_test.cmake)
  if(ARG_SKIPPED)
    set_tests_properties(${name} PROPERTIES SKIP_REGULAR_EXPRESSION "tool_test: skipped")
  endif()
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
