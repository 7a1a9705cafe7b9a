// Compile-time proof that the library's public header and the demo's entry-point list agree:
// every ApiTable field has exactly the type of a pointer to the exported function, the table
// holds the module handle plus exactly 61 entry points, and each of them is in the library's
// export list.
#include <type_traits>

#include "binding/playback_api.h"
#include "tavrine.h"

#define TAVRINE_PROC(result, name, params, args)                                  \
  static_assert(std::is_same<decltype(ApiTable::name), decltype(&::name)>::value, \
                #name " differs between tavrine.h and the entry-point list");
#include "binding/playback_procs.h"
#undef TAVRINE_PROC

constexpr int kEntryPointCount = 0
#define TAVRINE_PROC(result, name, params, args) +1
#include "binding/playback_procs.h"
#undef TAVRINE_PROC
    ;
static_assert(kEntryPointCount == 61, "the library has 61 entry points");
static_assert(sizeof(ApiTable) == 62 * sizeof(void*), "module handle plus one pointer per entry point");

constexpr const char* kLibraryExports[] = {
#define TAVRINE_EXPORT(result, name, params) #name,
#include "api/exports.h"
#undef TAVRINE_EXPORT
};

constexpr bool SameName(const char* a, const char* b) {
  while (*a != '\0' && *a == *b)
    ++a, ++b;
  return *a == *b;
}

constexpr bool LibraryExports(const char* name) {
  for (const char* exported : kLibraryExports)
    if (SameName(exported, name)) return true;
  return false;
}

#define TAVRINE_PROC(result, name, params, args) \
  static_assert(LibraryExports(#name), #name " is bound by the demo but not in the library's export list");
#include "binding/playback_procs.h"
#undef TAVRINE_PROC

int main() {
  return 0;
}
