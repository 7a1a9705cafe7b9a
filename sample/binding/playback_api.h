// The playback library as the demo sees it: the table of its 61 entry points, bound at run time
// by name, and the binder that fills it.
#pragma once

#include <cstdint>

#include "platform/wide_char.h"

// Opaque handles made by the library; null means none or failure.
typedef struct OpusPlayer* PlayerHandle;
typedef struct OpusCrossfade* CrossfadeHandle;

// Player event callbacks. The library calls them on a thread of its own.
typedef void (*EventCallback)(void* user);
typedef void (*CueCallback)(int32_t cueId, void* user);

// The library's module handle followed by one field per entry point, in slot order. Written once
// by BindPlaybackApi, only read afterwards.
struct ApiTable {
  void* module;
#define TAVRINE_PROC(result, name, params, args) result(*name) params;
#include "binding/playback_procs.h"
#undef TAVRINE_PROC
};

// Loads the library by bare file name and binds all 61 entry points in slot order. Prints the
// load failure or the first missing entry point and returns false; on success prints the
// library's version and build information and returns true. The table must be all null.
bool BindPlaybackApi(ApiTable& api, const WideChar* fileName);
