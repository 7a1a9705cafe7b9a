# Below the entry points no code reaches the library instance through the process-wide pointer:
# objects get the context, or what they use of it, when they are made. Fails when a file under
# library/src/core or library/src/io calls LibraryContext::Current() (its own declaration and
# definition aside), or when one under library/src/io includes the context's header.
#
#   cmake -DSOURCE_DIR=<tree> -P check_layering.cmake
if(NOT SOURCE_DIR)
  message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
file(GLOB_RECURSE core_io ${SOURCE_DIR}/library/src/core/* ${SOURCE_DIR}/library/src/io/*)
file(GLOB_RECURSE io ${SOURCE_DIR}/library/src/io/*)
if(NOT core_io OR NOT io)
  message(FATAL_ERROR "no sources under ${SOURCE_DIR}/library/src/core and io")
endif()

set(faults "")
foreach(path IN LISTS core_io)
  file(READ ${path} text)
  # Comments may name it; only code counts.
  string(REGEX REPLACE "//[^\n]*" "" code "${text}")
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" "" code "${code}")
  string(REPLACE "static LibraryContext* Current();" "" code "${code}")
  string(REPLACE "LibraryContext* LibraryContext::Current() {" "" code "${code}")
  string(REGEX MATCHALL "Current[ \t\r\n]*\\(" calls "${code}")
  if(calls)
    list(APPEND faults "${path}: calls Current()")
  endif()
endforeach()
foreach(path IN LISTS io)
  file(READ ${path} text)
  if(text MATCHES "#[ \t]*include[ \t]*[\"<]core/library_context\\.h[\">]")
    list(APPEND faults "${path}: includes core/library_context.h")
  endif()
endforeach()

if(faults)
  string(REPLACE ";" "\n  " listed "${faults}")
  message(FATAL_ERROR "code below the entry points reaches the library instance:\n  ${listed}")
endif()
list(LENGTH core_io checked)
message(STATUS "${checked} files under core/ and io/ reach no global context")
