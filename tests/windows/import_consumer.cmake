# Builds tests/package/consumer.c against an installed Windows build, as a Windows developer
# would (cmake -P, run by ctest). Without SOURCE_DIR: installs BUILD_DIR into a fresh prefix and
# builds, each beside a copy of the installed tavrine.dll,
#   cmake_package/  through find_package(tavrine) with MinGW (tavrine::tavrine, libtavrine.dll.a)
#   msvc_lib/       with MinGW's gcc against the MSVC import library tavrine.lib
#   msvc_link/      msvc_consumer.c, compiled for the MSVC target by clang and linked by lld-link
#                   against tavrine.lib (when LLD_LINK is given)
# With SOURCE_DIR: builds and installs a static library from it (BUILD_SHARED_LIBS=OFF), and
#   static/         through find_package(tavrine) of that install
# for the objdump and wine checks that follow.
#
#   -DWORK= -DCONSUMER= -DCC= -DTOOLCHAIN=<the MinGW toolchain file>
#   and -DBUILD_DIR= [-DMSVC_CONSUMER=<msvc_consumer.c> -DCLANG= -DLLD_LINK= -DDLLTOOL=]
#   or  -DSOURCE_DIR= -DJOBS=
cmake_minimum_required(VERSION 3.25)

function(run what)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${what} failed (${rc}):\n${out}\n${err}")
  endif()
endfunction()

file(REMOVE_RECURSE ${WORK})

# The package's consumer. The toolchain confines find_package to its own roots, so the package's
# directory is named.
set(project ${WORK}/project)
file(COPY ${CONSUMER} DESTINATION ${project})
get_filename_component(source_name ${CONSUMER} NAME)
file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES C)
find_package(tavrine 1.0 CONFIG REQUIRED)
get_target_property(type tavrine::tavrine TYPE)
if(type STREQUAL \"SHARED_LIBRARY\")
  get_target_property(implib tavrine::tavrine IMPORTED_IMPLIB_RELEASE)
  if(NOT implib MATCHES \"/lib/libtavrine\\\\.dll\\\\.a$\")
    message(FATAL_ERROR \"tavrine::tavrine links '\${implib}', not libtavrine.dll.a\")
  endif()
endif()
add_executable(consumer ${source_name})
target_link_libraries(consumer PRIVATE tavrine::tavrine)
# One file to copy, as the library.
target_link_options(consumer PRIVATE -static)
")
function(build_package_consumer package_prefix out_dir)
  set(build ${out_dir}_build)
  run("configuring the package's consumer" ${CMAKE_COMMAND} -S ${project} -B ${build}
      -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN} -DCMAKE_BUILD_TYPE=Release -Dtavrine_DIR=${package_prefix}/lib/cmake/tavrine)
  run("building the package's consumer" ${CMAKE_COMMAND} --build ${build})
  file(MAKE_DIRECTORY ${out_dir})
  file(COPY ${build}/consumer.exe DESTINATION ${out_dir})
endfunction()

if(SOURCE_DIR)
  set(tree ${WORK}/static_library)
  set(prefix ${WORK}/static_prefix)
  run("configuring the static library" ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree} -DCMAKE_TOOLCHAIN_FILE=${TOOLCHAIN}
      -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF)
  run("building the static library" ${CMAKE_COMMAND} --build ${tree} --parallel ${JOBS})
  run("installing the static library" ${CMAKE_COMMAND} --install ${tree} --prefix ${prefix})
  if(NOT EXISTS ${prefix}/lib/libtavrine.a OR EXISTS ${prefix}/bin/tavrine.dll)
    message(FATAL_ERROR "the static install holds not only libtavrine.a")
  endif()
  build_package_consumer(${prefix} ${WORK}/static)
  message("built ${WORK}/static/consumer.exe")
  return()
endif()

set(prefix ${WORK}/prefix)
run("cmake --install" ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})
foreach(file bin/tavrine.dll lib/libtavrine.dll.a lib/tavrine.lib lib/tavrine.def include/tavrine.h
        lib/cmake/tavrine/tavrineConfig.cmake lib/cmake/tavrine/tavrineConfigVersion.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

build_package_consumer(${prefix} ${WORK}/cmake_package)
file(COPY ${prefix}/bin/tavrine.dll DESTINATION ${WORK}/cmake_package)

file(MAKE_DIRECTORY ${WORK}/msvc_lib)
run("linking against tavrine.lib" ${CC} -O2 -static -I${prefix}/include -o ${WORK}/msvc_lib/consumer.exe
    ${project}/${source_name} ${prefix}/lib/tavrine.lib)
file(COPY ${prefix}/bin/tavrine.dll DESTINATION ${WORK}/msvc_lib)

if(LLD_LINK)
  # kernel32's import library for the MSVC link, made the way tavrine.lib is.
  set(dir ${WORK}/msvc_link)
  file(MAKE_DIRECTORY ${dir})
  file(WRITE ${dir}/kernel32.def "LIBRARY kernel32.dll\nEXPORTS\n  ExitProcess\n  GetStdHandle\n  WriteFile\n")
  run("writing kernel32.lib" ${DLLTOOL} -m i386:x86-64 -d ${dir}/kernel32.def -D kernel32.dll -l ${dir}/kernel32.lib)
  run("compiling for the MSVC target" ${CLANG} --target=x86_64-pc-windows-msvc -ffreestanding -fno-builtin -O2
      -Wall -Werror -I${prefix}/include -c -o ${dir}/msvc_consumer.obj ${MSVC_CONSUMER})
  run("linking with lld-link" ${LLD_LINK} /nologo /entry:Start /subsystem:console /nodefaultlib
      /out:${dir}/consumer.exe ${dir}/msvc_consumer.obj ${prefix}/lib/tavrine.lib ${dir}/kernel32.lib)
  file(COPY ${prefix}/bin/tavrine.dll DESTINATION ${dir})
endif()
message("built the consumers in ${WORK}")
