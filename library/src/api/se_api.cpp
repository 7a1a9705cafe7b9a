// The OpusSePool_* entry points: one pool per library, owned by the library context and reached
// without a handle, each call run through the guard of api/guard.h.
#include <memory>
#include <mutex>

#include "api/arguments.h"
#include "api/guard.h"
#include "api/source_handles.h"
#include "core/library_context.h"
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
    auto pool = std::make_unique<SePool>(context.mixer(), context.fileBytes(), voiceCount,
                                         SePool::kDefaultCacheBytes, &ok, &cause, context.pcmBudget().get());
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
    float gain;
    if (!Bounded(kOp, "the volume", volume, kVolumeRange, &gain)) return -1;
    std::string cause;
    const int32_t handle = pool.Play(FromApiText(path), gain, &cause);
    if (handle < 0) SetLastError(kOp, cause);
    return handle;
  });
}

TAVRINE_API int32_t OpusSePool_PlaySource(::OpusSource* source, float volume) {
  constexpr const char* kOp = "OpusSePool_PlaySource";
  return WithLibrary(kOp, -1, [&](LibraryContext& context) -> int32_t {
    std::shared_ptr<SePool> pool = PoolOf(context);
    if (!pool) {
      SetLastError(kOp, kNoPool);
      return -1;
    }
    float gain;
    if (!Bounded(kOp, "the volume", volume, kVolumeRange, &gain)) return -1;
    std::shared_ptr<Source> ready = ResolveReadySource(context, kOp, source);
    if (!ready) return -1;
    // The PCM kept with the source: decoded at its creation (TAVRINE_SOURCE_DECODE) or by its
    // first play, here, without the pool's lock.
    std::string cause;
    std::shared_ptr<const SeClip> clip = ready->Clip(context.pcmBudget(), &cause);
    if (!clip) {
      SetLastError(kOp, cause);
      return -1;
    }
    return pool->PlayClip(std::move(clip), gain);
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

}  // extern "C"
