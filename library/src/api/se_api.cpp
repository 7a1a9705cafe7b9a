// The OpusSePool_* entry points: one pool per library, owned by the library context and reached
// without a handle, each call run through the guard of api/guard.h.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>

#include "api/arguments.h"
#include "api/guard.h"
#include "api/source_handles.h"
#include "core/library_context.h"
#include "core/resampler.h"
#include "core/se_pool.h"
#include "support/last_error.h"
#include "tavrine.h"

namespace tavrine {
namespace {

void FinalizePool(LibraryContext& context) {
  std::shared_ptr<SePool> pool;
  {
    std::lock_guard<std::mutex> lock(context.sePoolMutex());
    pool = context.TakeSePool();
  }
  // Unregisters from the mixer, then frees the clips; a call still running on the pool (a first
  // play decoding) does so when it returns.
  pool.reset();
}

// The pool, held for a call; null when there is none.
std::shared_ptr<SePool> PoolOf(LibraryContext& context) {
  std::lock_guard<std::mutex> lock(context.sePoolMutex());
  return context.sePool();
}

constexpr FloatRange kPitchRange{Resampler::kMinPitch, Resampler::kMaxPitch};

// The sizes an OpusSeParams of this or an earlier version can have: each ends on a field.
constexpr size_t kParamsSizes[] = {offsetof(OpusSeParams, volume),
                                   offsetof(OpusSeParams, pan),
                                   offsetof(OpusSeParams, pitch),
                                   offsetof(OpusSeParams, priority),
                                   offsetof(OpusSeParams, flags),
                                   offsetof(OpusSeParams, bus),
                                   sizeof(OpusSeParams)};

// Copies field `offset`..+size of the caller's struct when its `size` covers it (the rest keeps
// the default).
template <class T>
bool ReadField(const OpusSeParams* params, uint32_t size, size_t offset, T* field) {
  if (offset + sizeof(T) > size) return false;
  std::memcpy(field, reinterpret_cast<const unsigned char*>(params) + offset, sizeof(T));
  return true;
}

// The caller's parameters, read up to their size and bounded; false with the last error set.
bool ReadParams(const char* operation, const OpusSeParams* params, SeParams* out) {
  *out = SeParams{};
  if (!params) return true;
  uint32_t size = 0;
  std::memcpy(&size, params, sizeof size);
  if (std::find(std::begin(kParamsSizes), std::end(kParamsSizes), size) == std::end(kParamsSizes)) {
    SetLastError(operation, "params.size " + std::to_string(size) + " is not a size of OpusSeParams (4.." +
                                std::to_string(sizeof(OpusSeParams)) + ", ending on a field)");
    return false;
  }
  float value;
  if (ReadField(params, size, offsetof(OpusSeParams, volume), &value) &&
      !Bounded(operation, "params.volume", value, kVolumeRange, &out->volume))
    return false;
  if (ReadField(params, size, offsetof(OpusSeParams, pan), &value) &&
      !Bounded(operation, "params.pan", value, kPanRange, &out->pan))
    return false;
  if (ReadField(params, size, offsetof(OpusSeParams, pitch), &value) &&
      !Bounded(operation, "params.pitch", value, kPitchRange, &out->pitch))
    return false;
  int32_t priority;
  if (ReadField(params, size, offsetof(OpusSeParams, priority), &priority))
    out->priority = std::clamp<int32_t>(priority, 0, 255);
  uint32_t flags;
  if (ReadField(params, size, offsetof(OpusSeParams, flags), &flags))
    out->loop = (flags & TAVRINE_SE_LOOP) != 0;
  OpusBus* bus;
  if (ReadField(params, size, offsetof(OpusSeParams, bus), &bus) && bus) {
    out->bus = Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(bus)));
    out->busGiven = true;
  }
  return true;
}

constexpr char kNoPool[] =
    "the SE pool is not initialised (OpusSePool_Init was not called, failed, or was finalized)";

// Runs body(SePool&) on the pool while the library is up and the pool exists, else returns
// `failure` with the reason as the last error. The pool's place is not locked meanwhile (a first
// play decodes its clip): the call holds the pool itself.
template <class R, class Body>
R OnPool(const char* operation, R failure, Body&& body) noexcept {
  return WithLibrary(operation, failure, [&](LibraryContext& context) -> R {
    std::shared_ptr<SePool> pool = PoolOf(context);
    if (!pool) {
      SetLastError(operation, kNoPool);
      return failure;
    }
    return body(*pool);
  });
}

int32_t PlayPath(const char* operation, SePool& pool, const TavrineChar16* path, const SeParams& params) {
  std::string cause;
  const int32_t handle = pool.Play(FromApiText(path), params, &cause);
  if (handle < 0) SetLastError(operation, cause);
  return handle;
}

