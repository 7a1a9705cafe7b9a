// The OpusBus_* entry points, the master volume and the routing of players, crossfade managers
// and the SE pool to buses: handle checks and bounds around core/buses.h, each run through the
// guard of api/guard.h.
#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/arguments.h"
#include "api/guard.h"
#include "core/buses.h"
#include "core/crossfade.h"
#include "core/library_context.h"
#include "core/player.h"
#include "core/se_pool.h"
#include "support/last_error.h"
#include "tavrine.h"

using namespace tavrine;

namespace {

// The longest attack, release or stop fade taken: longer ones are clamped to it (10 minutes).
constexpr int32_t kMaxRampMs = 600000;

// The pointer a caller holds is not an address: its bits are the packed slot and generation of a
// Handle. It must go through here and a lookup, and must not be dereferenced.
Handle HandleOf(OpusBus* bus) {
  return Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bus)));
}
// The inverse of HandleOf. The two must stay a matching pair, or a bus returned by OpusBus_Create
// would not be found again.
OpusBus* ToC(Handle h) {
  return reinterpret_cast<OpusBus*>(static_cast<uintptr_t>(h.Pack()));
}

// Shared by the checks made up front and those made after a Buses call, so a bus that goes stale
// between the two gives the same text.
constexpr char kStaleBus[] = "invalid or destroyed bus handle";

// The handle of a live bus, or null with "<operation>: <why>" as the last error.
bool LiveBus(LibraryContext& context, const char* operation, OpusBus* bus, Handle* handle) {
  // Null is told apart from a stale handle, so that the last error names the caller's actual
  // mistake. `*handle` is written before the liveness check, so it is meaningful only when true is
  // returned.
  if (!bus) {
    SetLastError(operation, "null bus handle");
    return false;
  }
  *handle = HandleOf(bus);
  if (!context.buses().Live(*handle)) {
    SetLastError(operation, kStaleBus);
    return false;
  }
  return true;
}

// Runs body(Buses&, Handle) for a live bus while the library is up, else returns `failure`.
template <class R, class Body>
R OnBus(const char* operation, OpusBus* bus, R failure, Body&& body) noexcept {
  // The liveness check does not pin the bus: another thread may destroy it before `body` runs.
  // That is why the bodies below also test the result of their Buses call and report kStaleBus
  // themselves.
  return WithLibrary(operation, failure, [&](LibraryContext& context) -> R {
    Handle handle;
    if (!LiveBus(context, operation, bus, &handle)) return failure;
    return body(context.buses(), handle);
  });
}

// Negative lengths become 0 and long ones stop at the limit: -5 gives 0, 250 stays 250 and 700000
// gives 600000.
int32_t Ms(int32_t ms) {
  return std::clamp<int32_t>(ms, 0, kMaxRampMs);
}

}  // namespace

