// The OpusCrossfade_* entry points: managers owned by the library context's table, reached
// through generation-checked handles, each call run through the guard of api/guard.h.
#include <memory>
#include <mutex>

#include "api/arguments.h"
#include "api/guard.h"
#include "api/source_handles.h"
#include "core/crossfade.h"
#include "core/handles.h"
#include "core/library_context.h"
#include "io/opus_source.h"
#include "support/last_error.h"
#include "tavrine.h"

namespace tavrine {
namespace {

// Packs slot and generation into the pointer's bits. The result is a token for FromC and the
// table, not the address of a Crossfade.
OpusCrossfade* ToC(Handle h) {
  return reinterpret_cast<OpusCrossfade*>(static_cast<uintptr_t>(h.Pack()));
}
// Only unpacks the bits and checks nothing; whether the handle is live is decided by Lookup or
// Remove.
Handle FromC(OpusCrossfade* p) {
  return Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)));
}

// The live manager of a handle, or null with "<operation>: <why>" as the last error.
// The table's generations are process-wide, so a handle from before a re-init is stale here.
std::shared_ptr<Crossfade> Find(LibraryContext& context, OpusCrossfade* handle, const char* operation) {
  // Null is reported apart from a stale handle, so the two mistakes can be told from each other in
  // the last error.
  if (!handle) {
    SetLastError(operation, "the crossfade handle is null");
    return nullptr;
  }
  // The shared pointer, not the table entry, keeps the manager alive for the caller: if another
  // thread destroys the handle during the call, the object lasts until this reference is gone.
  std::shared_ptr<Crossfade> manager = context.crossfades().Lookup(FromC(handle));
  if (!manager)
    SetLastError(operation,
                 "the crossfade handle is stale or unknown (destroyed, or from before Opus_FinalizeAll)");
  return manager;
}

// Opens a deck's stream over a ready source's bytes (the deck's own decoder, the bytes shared).
StreamOpener SourceOpener(std::shared_ptr<Source> source) {
  // The opener owns a reference to the Source, so its bytes stay available for as long as the
  // opener exists. Each call opens a new stream over them, with a failure described in `cause`.
  // OpusSource here is the library's own stream class, not the C handle type of the same name.
  return [source = std::move(source)](std::string* cause) {
    return OpusSource::OpenMemory(source->Bytes(), cause);
  };
}

// Runs body(Crossfade&) on the live manager of `handle` while the library is up, else returns
// `failure` with the reason as the last error.
template <class R, class Body>
R OnManager(const char* operation, OpusCrossfade* handle, R failure, Body&& body) noexcept {
  // `manager` is held in this frame while `body` runs, so bodies may use the plain reference but
  // must not store it. Find has already set the last error when it returns null.
  return WithLibrary(operation, failure, [&](LibraryContext& context) -> R {
    std::shared_ptr<Crossfade> manager = Find(context, handle, operation);
    return manager ? body(*manager) : failure;
  });
}

}  // namespace

// Walks a snapshot of the table rather than the table itself. Each manager gets a header of slot
// and generation, so slot 3 in generation 2 prints as "crossfade 3.2:", followed by its own state
// text. With no managers the result is empty.
std::string DumpCrossfades(LibraryContext& context) {
  std::string text;
  for (auto& [handle, manager] : context.crossfades().Snapshot()) {
    text += "crossfade " + std::to_string(handle.slot) + "." + std::to_string(handle.generation) + ":\n";
    text += manager->DumpState();
  }
  return text;
}

}  // namespace tavrine

using namespace tavrine;

extern "C" {

TAVRINE_API OpusCrossfade* OpusCrossfade_Create(void) {
  // The typed null makes the failure value an OpusCrossfade*, the same type the body returns.
  return WithLibrary("OpusCrossfade_Create", static_cast<OpusCrossfade*>(nullptr),
                     [](LibraryContext& context) {
                       // The manager is built with the context it belongs to, and the table then
                       // holds the first reference to it. The caller gets only the packed handle.
                       return ToC(context.crossfades().Insert(std::make_shared<Crossfade>(context)));
                     });
}

TAVRINE_API void OpusCrossfade_Destroy(OpusCrossfade* crossfade) {
  constexpr const char* kOp = "OpusCrossfade_Destroy";
  WithLibraryVoid(kOp, [&](LibraryContext& context) {
    if (!crossfade) {
      SetLastError(kOp, "the crossfade handle is null");
      return;
    }
    // Remove looks up and takes out in one step, so of two concurrent destroys only one gets the
    // manager and the other reports a stale handle. From here on, Find no longer returns it for
    // this handle.
    std::shared_ptr<Crossfade> manager = context.crossfades().Remove(FromC(crossfade));
    if (!manager) {
      SetLastError(kOp, "the crossfade handle is stale or unknown (destroyed already?)");
      return;
    }
    // Freed here unless another call on it (or the event thread's visit) is still running; the
    // last of those frees it.
    manager.reset();
  });
}

TAVRINE_API int32_t OpusCrossfade_Play(OpusCrossfade* crossfade, const TavrineChar16* path, int32_t flags) {
  constexpr const char* kOp = "OpusCrossfade_Play";
  return OnManager(kOp, crossfade, 0, [&](Crossfade& manager) {
    std::string cause;
    // The path is not opened here: the manager makes an opener from it, and Play takes that just
    // as it takes the one from SourceOpener. The two kinds of input therefore share one path
    // through Crossfade.
    if (!manager.Play(manager.PathOpener(FromApiText(path)), DeckOptions::FromFlags(flags), &cause)) {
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
    // `durationMs` goes to the manager as given; this layer does not clamp it.
    if (!manager.CrossfadeTo(manager.PathOpener(FromApiText(path)), durationMs, DeckOptions::FromFlags(flags),
                             &cause)) {
      SetLastError(kOp, cause);
      return 0;
    }
    return 1;
  });
}

// The leading :: picks the C handle type: with the using directive above, a plain OpusSource would
// also match the library's stream class.
TAVRINE_API int32_t OpusCrossfade_PlaySource(OpusCrossfade* crossfade, ::OpusSource* source, int32_t flags) {
  constexpr const char* kOp = "OpusCrossfade_PlaySource";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    // WithLibrary is used directly instead of OnManager, because resolving the source needs the
    // context too. The manager is looked up first, so when both handles are bad the error is about
    // the crossfade.
    std::shared_ptr<Crossfade> manager = Find(context, crossfade, kOp);
    if (!manager) return 0;
    // Only a source that is ready is accepted; otherwise the call returns 0 before the manager is
    // touched, and whatever it was playing goes on. The operation name is passed along for the
    // error text.
    std::shared_ptr<Source> ready = ResolveReadySource(context, kOp, source);
    if (!ready) return 0;
    std::string cause;
    if (!manager->Play(SourceOpener(std::move(ready)), DeckOptions::FromFlags(flags), &cause)) {
      SetLastError(kOp, cause);
      return 0;
    }
    return 1;
  });
}

