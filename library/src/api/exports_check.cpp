// Compile-time proof that the export list and the public header agree: every entry of
// api/exports.h names a function tavrine.h declares, with exactly the result and parameters the
// list gives. (That the header declares no function the list lacks is checked by the build's
// cmake/export_files.cmake.)
#include <type_traits>

#include "tavrine.h"

#define TAVRINE_EXPORT(result, name, params)                              \
  static_assert(std::is_same<result(*) params, decltype(&::name)>::value, \
                #name " differs between tavrine.h and the export list");
#include "api/exports.h"
#undef TAVRINE_EXPORT
