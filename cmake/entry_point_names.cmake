# The entry-point names of one of the two lists, in their order: the library's exports
# (library/src/api/exports.h, lines `TAVRINE_EXPORT(result, name, (params))`) or the demo's
# bindings (sample/binding/playback_procs.h, lines `TAVRINE_PROC(result, name, (params), (args))`).
function(tavrine_read_entry_point_names header out)
  file(STRINGS ${header} lines REGEX "^TAVRINE_(EXPORT|PROC)\\(")
  set(names)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^TAVRINE_(EXPORT|PROC)\\([^,]+, *([A-Za-z_][A-Za-z_0-9]*) *,")
      message(FATAL_ERROR "${header}: cannot read an entry point from: ${line}")
    endif()
    list(APPEND names ${CMAKE_MATCH_2})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
