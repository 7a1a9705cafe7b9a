# Cross-compiling for 64-bit Windows with MinGW-w64 on Debian. The posix thread model, since the
# library runs std::thread and std::mutex (winpthread, linked statically like the C++ runtime).
#
# The Windows builds of libogg, opus, opusfile, SDL2 and SoundTouch come from scripts/setup-windows,
# which installs them into a cached prefix and points ${XDG_CACHE_HOME:-~/.cache}/tavrine/mingw-deps
# at it. TAVRINE_MINGW_DEPS (cache variable or environment) names another prefix.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TAVRINE_MINGW_HOST x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TAVRINE_MINGW_HOST}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TAVRINE_MINGW_HOST}-g++-posix)
set(CMAKE_RC_COMPILER ${TAVRINE_MINGW_HOST}-windres)
set(CMAKE_OBJDUMP ${TAVRINE_MINGW_HOST}-objdump CACHE FILEPATH "objdump for PE files")

set(TAVRINE_MINGW_DEPS "" CACHE PATH "Prefix of the cross-built dependencies (empty: the one scripts/setup-windows made current)")
if(TAVRINE_MINGW_DEPS)
  set(deps ${TAVRINE_MINGW_DEPS})
elseif(DEFINED ENV{TAVRINE_MINGW_DEPS} AND NOT "$ENV{TAVRINE_MINGW_DEPS}" STREQUAL "")
  set(deps $ENV{TAVRINE_MINGW_DEPS})
elseif(DEFINED ENV{XDG_CACHE_HOME} AND NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(deps $ENV{XDG_CACHE_HOME}/tavrine/mingw-deps)
else()
  set(deps $ENV{HOME}/.cache/tavrine/mingw-deps)
endif()
# The link resolved on every configure, so that a prefix made current later is picked up and the
# paths in its .pc files lie under the find root below.
get_filename_component(TAVRINE_MINGW_DEPS_DIR "${deps}" REALPATH)
unset(deps)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TAVRINE_MINGW_DEPS)

# Libraries and headers from the MinGW sysroot and the dependency prefix only; programs (the
# code generators of a build, pkg-config) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${TAVRINE_MINGW_HOST} ${TAVRINE_MINGW_DEPS_DIR})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config sees the dependency prefix's .pc files and none of the host's.
set(ENV{PKG_CONFIG_LIBDIR} ${TAVRINE_MINGW_DEPS_DIR}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")