// A source's play: the pool is checked first (as every pool call), then the source.
int32_t PlaySource(const char* operation, LibraryContext& context, ::OpusSource* source,
                   const SeParams& params) {
  std::shared_ptr<SePool> pool = PoolOf(context);
  if (!pool) {
    SetLastError(operation, kNoPool);
    return -1;
  }
  std::shared_ptr<Source> ready = ResolveReadySource(context, operation, source);
  if (!ready) return -1;
  // The PCM kept with the source: decoded at its creation (TAVRINE_SOURCE_DECODE) or by its
  // first play, here, without the pool's lock.
  std::string cause;
  std::shared_ptr<const SeClip> clip = ready->Clip(context.pcmBudget(), &cause);
  const int32_t handle = clip ? pool->PlayClip(std::move(clip), params, &cause) : -1;
  if (handle < 0) SetLastError(operation, cause);
  return handle;
}

// The setters on one voice: body(pool, &cause) is false with the cause.
template <class Body>
int32_t OnVoice(const char* operation, Body&& body) noexcept {
  return OnPool(operation, 0, [&](SePool& pool) {
    std::string cause;
    if (!body(pool, &cause)) {
      SetLastError(operation, cause);
      return 0;
    }
    return 1;
  });
}

}  // namespace

std::string DumpSePool(LibraryContext& context) {
  std::shared_ptr<SePool> pool = PoolOf(context);
  return pool ? pool->DumpState() : std::string("SE pool: not initialised\n");
}

}  // namespace tavrine

using namespace tavrine;

extern "C" {

TAVRINE_API int32_t OpusSePool_Init(int32_t voiceCount) {
  constexpr const char* kOp = "OpusSePool_Init";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) {
    if (voiceCount < 1 || voiceCount > SePool::kMaxVoices) {
      SetLastError(kOp, "voice count " + std::to_string(voiceCount) + " is out of range 1.." +
                            std::to_string(SePool::kMaxVoices));
      return 0;
    }
    std::lock_guard<std::mutex> lock(context.sePoolMutex());
    if (context.sePool()) {
      SetLastError(kOp, "the SE pool is already initialised (call OpusSePool_Finalize first)");
      return 0;
    }
    bool ok = false;
    std::string cause;
    auto pool =
        std::make_unique<SePool>(context.mixer(), context.fileBytes(), voiceCount, SePool::kDefaultCacheBytes,
                                 &ok, &cause, context.pcmBudget().get(), &context.buses(), context.SeEnds());
    if (!ok) {
      SetLastError(kOp, cause);
      return 0;
    }
    context.SetSePool(std::move(pool));
    return 1;
  });
}

// Harmless without a pool, and without the library: a library that is down (or going down,
// when Opus_FinalizeAll finalizes the pool itself) has no pool to finalize.
TAVRINE_API void OpusSePool_Finalize(void) {
  GuardedVoid("OpusSePool_Finalize", [] {
    LibraryUse use;  // keeps Opus_FinalizeAll from tearing down the mixer meanwhile
    if (use.context()) FinalizePool(*use.context());
  });
}

TAVRINE_API int32_t OpusSePool_Play(const TavrineChar16* path, float volume) {
  constexpr const char* kOp = "OpusSePool_Play";
  return OnPool(kOp, -1, [&](SePool& pool) {
    SeParams params;
    if (!Bounded(kOp, "the volume", volume, kVolumeRange, &params.volume)) return -1;
    return PlayPath(kOp, pool, path, params);
  });
}

TAVRINE_API int32_t OpusSePool_PlayEx(const TavrineChar16* path, const OpusSeParams* params) {
  constexpr const char* kOp = "OpusSePool_PlayEx";
  return OnPool(kOp, -1, [&](SePool& pool) {
    SeParams read;
    if (!ReadParams(kOp, params, &read)) return -1;
    return PlayPath(kOp, pool, path, read);
  });
}

TAVRINE_API int32_t OpusSePool_PlayAt(const TavrineChar16* path, const OpusSeParams* params,
                                      int64_t outputFrame) {
  constexpr const char* kOp = "OpusSePool_PlayAt";
  return WithLibrary(kOp, -1, [&](LibraryContext& context) -> int32_t {
    std::shared_ptr<SePool> pool = PoolOf(context);
    if (!pool) {
      SetLastError(kOp, kNoPool);
      return -1;
    }
    if (!OutputFrameValid(kOp, outputFrame)) return -1;
    SeParams read;
    if (!ReadParams(kOp, params, &read)) return -1;
    read.startFrame = ScheduledMixFrame(context.clock(), outputFrame);
    return PlayPath(kOp, *pool, path, read);
  });
}

