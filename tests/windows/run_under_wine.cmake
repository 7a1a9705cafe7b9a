# Runs tavrine_sample.exe under wine with its output redirected to a file and checks the output
# byte for byte: the expected text (UTF-8, "\n" line ends) as CP932 with the C runtime's "\r\n",
# and the exit status (cmake -P, on the build machine):
#
#   -DWINE=... -DICONV=... -DWINEPREFIX=... -DPROGRAM=dir/tavrine_sample.exe -DARGS=a;b
#   -DEXPECTED=expected.txt -DEXIT_CODE=1 -DWORK=scratch directory
#   [-DFAKE_SCRIPT=script]  the fake library's script (TAVRINE_FAKE_SCRIPT), copied beside the program
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${WORK})
get_filename_component(name ${EXPECTED} NAME_WE)
set(actual ${WORK}/${name}.out)
set(wanted ${WORK}/${name}.expected)

# The expected bytes: the text with Windows line ends, converted to CP932 by the host's iconv.
file(READ ${EXPECTED} text)
string(REPLACE "\n" "\r\n" text "${text}")
file(WRITE ${WORK}/${name}.expected-utf8 "${text}")
execute_process(COMMAND ${ICONV} -f UTF-8 -t CP932 ${WORK}/${name}.expected-utf8
                OUTPUT_FILE ${wanted} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "iconv cannot convert ${EXPECTED} to CP932")
endif()

get_filename_component(directory ${PROGRAM} DIRECTORY)
set(ENV{WINEPREFIX} ${WINEPREFIX})
set(ENV{WINEDEBUG} -all)
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")  # no installer dialogs for .NET or Gecko
if(FAKE_SCRIPT)
  # By a name relative to the program's directory: the program sees Windows paths.
  configure_file(${FAKE_SCRIPT} ${directory}/fake.script COPYONLY)
  set(ENV{TAVRINE_FAKE_SCRIPT} fake.script)
endif()
execute_process(COMMAND ${WINE} ${PROGRAM} ${ARGS}
                WORKING_DIRECTORY ${directory}
                INPUT_FILE /dev/null OUTPUT_FILE ${actual} ERROR_VARIABLE errors
                RESULT_VARIABLE exitCode TIMEOUT 120)

file(READ ${actual} actualHex HEX)
file(READ ${wanted} wantedHex HEX)
set(faults 0)
if(NOT actualHex STREQUAL wantedHex)
  file(READ ${actual} shown)
  message("output differs from ${EXPECTED}\n  expected (hex): ${wantedHex}\n  actual (hex):   ${actualHex}\n  actual: ${shown}")
  math(EXPR faults "${faults} + 1")
endif()
if(NOT exitCode STREQUAL EXIT_CODE)
  message("exit status ${exitCode}, expected ${EXIT_CODE}; wine said: ${errors}")
  math(EXPR faults "${faults} + 1")
endif()
if(faults GREATER 0)
  message(FATAL_ERROR "${name}: ${faults} fault(s)")
endif()
string(LENGTH "${actualHex}" hexLength)
math(EXPR bytes "${hexLength} / 2")
message("${name}: ${bytes} bytes of CP932 as expected, exit status ${exitCode}")