extern "C" {

TAVRINE_API OpusBus* OpusBus_Create(void) {
  constexpr const char* kOp = "OpusBus_Create";
  return WithLibrary(kOp, static_cast<OpusBus*>(nullptr), [&](LibraryContext& context) -> OpusBus* {
    std::string cause;
    // Create reports failure by a null handle and puts the reason in `cause`, which becomes the
    // last error. The handle is packed for the caller only once it is known not to be null.
    const Handle handle = context.buses().Create(&cause);
    if (handle.IsNull()) {
      SetLastError(kOp, cause);
      return nullptr;
    }
    return ToC(handle);
  });
}

TAVRINE_API void OpusBus_Destroy(OpusBus* bus) {
  constexpr const char* kOp = "OpusBus_Destroy";
  WithLibraryVoid(kOp, [&](LibraryContext& context) {
    if (!bus) {
      SetLastError(kOp, "null bus handle");
      return;
    }
    // Destroy does its own stale check, so no LiveBus call comes first: a second destroy of the
    // same handle ends here with kStaleBus.
    if (!context.buses().Destroy(HandleOf(bus))) SetLastError(kOp, kStaleBus);
  });
}

TAVRINE_API int32_t OpusBus_SetVolume(OpusBus* bus, float volume) {
  constexpr const char* kOp = "OpusBus_SetVolume";
  return OnBus(kOp, bus, 0, [&](Buses& buses, Handle handle) -> int32_t {
    float bounded;
    // Bounded has already set the last error when it refuses NaN, so this returns without setting
    // another. A volume of 1.5 goes on as 1.0, and the call succeeds.
    if (!Bounded(kOp, "volume", volume, kVolumeRange, &bounded)) return 0;
    if (buses.SetVolume(handle, bounded)) return 1;
    SetLastError(kOp, kStaleBus);
    return 0;
  });
}

TAVRINE_API float OpusBus_GetVolume(OpusBus* bus) {
  constexpr const char* kOp = "OpusBus_GetVolume";
  // 0 is both the failure value and the volume of a silent bus, so the return value alone does not
  // tell them apart.
  return OnBus(kOp, bus, 0.0f, [&](Buses& buses, Handle handle) -> float {
    float volume = 0.0f;
    if (buses.Volume(handle, &volume)) return volume;
    SetLastError(kOp, kStaleBus);
    return 0.0f;
  });
}

TAVRINE_API int32_t OpusBus_SetMute(OpusBus* bus, int32_t mute) {
  constexpr const char* kOp = "OpusBus_SetMute";
  return OnBus(kOp, bus, 0, [&](Buses& buses, Handle handle) -> int32_t {
    // Any nonzero `mute` counts as true, so the core sees a plain bool.
    if (buses.SetMute(handle, mute != 0)) return 1;
    SetLastError(kOp, kStaleBus);
    return 0;
  });
}

TAVRINE_API int32_t OpusBus_Pause(OpusBus* bus, int32_t pause) {
  constexpr const char* kOp = "OpusBus_Pause";
  return OnBus(kOp, bus, 0, [&](Buses& buses, Handle handle) -> int32_t {
    if (buses.SetPaused(handle, pause != 0)) return 1;
    SetLastError(kOp, kStaleBus);
    return 0;
  });
}

TAVRINE_API int32_t OpusBus_Stop(OpusBus* bus, int32_t fadeMs) {
  constexpr const char* kOp = "OpusBus_Stop";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    Handle handle;
    if (!LiveBus(context, kOp, bus, &handle)) return 0;
    // Clamped once, so that players and managers on the bus get the same fade length.
    const int fade = Ms(fadeMs);
    {
      // The players stop from the same frame. The managers and the pool take locks of their own
      // before the publish scope, so they are stopped outside it.
      Mixer::PublishLock publish = context.mixer().Publish();
      // A player belongs to the bus when the handle it recorded in OpusPlayer_SetBus equals this
      // one, generation included, so a player that recorded an earlier bus of the same slot is not
      // stopped.
      for (auto& [playerHandle, player] : context.players().Snapshot())
        if (player->Bus() == handle) player->Stop(fade);
    }
    for (auto& [managerHandle, manager] : context.crossfades().Snapshot())
      if (manager->Bus() == handle) manager->Stop(fade);
    std::shared_ptr<SePool> pool;
    {
      // The mutex covers only the copy of the pointer. The copy keeps the pool alive through
      // StopBus even if the context drops its own reference meanwhile.
      std::lock_guard<std::mutex> lock(context.sePoolMutex());
      pool = context.sePool();
    }
    // The pool may not exist, which is no error here. StopBus is given no length, so `fadeMs`
    // shapes the stop of players and managers only.
    if (pool) pool->StopBus(handle);
    return 1;
  });
}

TAVRINE_API int32_t OpusBus_SetDuck(OpusBus* target, OpusBus* trigger, float gain, int32_t attackMs,
                                    int32_t releaseMs) {
  constexpr const char* kOp = "OpusBus_SetDuck";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    // The target is tested first, so when both are null the error names the target.
    if (!target || !trigger) {
      SetLastError(kOp, !target ? "null target bus handle" : "null trigger bus handle");
      return 0;
    }
    float bounded;
    if (!Bounded(kOp, "gain", gain, kVolumeRange, &bounded)) return 0;
    std::string cause;
    // Both handles go in unchecked for liveness: SetDuck refuses what it cannot use and says why
    // in `cause`. The gain is bounded before this, so NaN leaves any existing duck as it was.
    if (!context.buses().SetDuck(HandleOf(target), HandleOf(trigger), bounded, Ms(attackMs), Ms(releaseMs),
                                 &cause)) {
      SetLastError(kOp, cause);
      return 0;
    }
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_SetBus(OpusPlayer* player, OpusBus* bus) {
  constexpr const char* kOp = "OpusPlayer_SetBus";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    if (!player) {
      SetLastError(kOp, "null player handle");
      return 0;
    }
    std::shared_ptr<Player> p =
        context.players().Lookup(Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(player))));
    if (!p) {
      SetLastError(kOp, "invalid or destroyed player handle");
      return 0;
    }
    // A null bus is a valid argument here, passed on as the empty handle, which stands for the
    // master.
    const Handle handle = bus ? HandleOf(bus) : Handle{};
    // Route comes before the handle is recorded, because it is the step that can refuse. On
    // refusal the player records the empty handle rather than its former bus, so a later
    // OpusBus_Stop on that bus passes it by.
    if (!context.buses().Route(p.get(), handle)) {
      p->SetBus(Handle{});
      SetLastError(kOp, kStaleBus);
      return 0;
    }
    p->SetBus(handle);
    return 1;
  });
}

