// The 61 exports of the fake library, generated from the one entry-point list.
#include "fake_engine.h"

#if defined(_WIN32)
#define FAKE_EXPORT extern "C"  // tavrine.dll's exports come from its module-definition file
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

#define TAVRINE_PROC(result, name, params, args)            \
  FAKE_EXPORT result name params {                          \
    return fake::Call<result>(#name, std::make_tuple args); \
  }
#include "binding/playback_procs.h"
#undef TAVRINE_PROC
