# Writes the library's export files from its one list (cmake -P, run by the build):
#
#   -DLIST=library/src/api/exports.h -DHEADER=library/include/tavrine.h -DMAP=... -DDEF=...
#
# MAP is the Linux version script (the listed names global, every other symbol local), DEF the
# Windows module definition of tavrine.dll. The list and the functions tavrine.h declares must
# name the same functions; each difference is named on its own line, then the build fails.
# (That each entry also has the header's type is proven by the compiler: exports_check.cpp.)
cmake_minimum_required(VERSION 3.25)
include(${CMAKE_CURRENT_LIST_DIR}/entry_point_names.cmake)
tavrine_read_entry_point_names(${LIST} listed)
if(NOT listed)
  message(FATAL_ERROR "${LIST}: no TAVRINE_EXPORT entries")
endif()

# Each declaration in tavrine.h starts a line: `TAVRINE_API <result> <name>(`.
file(STRINGS ${HEADER} lines REGEX "^TAVRINE_API ")
set(declared)
foreach(line IN LISTS lines)
  if(NOT line MATCHES "^TAVRINE_API [^(]*[ *]([A-Za-z_][A-Za-z_0-9]*)\\(")
    message(FATAL_ERROR "${HEADER}: cannot read a declaration from: ${line}")
  endif()
  list(APPEND declared ${CMAKE_MATCH_1})
endforeach()

set(faults 0)
foreach(name IN LISTS declared)
  if(NOT name IN_LIST listed)
    message("tavrine.h declares ${name}, which the export list lacks")
    math(EXPR faults "${faults} + 1")
  endif()
endforeach()
set(seen)
foreach(name IN LISTS listed)
  if(name IN_LIST seen)
    message("the export list names ${name} twice")
    math(EXPR faults "${faults} + 1")
  elseif(NOT name IN_LIST declared)
    message("the export list names ${name}, which tavrine.h does not declare")
    math(EXPR faults "${faults} + 1")
  endif()
  list(APPEND seen ${name})
endforeach()
if(faults GREATER 0)
  message(FATAL_ERROR "${LIST}: ${faults} fault(s)")
endif()

list(JOIN listed ";\n    " globals)
file(WRITE ${MAP} "/* Generated from library/src/api/exports.h: the library's exports, nothing else. */
{
  global:
    ${globals};
  local:
    *;
};
")
list(JOIN listed "\n  " exports)
file(WRITE ${DEF} "; Generated from library/src/api/exports.h: the library's exports, nothing else.
LIBRARY tavrine.dll
EXPORTS
  ${exports}
")
