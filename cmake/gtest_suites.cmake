# Included by CTest (a directory's TEST_INCLUDE_FILES) before it runs the tests: lists the
# GoogleTest program PROGRAM's tests and adds one CTest test per suite, which runs the suite's
# tests in one process. A sanitized test program costs a few tenths of a second to start and
# end, more than most unit tests take; a suite's tests share their fixture's code anyway.
#
# Each suite runs through tool_test.cmake, which also wants GoogleTest's count of the tests that
# ran to be the suite's: a test that ended its process early with a zero status would otherwise
# pass the suite without its later tests.
#
# Variables set by the includer: NAME (the program's target), PROGRAM (its file), CMAKE (the
# cmake program), TOOL_TEST (tool_test.cmake), TIMEOUT (seconds for one test of the suite; the
# suite gets that per test, up to SUITE_TIMEOUT), SUITE_TIMEOUT, ENVIRONMENT (a list).

if(NOT EXISTS "${PROGRAM}")
  add_test("${NAME}_NOT_BUILT" "${PROGRAM}")
  return()
endif()

execute_process(COMMAND "${PROGRAM}" --gtest_list_tests
  OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status TIMEOUT 120)
if(NOT status EQUAL 0)
  # The program cannot list its tests: a test named after it fails, and the warning says why.
  string(REPLACE "\n" " " errors "${errors}")
  add_test("${NAME}_NOT_LISTED" "${CMAKE}" -E false)
  message(WARNING "${PROGRAM} --gtest_list_tests ended with ${status}: ${errors}")
  return()
endif()

# A listing line without leading blanks names a suite ("Suite." or "Prefix/Suite/0.  # TypeParam
# = ..."); the indented lines below it are its tests. The comments (printed parameters) go first:
# their semicolons and brackets would split the list elsewhere.
string(REGEX REPLACE "  #[^\n]*" "" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
set(count 0)
macro(_vq_add_suite)
  if(NOT suite STREQUAL "" AND count GREATER 0)
    math(EXPR timeout "${TIMEOUT} * ${count}")
    if(timeout GREATER SUITE_TIMEOUT)
      set(timeout ${SUITE_TIMEOUT})
    endif()
    # Named after the program too: two programs may have suites of one name.
    # A suite whose every test skipped itself passes no test; nor does one whose every test
    # failed, which must fail: the runner marks the first skipped only once the run has passed.
    add_test("${NAME}:${suite}" "${CMAKE}" "-DCOMMAND=${PROGRAM}|--gtest_filter=${suite}.*" -DEXIT=0
      "-DOUTPUT=\\[==========\\] ${count} tests? from 1 test suite ran\\."
      "-DSKIPPED=\\[  SKIPPED \\] ${count} tests?," -P "${TOOL_TEST}")
    set_tests_properties("${NAME}:${suite}" PROPERTIES TIMEOUT ${timeout} ENVIRONMENT "${ENVIRONMENT}"
      SKIP_REGULAR_EXPRESSION "tool_test: skipped")
  endif()
endmacro()
foreach(line IN LISTS lines)
  if(line MATCHES "^([^ ]+)\\.$")
    _vq_add_suite()
    set(suite "${CMAKE_MATCH_1}")
    set(count 0)
  elseif(line MATCHES "^  [^ ]")
    math(EXPR count "${count} + 1")
  endif()
endforeach()
_vq_add_suite()
