# Runs an import-library consumer (tests/package/consumer.c) under wine on an Opus file of this
# machine (cmake -P, run by ctest): it exits 0 and its output matches EXPECTED.
#
#   -DWINE= -DWINEPREFIX= -DPROGRAM= -DFILE=<an ASCII path of this machine> -DEXPECTED=<regex>
cmake_minimum_required(VERSION 3.25)

if(NOT EXISTS ${FILE})
  message(FATAL_ERROR "no fixture ${FILE} (built with the wine tests)")
endif()
# Wine's drive Z: is the root of this machine.
string(REPLACE "/" "\\" windows_path "Z:${FILE}")
set(ENV{WINEPREFIX} ${WINEPREFIX})
set(ENV{WINEDEBUG} -all)
get_filename_component(dir ${PROGRAM} DIRECTORY)
execute_process(COMMAND ${WINE} ${PROGRAM} ${windows_path} WORKING_DIRECTORY ${dir}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err TIMEOUT 240)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${EXPECTED}")
  message(FATAL_ERROR "${PROGRAM} under wine (${rc}):\n${out}\n${err}")
endif()
message("${PROGRAM}: ${out}")
