# A project outside the tree uses the library as a game would, and its program (consumer.c) runs
# (cmake -P, run by ctest):
#
#   -DMODE=shared  -DBUILD_DIR=<the tree under test>   installs that tree
#   -DMODE=static  -DSOURCE_DIR=<the source tree>      builds and installs it with BUILD_SHARED_LIBS=OFF
#       then find_package(tavrine 1.0 CONFIG REQUIRED) gives tavrine::tavrine of that type, 2.0,
#       1.1 and 0.9 are refused (SameMajorVersion), and the program links and runs; so it does when
#       built by pkg-config's flags alone (--static for the static library)
#   -DMODE=fetchcontent -DSOURCE_DIR=<the source tree>
#       the source tree through FetchContent (SOURCE_DIR, no download), configured where neither
#       GoogleTest nor libopusenc can be found: the build holds only the library's targets and no
#       test, and the program links and runs
#
# Common: -DWORK=<scratch directory> -DCONSUMER=<consumer.c> -DFILE=<an Opus file it plays>
#         -DCC=<C compiler> -DJOBS=<build jobs>
cmake_minimum_required(VERSION 3.25)

function(run)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "WHAT;DIR" "COMMAND")
  if(NOT arg_DIR)
    set(arg_DIR ${WORK})
  endif()
  execute_process(COMMAND ${arg_COMMAND} WORKING_DIRECTORY ${arg_DIR}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${arg_WHAT} failed (${rc}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

# Runs the built program on FILE from another directory, without LD_LIBRARY_PATH.
function(run_consumer program what)
  unset(ENV{LD_LIBRARY_PATH})
  run(WHAT "${what}" DIR / COMMAND ${program} ${FILE})
  if(NOT run_output MATCHES "^consumer: ok, version 1\\.0\\.0, peak ")
    message(FATAL_ERROR "${what}: unexpected output:\n${run_output}")
  endif()
  message("${what}: ${run_output}")
endfunction()

file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
set(prefix ${WORK}/prefix)
set(project ${WORK}/project)
file(COPY ${CONSUMER} DESTINATION ${project})
get_filename_component(source_name ${CONSUMER} NAME)

if(MODE STREQUAL "shared" OR MODE STREQUAL "static")
  if(MODE STREQUAL "shared")
    set(tree ${BUILD_DIR})
    set(type SHARED_LIBRARY)
  else()
    set(tree ${WORK}/library)
    set(type STATIC_LIBRARY)
    run(WHAT "configuring the static library" COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${tree}
        -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=OFF)
    run(WHAT "building the static library" COMMAND ${CMAKE_COMMAND} --build ${tree} --parallel ${JOBS})
    # The export list was held against the header there too (cmake/export_files.cmake).
    if(NOT EXISTS ${tree}/library/tavrine.map)
      message(FATAL_ERROR "the static build did not write the export files from the list")
    endif()
  endif()
  run(WHAT "cmake --install" COMMAND ${CMAKE_COMMAND} --install ${tree} --prefix ${prefix})
  foreach(file include/tavrine.h lib/pkgconfig/tavrine.pc lib/cmake/tavrine/tavrineConfig.cmake
          lib/cmake/tavrine/tavrineConfigVersion.cmake)
    if(NOT EXISTS ${prefix}/${file})
      message(FATAL_ERROR "not installed: ${file}")
    endif()
  endforeach()
  file(GLOB shared_files ${prefix}/lib/libtavrine.so*)
  if(MODE STREQUAL "static")
    if(NOT EXISTS ${prefix}/lib/libtavrine.a OR shared_files OR EXISTS ${prefix}/bin/tavrine_sample)
      message(FATAL_ERROR "the static install holds not only libtavrine.a: ${shared_files}")
    endif()
  elseif(NOT shared_files)
    message(FATAL_ERROR "no libtavrine.so installed")
  endif()

  file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES C)
foreach(refused 2.0 1.1 0.9)
  find_package(tavrine \${refused} CONFIG QUIET)
  if(tavrine_FOUND)
    message(FATAL_ERROR \"find_package(tavrine \${refused}) accepted version \${tavrine_VERSION}\")
  endif()
endforeach()
find_package(tavrine 1.0 CONFIG REQUIRED)
get_target_property(type tavrine::tavrine TYPE)
if(NOT type STREQUAL \"${type}\")
  message(FATAL_ERROR \"tavrine::tavrine is a \${type}, not a ${type}\")
endif()
add_executable(consumer ${source_name})
target_link_libraries(consumer PRIVATE tavrine::tavrine)
")
  run(WHAT "configuring the consumer" COMMAND ${CMAKE_COMMAND} -S ${project} -B ${WORK}/consumer
      -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_BUILD_TYPE=Release)
  run(WHAT "building the consumer" COMMAND ${CMAKE_COMMAND} --build ${WORK}/consumer)
  run_consumer(${WORK}/consumer/consumer "the CMake package's consumer (${MODE})")

  # pkg-config's flags alone.
  set(ENV{PKG_CONFIG_PATH} ${prefix}/lib/pkgconfig)
  set(pc_args --cflags --libs tavrine)
  if(MODE STREQUAL "static")
    list(PREPEND pc_args --static)
  endif()
  run(WHAT "pkg-config ${pc_args}" COMMAND pkg-config ${pc_args})
  separate_arguments(flags UNIX_COMMAND "${run_output}")
  set(rpath)
  if(MODE STREQUAL "shared")
    set(rpath -Wl,-rpath,${prefix}/lib)
  endif()
  run(WHAT "compiling with pkg-config's flags" COMMAND ${CC} -o ${WORK}/pc_consumer ${project}/${source_name} ${flags} ${rpath})
  run_consumer(${WORK}/pc_consumer "the pkg-config consumer (${MODE})")

elseif(MODE STREQUAL "fetchcontent")
  # pkg-config's modules of this machine but libopusenc.
  set(pc_dir ${WORK}/pkgconfig)
  file(MAKE_DIRECTORY ${pc_dir})
  run(WHAT "pkg-config's search path" COMMAND pkg-config --variable pc_path pkg-config)
  string(STRIP "${run_output}" pc_path)
  string(REPLACE ":" ";" pc_path "${pc_path}")
  foreach(dir IN LISTS pc_path)
    file(GLOB modules ${dir}/*.pc)
    foreach(module IN LISTS modules)
      get_filename_component(name ${module} NAME)
      if(NOT name STREQUAL "libopusenc.pc" AND NOT EXISTS ${pc_dir}/${name})
        file(COPY ${module} DESTINATION ${pc_dir})
      endif()
    endforeach()
  endforeach()
  set(ENV{PKG_CONFIG_LIBDIR} ${pc_dir})
  unset(ENV{PKG_CONFIG_PATH})
  execute_process(COMMAND pkg-config --exists libopusenc RESULT_VARIABLE opusenc_rc)
  execute_process(COMMAND pkg-config --exists opusfile sdl2 RESULT_VARIABLE deps_rc)
  if(opusenc_rc EQUAL 0 OR NOT deps_rc EQUAL 0)
    message(FATAL_ERROR "the restricted pkg-config path is wrong (libopusenc: ${opusenc_rc}, the library's modules: ${deps_rc})")
  endif()

  file(WRITE ${project}/CMakeLists.txt "cmake_minimum_required(VERSION 3.25)
project(game LANGUAGES C)
include(FetchContent)
FetchContent_Declare(tavrine SOURCE_DIR \"${SOURCE_DIR}\")
FetchContent_MakeAvailable(tavrine)
add_executable(game ${source_name})
target_link_libraries(game PRIVATE tavrine::tavrine)
")
  set(build ${WORK}/game)
  # The CMake file API's view of the configured targets.
  file(WRITE ${build}/.cmake/api/v1/query/codemodel-v2 "")
  run(WHAT "configuring the game" COMMAND ${CMAKE_COMMAND} -S ${project} -B ${build} -DCMAKE_BUILD_TYPE=Release
      -DFETCHCONTENT_FULLY_DISCONNECTED=ON -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
      -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON)

  file(GLOB index ${build}/.cmake/api/v1/reply/index-*.json)
  file(READ ${index} index_json)
  string(JSON codemodel_file GET "${index_json}" reply codemodel-v2 jsonFile)
  file(READ ${build}/.cmake/api/v1/reply/${codemodel_file} codemodel)
  string(JSON count LENGTH "${codemodel}" configurations 0 targets)
  set(targets)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON name GET "${codemodel}" configurations 0 targets ${i} name)
    list(APPEND targets ${name})
  endforeach()
  list(SORT targets)
  if(NOT targets STREQUAL "game;tavrine;tavrine_objects")
    message(FATAL_ERROR "the game's build holds more than the library: ${targets}")
  endif()
  run(WHAT "ctest -N" COMMAND ${CMAKE_CTEST_COMMAND} -N DIR ${build})
  if(NOT run_output MATCHES "Total Tests: 0")
    message(FATAL_ERROR "the game's build has tests:\n${run_output}")
  endif()

  run(WHAT "building the game" COMMAND ${CMAKE_COMMAND} --build ${build} --parallel ${JOBS})
  run_consumer(${build}/game "the FetchContent game")
else()
  message(FATAL_ERROR "MODE must be shared, static or fetchcontent")
endif()
