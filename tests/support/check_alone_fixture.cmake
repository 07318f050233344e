# Configures the units of tests/data/check_alone (no build: check-alone reads
# the sources and the compile commands alone) and runs scripts/check-alone
# over them: it must fail, naming each file that leans on its neighbour.
#
#   cmake -D SOURCE=... -D FOLDER=... -D CHECK=... -D COMPILER=... -D OUTPUT_MATCHES=regex -P check_alone_fixture.cmake
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${FOLDER}")
execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${FOLDER}" -G Ninja "-DCMAKE_CXX_COMPILER=${COMPILER}"
  RESULT_VARIABLE status OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "the fixture's units could not be configured:\n${output}")
endif()
set(PROGRAM "${CHECK}")
set(ARGS "${FOLDER}")
set(EXPECTED 1)
include(${CMAKE_CURRENT_LIST_DIR}/expect_exit.cmake)
