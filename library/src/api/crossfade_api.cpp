// The OpusCrossfade_* entry points: managers reached through generation-checked handles, each
// call run through the guard of api_guard.h.
#include <memory>
#include <mutex>

#include "api/guard.h"
#include "core/crossfade.h"
#include "core/handles.h"
#include "core/library_context.h"
#include "support/last_error.h"
#include "tavrine.h"

namespace tavrine {
namespace {

// Outlives every library instance, so a handle from before a re-init stays stale.
HandleTable<Crossfade> g_managers(HandleKind::kCrossfade);

OpusCrossfade* ToC(Handle h) {
  return reinterpret_cast<OpusCrossfade*>(static_cast<uintptr_t>(h.Pack()));
}
Handle FromC(OpusCrossfade* p) {
  return Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
}

void DestroyAllManagers() {
  for (std::shared_ptr<Crossfade>& manager : g_managers.RemoveAll())
    manager.reset();
}

// The live manager of a handle, or null with "<operation>: <why>" as the last error.
std::shared_ptr<Crossfade> Find(OpusCrossfade* handle, const char* operation) {
  if (!handle) {
    SetLastError(operation, "the crossfade handle is null");
    return nullptr;
  }
  std::shared_ptr<Crossfade> manager = g_managers.Lookup(FromC(handle));
  if (!manager)
    SetLastError(operation,
                 "the crossfade handle is stale or unknown (destroyed, or from before Opus_FinalizeAll)");
  return manager;
}

// Runs body(Crossfade&) on the live manager of `handle` while the library is up, else returns
// `failure` with the reason as the last error.
template <class R, class Body>
R OnManager(const char* operation, OpusCrossfade* handle, R failure, Body&& body) noexcept {
  return WithLibrary(operation, failure, [&](LibraryContext&) -> R {
    std::shared_ptr<Crossfade> manager = Find(handle, operation);
    return manager ? body(*manager) : failure;
  });
}

}  // namespace

std::string DumpCrossfades() {
  std::string text;
  for (auto& [handle, manager] : g_managers.Snapshot()) {
    text += "crossfade " + std::to_string(handle.slot) + "." + std::to_string(handle.generation) + ":\n";
    text += manager->DumpState();
  }
  return text;
}

}  // namespace tavrine

using namespace tavrine;

extern "C" {

TAVRINE_API OpusCrossfade* OpusCrossfade_Create(void) {
  return WithLibrary("OpusCrossfade_Create", static_cast<OpusCrossfade*>(nullptr),
                     [](LibraryContext& context) {
                       context.AddFinalizeHook(&g_managers, [] { DestroyAllManagers(); });
                       return ToC(g_managers.Insert(std::make_shared<Crossfade>(context)));
                     });
}

TAVRINE_API void OpusCrossfade_Destroy(OpusCrossfade* crossfade) {
  constexpr const char* kOp = "OpusCrossfade_Destroy";
  WithLibraryVoid(kOp, [&](LibraryContext&) {
    if (!crossfade) {
      SetLastError(kOp, "the crossfade handle is null");
      return;
    }
    std::shared_ptr<Crossfade> manager = g_managers.Remove(FromC(crossfade));
    if (!manager) {
      SetLastError(kOp, "the crossfade handle is stale or unknown (destroyed already?)");
      return;
    }
    manager.reset();  // freed here unless another call on it is still running
  });
}

TAVRINE_API int32_t OpusCrossfade_Play(OpusCrossfade* crossfade, const TavrineChar16* path, int32_t flags) {
  constexpr const char* kOp = "OpusCrossfade_Play";
  return OnManager(kOp, crossfade, 0, [&](Crossfade& manager) {
    std::string cause;
    if (!manager.Play(path, (flags & 1) != 0, &cause)) {
      SetLastError(kOp, cause);
      return 0;
    }
    return 1;
  });
}

TAVRINE_API int32_t OpusCrossfade_CrossfadeTo(OpusCrossfade* crossfade, const TavrineChar16* path,
                                              int32_t durationMs, int32_t flags) {
  constexpr const char* kOp = "OpusCrossfade_CrossfadeTo";
  return OnManager(kOp, crossfade, 0, [&](Crossfade& manager) {
    std::string cause;
    if (!manager.CrossfadeTo(path, durationMs, (flags & 1) != 0, &cause)) {
      SetLastError(kOp, cause);
      return 0;
    }
    return 1;
  });
}

TAVRINE_API int32_t OpusCrossfade_Stop(OpusCrossfade* crossfade, int32_t fadeMs) {
  return OnManager("OpusCrossfade_Stop", crossfade, 0, [&](Crossfade& manager) {
    manager.Stop(fadeMs);
    return 1;
  });
}

TAVRINE_API int32_t OpusCrossfade_Pause(OpusCrossfade* crossfade, int32_t pause) {
  return OnManager("OpusCrossfade_Pause", crossfade, 0, [&](Crossfade& manager) {
    manager.Pause(pause != 0);
    return 1;
  });
}

TAVRINE_API int32_t OpusCrossfade_SetVolume(OpusCrossfade* crossfade, float volume) {
  constexpr const char* kOp = "OpusCrossfade_SetVolume";
  return OnManager(kOp, crossfade, 0, [&](Crossfade& manager) {
    if (RefuseNaN(kOp, "the volume", volume)) return 0;
    manager.SetVolume(volume);
    return 1;
  });
}

TAVRINE_API float OpusCrossfade_GetVolume(OpusCrossfade* crossfade) {
  return OnManager("OpusCrossfade_GetVolume", crossfade, 0.0f,
                   [](Crossfade& manager) { return manager.Volume(); });
}

TAVRINE_API int32_t OpusCrossfade_IsPlaying(OpusCrossfade* crossfade) {
  return OnManager("OpusCrossfade_IsPlaying", crossfade, 0,
                   [](Crossfade& manager) { return manager.IsPlaying() ? 1 : 0; });
}

TAVRINE_API int32_t OpusCrossfade_IsCrossfading(OpusCrossfade* crossfade) {
  return OnManager("OpusCrossfade_IsCrossfading", crossfade, 0,
                   [](Crossfade& manager) { return manager.IsCrossfading() ? 1 : 0; });
}

TAVRINE_API int32_t OpusCrossfade_GetPositionMs(OpusCrossfade* crossfade) {
  return OnManager("OpusCrossfade_GetPositionMs", crossfade, 0,
                   [](Crossfade& manager) { return manager.PositionMs(); });
}

}  // extern "C"
