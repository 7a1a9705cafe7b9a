# pkg-config modules linked statically, as the Windows build links its dependencies: the imported
# target PkgConfig::<prefix> that pkg_check_modules(IMPORTED_TARGET) would make, but from the
# module's static link line (its Libs.private and its private requirements' libraries too).
# SDL2's -lmingw32 and -mwindows serve programs that take SDL's main and are left out.
macro(tavrine_static_pkg_module prefix module)
  # Asked again on every configure: a new prefix from scripts/setup-windows replaces the old one.
  unset(__pkg_config_checked_${prefix} CACHE)
  pkg_check_modules(${prefix} REQUIRED ${module})
  add_library(PkgConfig::${prefix} INTERFACE IMPORTED GLOBAL)
  set(_tavrine_libs)
  set(_tavrine_dirs)
  set(_tavrine_options)
  foreach(_tavrine_flag IN LISTS ${prefix}_STATIC_LDFLAGS)
    if(_tavrine_flag MATCHES "^-l(mingw32|SDL2main)$" OR _tavrine_flag STREQUAL "-mwindows")
      continue()
    elseif(_tavrine_flag MATCHES "^-L(.+)")
      list(APPEND _tavrine_dirs ${CMAKE_MATCH_1})
    elseif(_tavrine_flag MATCHES "^-l")
      list(APPEND _tavrine_libs ${_tavrine_flag})
    else()
      list(APPEND _tavrine_options ${_tavrine_flag})
    endif()
  endforeach()
  set_target_properties(PkgConfig::${prefix} PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${${prefix}_STATIC_INCLUDE_DIRS}"
    INTERFACE_COMPILE_OPTIONS "${${prefix}_STATIC_CFLAGS_OTHER}"
    INTERFACE_LINK_DIRECTORIES "${_tavrine_dirs}"
    INTERFACE_LINK_LIBRARIES "${_tavrine_libs}"
    INTERFACE_LINK_OPTIONS "${_tavrine_options}")
  unset(_tavrine_libs)
  unset(_tavrine_dirs)
  unset(_tavrine_options)
  unset(_tavrine_flag)
endmacro()
