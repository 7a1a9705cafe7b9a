// The OpusCrossfade_* entry points: managers reached through generation-checked handles.
#include <memory>
#include <mutex>

#include "crossfade.h"
#include "handles.h"
#include "last_error.h"
#include "library_context.h"
#include "tavrine.h"

namespace tavrine {
namespace {

// Owns the managers between create and destroy; each call below adds a reference of its own while
// it runs.
HandleTable<Crossfade> g_managers;

// The pointer is a number in disguise and must not be dereferenced: slot 0 of generation 1 packs
// to 0x100000001, the slot being stored plus one so that a real handle is not null.
OpusCrossfade* ToC(Handle h) {
  return reinterpret_cast<OpusCrossfade*>(static_cast<uintptr_t>(h.Pack()));
}
Handle FromC(OpusCrossfade* p) {
  return Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
}

// RemoveAll has released the table's lock by the time the loop runs, so managers are destroyed
// outside it, one by one in slot order. One that a running call still holds lives until that call
// returns.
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
  // The returned reference keeps the manager alive for the whole call, even if another thread
  // destroys the handle meanwhile.
  std::shared_ptr<Crossfade> manager = g_managers.Lookup(FromC(handle));
  if (!manager)
    SetLastError(operation,
                 "the crossfade handle is stale or unknown (destroyed, or from before Opus_FinalizeAll)");
  return manager;
}

}  // namespace

std::string DumpCrossfades() {
  std::string text;
  // Works on a snapshot that holds references, so DumpState runs without the table's lock and no
  // manager is freed while it is printed. The first manager ever made is headed "crossfade 0.1:",
  // slot then generation.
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
  LibraryContext* context = LibraryContext::Current();
  if (!context) {
    SetLastError("OpusCrossfade_Create", "the library is not initialised (call Opus_InternalInit first)");
    return nullptr;
  }
  // Registered before the insert, so that no manager enters the table ahead of its teardown hook.
  // This runs on each create, with the table's address as the first argument.
  context->AddFinalizeHook(&g_managers, [] { DestroyAllManagers(); });
  return ToC(g_managers.Insert(std::make_shared<Crossfade>(*context)));
}

TAVRINE_API void OpusCrossfade_Destroy(OpusCrossfade* crossfade) {
  if (!crossfade) {
    SetLastError("OpusCrossfade_Destroy", "the crossfade handle is null");
    return;
  }
  // Remove advances the slot's generation, so from here on each copy of the handle is refused, and
  // of two racing destroys just one gets the manager.
  std::shared_ptr<Crossfade> manager = g_managers.Remove(FromC(crossfade));
  if (!manager) {
    SetLastError("OpusCrossfade_Destroy", "the crossfade handle is stale or unknown (destroyed already?)");
    return;
  }
  manager.reset();  // freed here unless another call on it is still running
}

TAVRINE_API int32_t OpusCrossfade_Play(OpusCrossfade* crossfade, const TavrineChar16* path, int32_t flags) {
  std::shared_ptr<Crossfade> manager = Find(crossfade, "OpusCrossfade_Play");
  if (!manager) return 0;
  std::string cause;
  // Only bit 0 of flags is read: 1 and 3 turn the option on, 0 and 2 leave it off.
  if (!manager->Play(path, (flags & 1) != 0, &cause)) {
    SetLastError("OpusCrossfade_Play", cause);
    return 0;
  }
  return 1;
}

TAVRINE_API int32_t OpusCrossfade_CrossfadeTo(OpusCrossfade* crossfade, const TavrineChar16* path,
                                              int32_t durationMs, int32_t flags) {
  std::shared_ptr<Crossfade> manager = Find(crossfade, "OpusCrossfade_CrossfadeTo");
  if (!manager) return 0;
  std::string cause;
  // The duration is passed on unchecked; flags are read as in OpusCrossfade_Play.
  if (!manager->CrossfadeTo(path, durationMs, (flags & 1) != 0, &cause)) {
    SetLastError("OpusCrossfade_CrossfadeTo", cause);
    return 0;
  }
  return 1;
}

TAVRINE_API int32_t OpusCrossfade_Stop(OpusCrossfade* crossfade, int32_t fadeMs) {
  std::shared_ptr<Crossfade> manager = Find(crossfade, "OpusCrossfade_Stop");
  if (!manager) return 0;
  // Stop reports nothing back, so the 1 returned below means only that the handle was live.
  manager->Stop(fadeMs);
  return 1;
}

TAVRINE_API int32_t OpusCrossfade_Pause(OpusCrossfade* crossfade, int32_t pause) {
  std::shared_ptr<Crossfade> manager = Find(crossfade, "OpusCrossfade_Pause");
  if (!manager) return 0;
  manager->Pause(pause != 0);
  return 1;
}

TAVRINE_API int32_t OpusCrossfade_SetVolume(OpusCrossfade* crossfade, float volume) {
  std::shared_ptr<Crossfade> manager = Find(crossfade, "OpusCrossfade_SetVolume");
  if (!manager) return 0;
  // Tested after the handle, so a call with both a bad handle and NaN reports the handle. Other
  // values, negative ones included, go to the manager as they are.
  if (RefuseNaN("OpusCrossfade_SetVolume", "the volume", volume)) return 0;
  manager->SetVolume(volume);
  return 1;
}

TAVRINE_API float OpusCrossfade_GetVolume(OpusCrossfade* crossfade) {
  std::shared_ptr<Crossfade> manager = Find(crossfade, "OpusCrossfade_GetVolume");
  // 0 is returned for a refused handle as well as for a volume of 0; Find sets the last error only
  // in the first case.
  return manager ? manager->Volume() : 0.0f;
}

TAVRINE_API int32_t OpusCrossfade_IsPlaying(OpusCrossfade* crossfade) {
  std::shared_ptr<Crossfade> manager = Find(crossfade, "OpusCrossfade_IsPlaying");
  // A refused handle reads as not playing, with the last error set by Find.
  return manager && manager->IsPlaying() ? 1 : 0;
}

TAVRINE_API int32_t OpusCrossfade_IsCrossfading(OpusCrossfade* crossfade) {
  std::shared_ptr<Crossfade> manager = Find(crossfade, "OpusCrossfade_IsCrossfading");
  return manager && manager->IsCrossfading() ? 1 : 0;
}

TAVRINE_API int32_t OpusCrossfade_GetPositionMs(OpusCrossfade* crossfade) {
  std::shared_ptr<Crossfade> manager = Find(crossfade, "OpusCrossfade_GetPositionMs");
  // Position 0 is ambiguous in the same way: it may be the start or a refused handle.
  return manager ? manager->PositionMs() : 0;
}

}  // extern "C"
