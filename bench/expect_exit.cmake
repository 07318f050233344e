# Runs a program and passes only when it exits with the status expected: a
# check that a run fails must not pass on a crash, or on a failure of another
# kind.
#
#   cmake -D PROGRAM=... -D EXPECTED=n -P expect_exit.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${PROGRAM}" RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT "${status}" STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "${PROGRAM} ended with \"${status}\"; expected exit status ${EXPECTED}")
endif()
