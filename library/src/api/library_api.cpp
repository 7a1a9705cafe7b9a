// Entry points of the library as a whole: bring-up, teardown, last error, version and debug
// texts.
#include <string>

#include "api/guard.h"
#include "core/crossfade.h"
#include "core/library_context.h"
#include "core/player.h"
#include "core/se_pool.h"
#include "support/build_info.h"
#include "support/last_error.h"
#include "tavrine.h"

using namespace tavrine;

extern "C" {

TAVRINE_API int32_t Opus_InternalInit(void) {
  return Guarded("Opus_InternalInit", 0, [] {
    std::string cause;
    if (!LibraryContext::Init(InitOptions{}, &cause)) {
      SetLastError("Opus_InternalInit", cause);
      return 0;
    }
    // Up, but silent: a success that says so, for a caller who wants to know.
    LibraryUse use;
    const std::string fallback = use.context() ? use.context()->OutputFallbackReason() : std::string();
    if (!fallback.empty())
      SetLastError("Opus_InternalInit",
                   "no audio device, playing silently on the dummy driver (" + fallback + ")");
    return 1;
  });
}

TAVRINE_API void Opus_FinalizeAll(void) {
  constexpr const char* kOp = "Opus_FinalizeAll";
  GuardedVoid(kOp, [&] {
    std::string cause;
    if (!LibraryContext::Finalize(&cause)) SetLastError(kOp, cause);
  });
}

TAVRINE_API const TavrineChar16* Opus_GetVersionString(void) {
  return Guarded("Opus_GetVersionString", static_cast<const TavrineChar16*>(nullptr),
                 [] { return ToApiText(VersionText().c_str()); });
}

TAVRINE_API const TavrineChar16* Opus_GetBuildInfo(void) {
  return Guarded("Opus_GetBuildInfo", static_cast<const TavrineChar16*>(nullptr),
                 [] { return ToApiText(BuildInfoText().c_str()); });
}

// The one entry point that leaves the last error as it is.
TAVRINE_API const char* Opus_GetLastError(void) {
  return LastErrorText();
}

TAVRINE_API const char* Opus_DebugSimd(void) {
  return Guarded("Opus_DebugSimd", static_cast<const char*>(nullptr), [] {
    // The paths chosen at run time, beside what the build compiled in.
    static const std::string text =
        SimdText() + "; meters and bus gains: " + (LevelMeter::WidePass() ? "AVX2+FMA" : "SSE2") +
        "; SE pitch (resampler): " + (Resampler::WideAvailable() ? "AVX2+FMA" : "SSE2");
    return text.c_str();
  });
}

TAVRINE_API const char* Opus_DebugDumpAll(void) {
  constexpr const char* kOp = "Opus_DebugDumpAll";
  static const char kDown[] = "library: not initialised\n";
  thread_local std::string text;
  return Guarded(kOp, static_cast<const char*>(kDown), [&]() -> const char* {
    LibraryUse use;
    LibraryContext* context = use.context();
    if (!context) {
      SetLastError(kOp, use.cause());
      return kDown;
    }
    text = "library: output " + context->OutputDescription() + ", underruns " +
           std::to_string(context->Underruns()) + ", voices " +
           std::to_string(context->mixer().VoiceCount()) + ", limited periods " +
           std::to_string(context->mixer().LimitedPeriods()) + ", samples hard-bounded " +
           std::to_string(context->mixer().BoundedSamples()) + "\n";
    text += "event thread: " + std::to_string(context->EventThreadWakeups()) + " wake-ups, " +
            std::to_string(context->DroppedEvents()) + " events dropped (queue full)\n";
    text += "decode threads: " + std::to_string(context->decoder().ThreadCount()) + ", " +
            std::to_string(context->decoder().Wakeups()) + " wake-ups, " +
            std::to_string(context->decoder().FailedFills()) + " failed decodes (out of memory)\n";
    for (auto& [handle, player] : context->players().Snapshot()) {
      text += "player " + std::to_string(handle.slot) + "." + std::to_string(handle.generation) + ":\n";
      text += player->DumpState();
    }
    text += DumpSePool(*context);
    const std::string crossfades = DumpCrossfades(*context);
    text += crossfades.empty() ? std::string("crossfade managers: none\n") : crossfades;
    return text.c_str();
  });
}

}  // extern "C"