TAVRINE_API int32_t OpusCrossfade_CrossfadeToSource(OpusCrossfade* crossfade, ::OpusSource* source,
                                                    int32_t durationMs, int32_t flags) {
  constexpr const char* kOp = "OpusCrossfade_CrossfadeToSource";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    std::shared_ptr<Crossfade> manager = Find(context, crossfade, kOp);
    if (!manager) return 0;
    // Resolved before CrossfadeTo, so a source that is not ready starts no fade.
    std::shared_ptr<Source> ready = ResolveReadySource(context, kOp, source);
    if (!ready) return 0;
    std::string cause;
    // The reference to the source moves into the opener and from there to the manager, so this
    // function keeps none.
    if (!manager->CrossfadeTo(SourceOpener(std::move(ready)), durationMs, DeckOptions::FromFlags(flags),
                              &cause)) {
      SetLastError(kOp, cause);
      return 0;
    }
    return 1;
  });
}

TAVRINE_API int32_t OpusCrossfade_Stop(OpusCrossfade* crossfade, int32_t fadeMs) {
  // Returns 1 whenever the handle is live, whether or not anything was playing.
  return OnManager("OpusCrossfade_Stop", crossfade, 0, [&](Crossfade& manager) {
    manager.Stop(fadeMs);
    return 1;
  });
}

TAVRINE_API int32_t OpusCrossfade_Pause(OpusCrossfade* crossfade, int32_t pause) {
  // Any nonzero `pause` pauses and 0 resumes.
  return OnManager("OpusCrossfade_Pause", crossfade, 0, [&](Crossfade& manager) {
    manager.Pause(pause != 0);
    return 1;
  });
}

TAVRINE_API int32_t OpusCrossfade_SetVolume(OpusCrossfade* crossfade, float volume) {
  constexpr const char* kOp = "OpusCrossfade_SetVolume";
  return OnManager(kOp, crossfade, 0, [&](Crossfade& manager) {
    // The bounded value is written back into the parameter, so SetVolume below sees the clamped
    // one: 1.7 becomes 1.0 and -0.2 becomes 0. NaN returns 0 with the manager's volume unchanged.
    if (!Bounded(kOp, "the volume", volume, kVolumeRange, &volume)) return 0;
    manager.SetVolume(volume);
    return 1;
  });
}

TAVRINE_API float OpusCrossfade_GetVolume(OpusCrossfade* crossfade) {
  // A failed call also gives 0, the same as a volume of zero. The 0.0f literal matters: it makes
  // the result type float, where a plain 0 would make it int and cut fractions off.
  return OnManager("OpusCrossfade_GetVolume", crossfade, 0.0f,
                   [](Crossfade& manager) { return manager.Volume(); });
}

TAVRINE_API int32_t OpusCrossfade_IsPlaying(OpusCrossfade* crossfade) {
  // 0 means not playing but also a bad handle or a library that is not up.
  return OnManager("OpusCrossfade_IsPlaying", crossfade, 0,
                   [](Crossfade& manager) { return manager.IsPlaying() ? 1 : 0; });
}

TAVRINE_API int32_t OpusCrossfade_IsCrossfading(OpusCrossfade* crossfade) {
  return OnManager("OpusCrossfade_IsCrossfading", crossfade, 0,
                   [](Crossfade& manager) { return manager.IsCrossfading() ? 1 : 0; });
}

TAVRINE_API int32_t OpusCrossfade_GetPositionMs(OpusCrossfade* crossfade) {
  // Position 0 is also the failure value, so a caller that must tell a start from a stale handle
  // has to look at the last error.
  return OnManager("OpusCrossfade_GetPositionMs", crossfade, 0,
                   [](Crossfade& manager) { return manager.PositionMs(); });
}

}  // extern "C"
