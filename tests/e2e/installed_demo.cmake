# Installs the build into a fresh prefix and runs the installed demo from elsewhere: the binary
# finds the library through its RUNPATH ($ORIGIN/../lib), and pkg-config finds the library.
# Arguments: -DBUILD_DIR= -DPREFIX= -DBGM=
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE rc OUTPUT_QUIET)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${rc}")
endif()
foreach(file bin/tavrine_sample lib/libtavrine.so include/tavrine.h lib/pkgconfig/tavrine.pc)
  if(NOT EXISTS ${PREFIX}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

file(WRITE ${PREFIX}/keys "q")
set(ENV{SDL_AUDIODRIVER} dummy)
unset(ENV{LD_LIBRARY_PATH})
execute_process(COMMAND ${PREFIX}/bin/tavrine_sample ${BGM}
                WORKING_DIRECTORY /
                INPUT_FILE ${PREFIX}/keys
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT out MATCHES "\\[INFO\\] 終了しました")
  message(FATAL_ERROR "the installed demo failed (${rc}):\n${out}\n${err}")
endif()

set(ENV{PKG_CONFIG_PATH} ${PREFIX}/lib/pkgconfig)
execute_process(COMMAND pkg-config --libs --cflags tavrine RESULT_VARIABLE rc OUTPUT_VARIABLE flags)
if(NOT rc EQUAL 0 OR NOT flags MATCHES "-ltavrine")
  message(FATAL_ERROR "pkg-config does not find the installed library: ${flags}")
endif()
