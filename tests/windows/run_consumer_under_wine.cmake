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
# As the wine tests run the programs: no .NET or HTML engine to install, no PulseAudio driver.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=;winepulse.drv=d")
get_filename_component(dir ${PROGRAM} DIRECTORY)
# Into files, not pipes: the prefix's services that the first program starts keep wine's
# descriptors open past its exit, and reading a pipe to its end would wait for them.
execute_process(COMMAND ${WINE} ${PROGRAM} ${windows_path} WORKING_DIRECTORY ${dir}
                RESULT_VARIABLE rc OUTPUT_FILE ${PROGRAM}.out ERROR_FILE ${PROGRAM}.err TIMEOUT 240)
file(READ ${PROGRAM}.out out)
file(READ ${PROGRAM}.err err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "${EXPECTED}")
  message(FATAL_ERROR "${PROGRAM} under wine (${rc}):\n${out}\n${err}")
endif()
message("${PROGRAM}: ${out}")
