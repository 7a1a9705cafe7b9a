# Builds and runs summary_fixture with ctest as scripts/test runs a suite (junit file and console
# log in one directory), then checks what scripts/test-summary makes of it: the counts, the skip
# reasons as the tests gave them, each failed test with how it failed and the end of its output,
# its whole output kept in a file, a suite that failed before its tests, the exit status, and the
# width of every line.
set(logs ${WORK}/logs)
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${logs})

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "${ARGN} failed (${status}):\n${out}")
  endif()
endfunction()
run(${CMAKE_COMMAND} -S ${FIXTURE} -B ${WORK}/build -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_BUILD_TYPE=Release)
run(${CMAKE_COMMAND} --build ${WORK}/build)

# The failing run, and one of its passing and skipped tests alone.
execute_process(COMMAND ${CMAKE_COMMAND} -E env CTEST_OUTPUT_ON_FAILURE=1
                        ctest --test-dir ${WORK}/build -j 4 --output-junit ${logs}/fixture.junit.xml
                RESULT_VARIABLE status OUTPUT_FILE ${logs}/fixture.log ERROR_FILE ${logs}/fixture.log)
if(status EQUAL 0)
  message(FATAL_ERROR "the fixture's ctest run passed")
endif()
file(WRITE ${logs}/fixture.result "result=failed\nstep=\nseconds=75\nnote=\n")
run(ctest --test-dir ${WORK}/build -R "^Cases.Passes$|Cases.Skips|SkipCode" --output-junit ${logs}/clean.junit.xml
    OUTPUT_FILE ${logs}/clean.log)
file(WRITE ${logs}/clean.result "result=passed\nstep=\nseconds=3\nnote=\n")
# A suite whose build failed, and one not run.
file(WRITE ${logs}/broken.log "[ 50%] Building CXX object x.cpp.o\nx.cpp:3:5: error: 'y' was not declared\n"
           "make[2]: *** [x.cpp.o] Error 1\nmake: leaving\n")
file(WRITE ${logs}/broken.result "result=failed\nstep=build\nseconds=12\nnote=\n")
file(WRITE ${logs}/absent.result "result=skipped\nstep=\nseconds=0\nnote=no cross toolchain on this machine\n")

function(summary expected_status out_var)
  # From the directory above the logs, as scripts/test runs it, so the paths shown are short.
  execute_process(COMMAND ${PYTHON} ${SUMMARY} ${ARGN} WORKING_DIRECTORY ${WORK} RESULT_VARIABLE status
                  OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT status EQUAL expected_status)
    message(FATAL_ERROR "test-summary ${ARGN} exited ${status}, not ${expected_status}:\n${out}${err}")
  endif()
  set(${out_var} "${out}" PARENT_SCOPE)
endfunction()
function(expect text piece)
  string(FIND "${text}" "${piece}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "missing from the summary: \"${piece}\"\n--- the summary:\n${text}")
  endif()
endfunction()
function(expect_not text piece)
  string(FIND "${text}" "${piece}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "in the summary, and should not be: \"${piece}\"\n--- the summary:\n${text}")
  endif()
endfunction()

function(expect_row text pattern)
  string(REGEX MATCH "\n${pattern}\n" row "${text}")
  if(NOT row)
    message(FATAL_ERROR "no line matching '${pattern}' in the summary:\n${text}")
  endif()
endfunction()

summary(0 line --line logs fixture)
expect("${line}" "fixture: 3 passed, 4 failed, 6 skipped (1 min 15 s)")

summary(1 all --seconds 754 logs fixture broken absent)
expect_row("${all}" "fixture +3 +4 +6 +1:15")
# Skip reasons: GoogleTest's text unescaped, a skipping program's last line, a disabled test.
expect("${all}" "fixture (1 test): no <AVX2> & no \"SSE\" here\n    Cases.Skips\n")
expect("${all}" "fixture (1 test): no cross toolchain here\n    SkipCode\n")
expect("${all}" "fixture (1 test): disabled in its CMake file\n    Disabled\n")
# The instances of one parameterised test under one name; a lone instance named whole.
expect("${all}" "fixture (3 tests): no wide kernels here\n")
# (ctest names an instance by its index or by its value, as CMake's version has it.)
expect_row("${all}" "    Widths/Unsupported\\.Skips/\n      [0-9], [0-9]")
expect_row("${all}" "    Kernels/Unsupported\\.Skips/[0-9]")
# Failed tests, with ctest's reason and the end of their output without GoogleTest's trailer.
expect("${all}" "fixture: Cases.Fails (Failed)\n    whole output: logs/fixture/failed/Cases.Fails.log\n")
expect("${all}" "    | line 39 of noise\n")
expect("${all}" "    | one is not two\n")
expect_not("${all}" "line 10 of noise")
expect_not("${all}" "[  FAILED  ]")
expect("${all}" "fixture: Cases.Crashes (Subprocess aborted)\n")
expect("${all}" "    | about to abort\n")
expect("${all}" "fixture: Missing (not run: Unable to find executable)\n")
expect("${all}" "fixture: Slow (Timeout)\n")
file(READ ${logs}/fixture/failed/Cases.Fails.log whole)
expect("${whole}" "line 0 of noise\n")
expect("${whole}" "one is not two")
# The suite that failed at its build, with the compiler's error.
expect_row("${all}" "broken +- +- +- +0:12  FAILED at the build step")
expect("${all}" "  | x.cpp:3:5: error: 'y' was not declared\n")
# A note too long for its row goes under it.
expect_row("${all}" "absent +- +- +- +-\n    skipped: no cross toolchain on this machine")
expect("${all}" "\nFAILED: fixture, broken; skipped: absent (12 min 34 s)\n")

# The summary's own lines, not the excerpts of output it quotes ("| ..."), fit in 80 columns.
string(REGEX REPLACE "\n *\\| [^\n]*" "" own "${all}")
string(REPEAT "[^\n]" 81 too_wide)
string(REGEX MATCH "${too_wide}[^\n]*" wide "${own}")
if(wide)
  message(FATAL_ERROR "a line wider than 80 columns in the summary: ${wide}")
endif()

# Skips alone do not fail a run.
summary(0 clean --seconds 3 logs clean absent)
expect_row("${clean}" "clean +1 +0 +2 +0:03")
expect("${clean}" "\nPassed: clean; skipped: absent (3 s)\n")
expect_not("${clean}" "Failed tests")
