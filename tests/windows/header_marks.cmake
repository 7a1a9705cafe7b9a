# How tavrine.h declares the entry points to the Windows compiler, from the assembly it writes
# (cmake -P, run by ctest): a program calls them through the import table (dllimport:
# __imp_<name>) and exports nothing; a program against the static library (TAVRINE_STATIC) calls
# them directly; the library's own build (TAVRINE_BUILDING_LIBRARY) exports its definitions.
#
#   -DCC=<the MinGW C compiler> -DINCLUDE=<library/include> -DWORK=<scratch directory>
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/calls.c "#include <tavrine.h>\nconst char* Call(void) { return Opus_GetLastError(); }\n")
file(WRITE ${WORK}/defines.c "#include <tavrine.h>\nconst char* Opus_GetLastError(void) { return \"\"; }\n")

# case: source, definition, what the assembly must hold, what it must not
set(cases
  "program|calls.c||__imp_Opus_GetLastError|-export:"
  "static|calls.c|-DTAVRINE_STATIC|call[ \t]+Opus_GetLastError|__imp_Opus_GetLastError"
  "library|defines.c|-DTAVRINE_BUILDING_LIBRARY|-export:[\\\\\"]*Opus_GetLastError|__imp_")
set(faults 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 what)
  list(GET fields 1 source)
  list(GET fields 2 definition)
  list(GET fields 3 wanted)
  list(GET fields 4 unwanted)
  execute_process(COMMAND ${CC} -S -O0 -Werror -I${INCLUDE} ${definition} -o ${WORK}/${what}.s ${WORK}/${source}
                  RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message("${what}: the compiler failed: ${err}")
    math(EXPR faults "${faults} + 1")
    continue()
  endif()
  file(READ ${WORK}/${what}.s assembly)
  if(NOT assembly MATCHES "${wanted}")
    message("${what}: the assembly lacks '${wanted}'")
    math(EXPR faults "${faults} + 1")
  endif()
  if(assembly MATCHES "${unwanted}")
    message("${what}: the assembly holds '${unwanted}'")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "tavrine.h: ${faults} fault(s)")
endif()
message("tavrine.h: dllimport for programs, nothing for the static library, dllexport for its own build")
