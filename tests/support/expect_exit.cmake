# Runs a program and passes only when it exits with the status expected (and,
# when OUTPUT_MATCHES is given, says what it should): a check that a run fails
# must not pass on a crash, or on a failure of another kind.
#
#   cmake -D PROGRAM=... [-D ARGS=a;b] -D EXPECTED=n [-D OUTPUT_MATCHES=regex] -P expect_exit.cmake
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${PROGRAM}" ${ARGS} RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
message("${output}")
if(NOT "${status}" STREQUAL "${EXPECTED}")
  message(FATAL_ERROR "${PROGRAM} ended with \"${status}\"; expected exit status ${EXPECTED}")
endif()
if(DEFINED OUTPUT_MATCHES AND NOT output MATCHES "${OUTPUT_MATCHES}")
  message(FATAL_ERROR "${PROGRAM} did not say what was expected (${OUTPUT_MATCHES})")
endif()
