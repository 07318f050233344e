# Lists the tests of one test program and writes them for CTest as
# "<component>.<Suite>.<Test>", the component being the name of the source
# file each test is written in (its name without "_test.cpp"): a program may
# hold the tests of several files. Run after every link of the program:
#
#   cmake -D TEST_EXECUTABLE=... -D CTEST_FILE=... -D TEST_HOME=...
#         -D WORKING_DIRECTORY=... -D TEST_COST=n [-D TEST_COSTS=FILE]
#         [-D TEST_LAUNCHER=... -D TEST_MARK=...]
#         -P discover_tests.cmake
#
# TEST_COST is what a test of the program takes, about, unless TEST_COSTS (a
# file of "SECONDS NAME" lines) holds the test's measured time: CTest starts
# the costly ones first (until it has timed them itself), so the long desktop
# tests don't end a parallel run alone.
#
# Each test runs in a process of its own, as the test's own program would run
# it alone. Disabled tests are listed, disabled, under their name without the
# "DISABLED_" mark.

cmake_minimum_required(VERSION 3.25)

set(listing "${CTEST_FILE}.json")
file(REMOVE "${listing}")
execute_process(
  COMMAND "${TEST_EXECUTABLE}" --gtest_list_tests "--gtest_output=json:${listing}"
  WORKING_DIRECTORY "${WORKING_DIRECTORY}"
  TIMEOUT 120
  RESULT_VARIABLE result
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
if(NOT result EQUAL 0 OR NOT EXISTS "${listing}")
  file(REMOVE "${CTEST_FILE}")
  message(FATAL_ERROR "Could not list the tests of ${TEST_EXECUTABLE} (${result}):\n${output}")
endif()
file(READ "${listing}" json)
file(REMOVE "${listing}")

# The measured times of the longer tests (TEST_COSTS, "SECONDS NAME" lines).
set(cost_names "")
set(cost_values "")
if(TEST_COSTS)
  file(STRINGS "${TEST_COSTS}" cost_lines REGEX "^[0-9]+ ")
  foreach(line ${cost_lines})
    string(REGEX MATCH "^([0-9]+) (.+)$" ignored "${line}")
    list(APPEND cost_values "${CMAKE_MATCH_1}")
    list(APPEND cost_names "${CMAKE_MATCH_2}")
  endforeach()
endif()

set(script "")
set(names "")
# TEST_LAUNCHER, when given, starts each test (the program and its arguments
# follow it); TEST_MARK is then the mark of this tree's test daemons, which a
# program would otherwise give the daemons it starts itself.
set(launcher "")
set(environment "HOME=${TEST_HOME}")
if(TEST_LAUNCHER)
  set(launcher "\"${TEST_LAUNCHER}\" ")
  string(APPEND environment ";VELMO_TEST_DAEMON_OF=${TEST_MARK}")
endif()
string(JSON suite_count LENGTH "${json}" testsuites)
math(EXPR last_suite "${suite_count} - 1")
foreach(s RANGE ${last_suite})
  string(JSON suite GET "${json}" testsuites ${s} name)
  string(JSON test_count LENGTH "${json}" testsuites ${s} testsuite)
  math(EXPR last_test "${test_count} - 1")
  foreach(t RANGE ${last_test})
    string(JSON test GET "${json}" testsuites ${s} testsuite ${t} name)
    string(JSON file GET "${json}" testsuites ${s} testsuite ${t} file)
    get_filename_component(component "${file}" NAME)
    string(REGEX REPLACE "_test\\.cpp$" "" component "${component}")
    set(shown_suite "${suite}")
    set(shown_test "${test}")
    # "Prefix/DISABLED_Suite" and "DISABLED_Test/0" keep their other parts.
    string(REGEX REPLACE "(^|/)DISABLED_" "\\1" shown_suite "${shown_suite}")
    string(REGEX REPLACE "^DISABLED_" "" shown_test "${shown_test}")
    set(name "${component}.${shown_suite}.${shown_test}")
    # One program answers a filter by the name of a test, not by its file: two
    # files of one program must not name a test alike.
    if("${suite}.${test}" IN_LIST names)
      message(FATAL_ERROR "${TEST_EXECUTABLE} holds two tests named ${suite}.${test}: "
        "rename one, or build their files into different programs")
    endif()
    list(APPEND names "${suite}.${test}")
    set(cost "${TEST_COST}")
    list(FIND cost_names "${name}" measured)
    if(measured GREATER -1)
      list(GET cost_values ${measured} cost)
    endif()
    string(APPEND script
      "add_test([==[${name}]==] ${launcher}\"${TEST_EXECUTABLE}\" [==[--gtest_filter=${suite}.${test}]==] --gtest_also_run_disabled_tests)\n"
      "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY \"${WORKING_DIRECTORY}\""
      " SKIP_REGULAR_EXPRESSION \"\\\\[  SKIPPED \\\\]\" TIMEOUT 300 ENVIRONMENT [==[${environment}]==]"
      " FIXTURES_REQUIRED velmo_test_daemons COST ${cost}")
    if(NOT shown_suite STREQUAL suite OR NOT shown_test STREQUAL test)
      string(APPEND script " DISABLED TRUE")
    endif()
    string(APPEND script ")\n")
  endforeach()
endforeach()
file(WRITE "${CTEST_FILE}" "${script}")