TAVRINE_API int32_t OpusCrossfade_SetBus(OpusCrossfade* crossfade, OpusBus* bus) {
  constexpr const char* kOp = "OpusCrossfade_SetBus";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    if (!crossfade) {
      SetLastError(kOp, "the crossfade handle is null");
      return 0;
    }
    std::shared_ptr<Crossfade> manager = context.crossfades().Lookup(
        Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(crossfade))));
    if (!manager) {
      SetLastError(kOp,
                   "the crossfade handle is stale or unknown (destroyed, or from before Opus_FinalizeAll)");
      return 0;
    }
    const Handle handle = bus ? HandleOf(bus) : Handle{};
    // Checked before anything changes: a stale bus leaves the manager on the bus it had, whereas
    // OpusPlayer_SetBus and OpusSePool_SetDefaultBus fall back to the empty handle.
    if (bus && !context.buses().Live(handle)) {
      SetLastError(kOp, kStaleBus);
      return 0;
    }
    manager->SetBus(handle);  // a bus destroyed meanwhile stands for the master
    return 1;
  });
}

TAVRINE_API int32_t OpusSePool_SetDefaultBus(OpusBus* bus) {
  constexpr const char* kOp = "OpusSePool_SetDefaultBus";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    std::shared_ptr<SePool> pool;
    {
      std::lock_guard<std::mutex> lock(context.sePoolMutex());
      pool = context.sePool();
    }
    if (!pool) {
      SetLastError(
          kOp, "the SE pool is not initialised (OpusSePool_Init was not called, failed, or was finalized)");
      return 0;
    }
    // The default of later plays: each sound is routed when it starts.
    const Handle handle = bus ? HandleOf(bus) : Handle{};
    // A stale bus also resets the default, so later plays do not keep the previous one although
    // the call returns 0.
    if (bus && !context.buses().Live(handle)) {
      pool->SetBus(Handle{});
      SetLastError(kOp, kStaleBus);
      return 0;
    }
    pool->SetBus(handle);
    return 1;
  });
}

TAVRINE_API int32_t Opus_SetMasterVolume(float volume) {
  constexpr const char* kOp = "Opus_SetMasterVolume";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    float bounded;
    if (!Bounded(kOp, "volume", volume, kVolumeRange, &bounded)) return 0;
    // The master has no handle that could be stale, so once the volume is bounded there is nothing
    // left to fail.
    context.buses().SetMasterVolume(bounded);
    return 1;
  });
}

TAVRINE_API float Opus_GetMasterVolume(void) {
  return WithLibrary("Opus_GetMasterVolume", 0.0f,
                     [&](LibraryContext& context) { return context.buses().MasterVolume(); });
}

TAVRINE_API int32_t OpusBus_GetLevels(OpusBus* bus, OpusLevels* levels) {
  constexpr const char* kOp = "OpusBus_GetLevels";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    if (!levels) {
      SetLastError(kOp, "levels is null");
      return 0;
    }
    // Filled locally and copied out at the end, so a failed call leaves the caller's struct
    // untouched.
    OpusLevels read{};
    if (!bus) {
      // Here a null bus asks for the master's levels, unlike in the other OpusBus_* calls, where
      // it is an error.
      context.mixer().ReadMasterLevels(read.peak, read.rms);
    } else if (!context.buses().Levels(HandleOf(bus), read.peak, read.rms)) {
      SetLastError(kOp, kStaleBus);
      return 0;
    }
    // Read from the mixer whichever bus was asked for, so it is not a value of that bus.
    read.limiterGain = context.mixer().LimiterGain();
    *levels = read;
    return 1;
  });
}

}  // extern "C"
