// Entry points of the library as a whole: bring-up, teardown, last error, version and debug
// texts.
#include <string>

#include "build_info.h"
#include "crossfade.h"
#include "last_error.h"
#include "library_context.h"
#include "player.h"
#include "se_pool.h"
#include "tavrine.h"

using namespace tavrine;

extern "C" {

// Returns 1 on success and 0 on failure; on failure the cause Init filled in becomes the last
// error, so the C caller gets the reason from Opus_GetLastError.
TAVRINE_API int32_t Opus_InternalInit(void) {
  std::string cause;
  if (!LibraryContext::Init(InitOptions{}, &cause)) {
    SetLastError("Opus_InternalInit", cause);
    return 0;
  }
  return 1;
}

TAVRINE_API void Opus_FinalizeAll(void) {
  LibraryContext::Finalize();
}

TAVRINE_API const TavrineChar16* Opus_GetVersionString(void) {
  return VersionText().c_str();
}

TAVRINE_API const TavrineChar16* Opus_GetBuildInfo(void) {
  return BuildInfoText().c_str();
}

TAVRINE_API const char* Opus_GetLastError(void) {
  return LastErrorText();
}

TAVRINE_API const char* Opus_DebugSimd(void) {
  return SimdText().c_str();
}

TAVRINE_API const char* Opus_DebugDumpAll(void) {
  // One buffer per thread: the returned pointer stays good until this thread calls
  // Opus_DebugDumpAll again or ends, and dumps taken on different threads do not overwrite each
  // other.
  thread_local std::string text;
  LibraryContext* context = LibraryContext::Current();
  if (!context) {
    SetLastError("Opus_DebugDumpAll", "the library is not initialised (call Opus_InternalInit first)");
    // Without a library the caller still gets printable text rather than null, besides the last
    // error.
    text = "library: not initialised\n";
    return text.c_str();
  }
  text = "library: output " + context->OutputDescription() + ", underruns " +
         std::to_string(context->Underruns()) + ", voices " + std::to_string(context->mixer().VoiceCount()) +
         ", limited periods " + std::to_string(context->mixer().LimitedPeriods()) + "\n";
  for (auto& [handle, player] : context->players().Snapshot()) {
    // Players are named slot.generation, so one that reuses slot 3 shows as, say, 3.8 where its
    // predecessor was 3.5.
    text += "player " + std::to_string(handle.slot) + "." + std::to_string(handle.generation) + ":\n";
    text += player->DumpState();
  }
  text += DumpSePool();
  const std::string crossfades = DumpCrossfades();
  text += crossfades.empty() ? std::string("crossfade managers: none\n") : crossfades;
  return text.c_str();
}

}  // extern "C"
