// The OpusSePool_* entry points: one pool per library, reached without a handle.
#include <memory>
#include <mutex>

#include "last_error.h"
#include "library_context.h"
#include "se_pool.h"
#include "tavrine.h"

namespace tavrine {
namespace {

// Held for the whole of each call into the pool, so that FinalizePool cannot free it while another
// thread is inside Play or Stop.
std::mutex g_poolMutex;
std::unique_ptr<SePool> g_pool;  // g_poolMutex

// Takes the pool out under the lock and destroys it after the lock is released, so the destructor
// runs without g_poolMutex and later callers already see null. With no pool it does nothing, so a
// repeated call is harmless.
void FinalizePool() {
  std::unique_ptr<SePool> pool;
  {
    std::lock_guard<std::mutex> lock(g_poolMutex);
    pool = std::move(g_pool);
  }
  pool.reset();  // unregisters from the mixer, then frees the clips
}

constexpr char kNotInitialised[] =
    "the SE pool is not initialised (OpusSePool_Init was not called, failed, or was finalized)";

}  // namespace

std::string DumpSePool() {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  return g_pool ? g_pool->DumpState() : std::string("SE pool: not initialised\n");
}

}  // namespace tavrine

using namespace tavrine;

extern "C" {

TAVRINE_API int32_t OpusSePool_Init(int32_t voiceCount) {
  LibraryContext* context = LibraryContext::Current();
  if (!context) {
    SetLastError("OpusSePool_Init", "the library is not initialised (call Opus_InternalInit first)");
    return 0;
  }
  if (voiceCount < 1 || voiceCount > SePool::kMaxVoices) {
    SetLastError("OpusSePool_Init", "voice count " + std::to_string(voiceCount) + " is out of range 1.." +
                                        std::to_string(SePool::kMaxVoices));
    return 0;
  }
  std::lock_guard<std::mutex> lock(g_poolMutex);
  if (g_pool) {
    SetLastError("OpusSePool_Init", "the SE pool is already initialised (call OpusSePool_Finalize first)");
    return 0;
  }
  // The constructor reports failure through `ok`. On failure the local pointer destroys the new
  // pool and g_pool stays null, so Init can be tried again.
  bool ok = false;
  std::string cause;
  auto pool = std::make_unique<SePool>(context->mixer(), voiceCount, SePool::kDefaultCacheBytes, &ok, &cause);
  if (!ok) {
    SetLastError("OpusSePool_Init", cause);
    return 0;
  }
  // Added only once the pool is built, so a failed Init leaves no hook behind.
  context->AddFinalizeHook(&g_pool, [] { FinalizePool(); });
  g_pool = std::move(pool);
  return 1;
}

TAVRINE_API void OpusSePool_Finalize(void) {
  FinalizePool();
}

TAVRINE_API int32_t OpusSePool_Play(const TavrineChar16* path, float volume) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  if (!g_pool) {
    SetLastError("OpusSePool_Play", kNotInitialised);
    return -1;
  }
  std::string cause;
  const int32_t handle = g_pool->Play(path, volume, &cause);
  // A negative handle is the only sign of failure; `cause` is not read otherwise.
  if (handle < 0) SetLastError("OpusSePool_Play", cause);
  return handle;
}

TAVRINE_API int32_t OpusSePool_Stop(int32_t voiceHandle) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  if (!g_pool) {
    SetLastError("OpusSePool_Stop", kNotInitialised);
    return 0;
  }
  std::string cause;
  if (!g_pool->Stop(voiceHandle, &cause)) {
    SetLastError("OpusSePool_Stop", cause);
    return 0;
  }
  return 1;
}

TAVRINE_API void OpusSePool_StopAll(void) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  // Without a pool there is nothing to stop, so no error is recorded, unlike in Play and Stop.
  if (g_pool) g_pool->StopAll();
}

TAVRINE_API int32_t OpusSePool_GetActiveCount(void) {
  std::lock_guard<std::mutex> lock(g_poolMutex);
  // Returns 0 here too, as for an idle pool; the error text is what marks this case.
  if (!g_pool) {
    SetLastError("OpusSePool_GetActiveCount", kNotInitialised);
    return 0;
  }
  return g_pool->ActiveCount();
}

}  // extern "C"
