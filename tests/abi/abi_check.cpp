// Compile-time proof that the library's public header and the demo's entry-point list agree:
// every ApiTable field has exactly the type of a pointer to the exported function, and the
// table holds the module handle plus exactly 61 entry points.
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
static_assert(kEntryPointCount == 61, "the demo binds 61 entry points");

// The entry points the demo does not bind: each line names a function of tavrine.h with exactly
// the line's result and parameters.
#define TAVRINE_PROC(result, name, params, args)                          \
  static_assert(std::is_same<result(*) params, decltype(&::name)>::value, \
                #name " differs between tavrine.h and the list");
#include "source_entry_points.h"
#undef TAVRINE_PROC
static_assert(sizeof(ApiTable) == 62 * sizeof(void*), "module handle plus one pointer per entry point");

int main() {
  return 0;
}