TAVRINE_API int32_t OpusSePool_PlaySource(::OpusSource* source, float volume) {
  constexpr const char* kOp = "OpusSePool_PlaySource";
  return WithLibrary(kOp, -1, [&](LibraryContext& context) -> int32_t {
    SeParams params;
    if (!Bounded(kOp, "the volume", volume, kVolumeRange, &params.volume)) return -1;
    return PlaySource(kOp, context, source, params);
  });
}

TAVRINE_API int32_t OpusSePool_PlaySourceEx(::OpusSource* source, const OpusSeParams* params) {
  constexpr const char* kOp = "OpusSePool_PlaySourceEx";
  return WithLibrary(kOp, -1, [&](LibraryContext& context) -> int32_t {
    SeParams read;
    if (!ReadParams(kOp, params, &read)) return -1;
    return PlaySource(kOp, context, source, read);
  });
}

TAVRINE_API int32_t OpusSePool_Stop(int32_t voiceHandle) {
  constexpr const char* kOp = "OpusSePool_Stop";
  return OnPool(kOp, 0, [&](SePool& pool) {
    std::string cause;
    if (!pool.Stop(voiceHandle, &cause)) {
      SetLastError(kOp, cause);
      return 0;
    }
    return 1;
  });
}

// Harmless without a pool, and without the library.
TAVRINE_API void OpusSePool_StopAll(void) {
  GuardedVoid("OpusSePool_StopAll", [] {
    LibraryUse use;
    if (!use.context()) return;
    if (std::shared_ptr<SePool> pool = PoolOf(*use.context())) pool->StopAll();
  });
}

TAVRINE_API int32_t OpusSePool_GetActiveCount(void) {
  return OnPool("OpusSePool_GetActiveCount", 0, [](SePool& pool) { return pool.ActiveCount(); });
}

TAVRINE_API void OpusSePool_DefaultParams(OpusSeParams* params) {
  GuardedVoid("OpusSePool_DefaultParams", [params] {
    if (!params) return;
    const SeParams defaults;
    *params = OpusSeParams{};
    params->size = sizeof(OpusSeParams);
    params->volume = defaults.volume;
    params->pan = defaults.pan;
    params->pitch = defaults.pitch;
    params->priority = defaults.priority;
    params->flags = 0;
    params->bus = nullptr;
  });
}

TAVRINE_API int32_t OpusSePool_SetVolume(int32_t voiceHandle, float volume) {
  constexpr const char* kOp = "OpusSePool_SetVolume";
  return OnVoice(kOp, [&](SePool& pool, std::string* cause) {
    float bounded;
    if (!Bounded(kOp, "the volume", volume, kVolumeRange, &bounded)) {
      *cause = "the volume is not a number (ignored)";
      return false;
    }
    return pool.SetVolume(voiceHandle, bounded, cause);
  });
}

TAVRINE_API int32_t OpusSePool_SetPan(int32_t voiceHandle, float pan) {
  constexpr const char* kOp = "OpusSePool_SetPan";
  return OnVoice(kOp, [&](SePool& pool, std::string* cause) {
    float bounded;
    if (!Bounded(kOp, "the pan", pan, kPanRange, &bounded)) {
      *cause = "the pan is not a number (ignored)";
      return false;
    }
    return pool.SetPan(voiceHandle, bounded, cause);
  });
}

TAVRINE_API int32_t OpusSePool_SetPitch(int32_t voiceHandle, float pitch) {
  constexpr const char* kOp = "OpusSePool_SetPitch";
  return OnVoice(kOp, [&](SePool& pool, std::string* cause) {
    float bounded;
    if (!Bounded(kOp, "the pitch", pitch, kPitchRange, &bounded)) {
      *cause = "the pitch is not a number (ignored)";
      return false;
    }
    return pool.SetPitch(voiceHandle, bounded, cause);
  });
}

TAVRINE_API int32_t OpusSePool_Pause(int32_t voiceHandle, int32_t pause) {
  return OnVoice("OpusSePool_Pause", [&](SePool& pool, std::string* cause) {
    return pool.SetPaused(voiceHandle, pause != 0, cause);
  });
}

TAVRINE_API int32_t OpusSePool_IsPlaying(int32_t voiceHandle) {
  constexpr const char* kOp = "OpusSePool_IsPlaying";
  return OnPool(kOp, 0, [&](SePool& pool) {
    std::string cause;
    const int playing = pool.IsPlaying(voiceHandle, &cause);
    if (playing < 0) {
      SetLastError(kOp, cause);
      return 0;
    }
    return playing;
  });
}

TAVRINE_API int32_t OpusSePool_SetCallback(void (*onEnded)(int32_t voiceHandle, int32_t reason, void* user),
                                           void* user) {
  return WithLibrary("OpusSePool_SetCallback", 0, [&](LibraryContext& context) {
    context.SetSeEndCallback(SeEndCallback{onEnded, user});
    return 1;
  });
}

}  // extern "C"
