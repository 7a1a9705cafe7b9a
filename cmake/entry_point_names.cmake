# The playback library's entry-point names in slot order, read from the one list
# (sample/binding/playback_procs.h, lines `TAVRINE_PROC(result, name, (params), (args))`).
function(tavrine_read_entry_point_names header out)
  file(STRINGS ${header} lines REGEX "^TAVRINE_PROC\\(")
  set(names)
  foreach(line IN LISTS lines)
    if(NOT line MATCHES "^TAVRINE_PROC\\([^,]+, *([A-Za-z_][A-Za-z_0-9]*) *,")
      message(FATAL_ERROR "${header}: cannot read an entry point from: ${line}")
    endif()
    list(APPEND names ${CMAKE_MATCH_1})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
