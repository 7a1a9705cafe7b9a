// Entry points of the library as a whole: bring-up (with options), teardown, the host's render,
// the output clock, last error, version and debug texts.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>

#include "api/guard.h"
#include "core/crossfade.h"
#include "core/library_context.h"
#include "core/player.h"
#include "core/se_pool.h"
#include "support/build_info.h"
#include "support/last_error.h"
#include "support/text.h"
#include "tavrine.h"

using namespace tavrine;

namespace {

// An explicit sampleRate must lie within these two bounds, both included. Zero asks for the
// default and is let through before they are tested, so it needs no place in the range.
constexpr int kMinRate = 8000, kMaxRate = 192000;
// The same rule for an explicit periodFrames: 64 and 4096 both pass, 63 and 4097 are refused, and
// 0 skips the test.
constexpr int kMinPeriod = 64, kMaxPeriod = 4096;
// Counted in UTF-16 units without the terminator. It also limits how far ReadDeviceName scans the
// caller's text.
constexpr size_t kMaxDeviceNameUnits = 1024;

// The sizes an OpusInitOptions of this or an earlier version can have: each ends on a field.
constexpr size_t kOptionsSizes[] = {offsetof(OpusInitOptions, output), offsetof(OpusInitOptions, sampleRate),
                                    offsetof(OpusInitOptions, periodFrames),
                                    offsetof(OpusInitOptions, device), sizeof(OpusInitOptions)};

// Copies the field at `offset` of the caller's struct when its `size` covers it.
template <class T>
void ReadField(const OpusInitOptions* options, uint32_t size, size_t offset, T* field) {
  // The field is copied only when it lies wholly inside `size`; otherwise *field keeps the default
  // the caller put there. With size 4 just the size field itself is present: `output` starts at
  // offset 4, would need size 8, and so is left alone. This is what lets a program built with a
  // shorter struct work without a read past its end.
  if (offset + sizeof(T) <= size)
    std::memcpy(field, reinterpret_cast<const unsigned char*>(options) + offset, sizeof(T));
}

// A device's name from the caller: bounded, not empty, as UTF-8; false with the last error set
// (`what` names the argument).
bool ReadDeviceName(const char* operation, const char* what, const TavrineChar16* device, std::string* out) {
  // The text is read from here on, so the pointer must not be null; both callers test for that
  // first, because null has a meaning of its own (the system default).
  const char16_t* name = FromApiText(device);
  size_t units = 0;
  // The scan may go one unit past the limit, which is how a name that is too long is told from one
  // that just fits. With 1024 units and the terminator at name[1024] it stops at 1024 and the name
  // passes; if name[1024] is not zero, units becomes 1025 and the name is refused. At most 1025
  // units are read.
  while (units <= kMaxDeviceNameUnits && name[units])
    ++units;
  if (units == 0) {
    SetLastError(operation, std::string(what) + " is empty (null: the system default)");
    return false;
  }
  if (units > kMaxDeviceNameUnits) {
    SetLastError(operation, std::string(what) + " is longer than " + std::to_string(kMaxDeviceNameUnits) +
                                " UTF-16 units");
    return false;
  }
  *out = Utf16ToUtf8(std::u16string_view(name, units));
  return true;
}

// A UTF-8 name as the calling thread's UTF-16 copy.
const TavrineChar16* ThreadCopy(const std::string& name) {
  // One buffer per thread, shared by both getters that come here through DeviceNameCopy. A pointer
  // from Opus_GetOutputDeviceName therefore holds until the same thread next gets a name from
  // either getter; a caller listing several devices has to copy each name before asking for the
  // next.
  thread_local std::u16string keep;
  keep = Utf8ToUtf16(name);
  return ToApiText(keep.c_str());
}

// The caller's options, read up to their size and checked; false with the last error set.
bool ReadOptions(const char* operation, const OpusInitOptions* options, InitOptions* out) {
  *out = InitOptions{};
  // Null options leave the defaults just assigned, so Opus_InitEx(null) brings the library up as
  // Opus_InternalInit does.
  if (!options) return true;
  uint32_t size = 0;
  // The size is the struct's first field and the one part that is read before it is known how much
  // of the struct the caller has.
  std::memcpy(&size, options, sizeof size);
  // The size must match one entry exactly; lying within the range is not enough. A size ending in
  // the middle of a field would otherwise be accepted and ReadField would silently drop that
  // field.
  if (std::find(std::begin(kOptionsSizes), std::end(kOptionsSizes), size) == std::end(kOptionsSizes)) {
    SetLastError(operation, "options.size " + std::to_string(size) +
                                " is not a size of OpusInitOptions (4.." +
                                std::to_string(sizeof(OpusInitOptions)) + ", ending on a field)");
    return false;
  }
  // These values stand for the fields a shorter struct does not reach, so each must mean the
  // default: device output, 0 for rate and period, null for the device. A field added later needs
  // a default here that keeps the behaviour of callers who do not know it.
  int32_t output = TAVRINE_OUTPUT_DEVICE, rate = 0, period = 0;
  const TavrineChar16* device = nullptr;
  ReadField(options, size, offsetof(OpusInitOptions, output), &output);
  ReadField(options, size, offsetof(OpusInitOptions, sampleRate), &rate);
  ReadField(options, size, offsetof(OpusInitOptions, periodFrames), &period);
  ReadField(options, size, offsetof(OpusInitOptions, device), &device);
  // The number is mapped case by case and not cast, so a value outside the three outputs ends in
  // an error and no invalid OutputMode gets into `out`. The checks below rely on out->output being
  // set here.
  switch (output) {
    case TAVRINE_OUTPUT_DEVICE:
      out->output = OutputMode::kDevice;
      break;
    case TAVRINE_OUTPUT_HOST:
      out->output = OutputMode::kHost;
      break;
    case TAVRINE_OUTPUT_OFFLINE:
      out->output = OutputMode::kOffline;
      break;
    default:
      SetLastError(operation, "options.output " + std::to_string(output) +
                                  " is not an output (TAVRINE_OUTPUT_DEVICE 0, TAVRINE_OUTPUT_HOST 1, "
                                  "TAVRINE_OUTPUT_OFFLINE 2)");
      return false;
  }
  if (rate != 0 && (rate < kMinRate || rate > kMaxRate)) {
    SetLastError(operation, "options.sampleRate " + std::to_string(rate) + " is out of range (0 for " +
                                std::to_string(kSampleRate) + ", or " + std::to_string(kMinRate) + ".." +
                                std::to_string(kMaxRate) + ")");
    return false;
  }
  // With device output only the library's own rate is accepted. 44100 passes the range test above
  // and is fine for the host and offline outputs, but is refused here for a device.
  if (rate != 0 && rate != kSampleRate && out->output == OutputMode::kDevice) {
    SetLastError(operation, "options.sampleRate " + std::to_string(rate) +
                                " is for Opus_Render: a device is fed at 48000 (0 or 48000 with "
                                "TAVRINE_OUTPUT_DEVICE)");
    return false;
  }
  // The default rate is filled in here, so `out` carries a real rate from this point on.
  out->sampleRate = rate != 0 ? rate : kSampleRate;
  if (period != 0 && (period < kMinPeriod || period > kMaxPeriod)) {
    SetLastError(operation, "options.periodFrames " + std::to_string(period) + " is out of range (0 for " +
                                std::to_string(kPeriodFrames) + ", or " + std::to_string(kMinPeriod) + ".." +
                                std::to_string(kMaxPeriod) + ")");
    return false;
  }
  // Unlike the rate, a period of 0 is passed on as 0: the default is not filled in at this point,
  // and whoever reads periodFrames has to treat 0 as "not given".
  out->periodFrames = period;
  if (device) {
    // A device name given with another output is refused and not ignored, so the caller learns
    // that it would have had no effect.
    if (out->output != OutputMode::kDevice) {
      SetLastError(operation,
                   "options.device is for TAVRINE_OUTPUT_DEVICE (no device is opened with this output)");
      return false;
    }
    if (!ReadDeviceName(operation, "options.device", device, &out->device)) return false;
  }
  return true;
}

// Shared by both init entry points, which call it inside Guarded. The result alone does not tell
// whether sound will be heard: 1 with an empty last error is a full success, 1 with a text is a
// library that is up on the silent driver, 0 is a failure.
int32_t Init(const char* operation, const InitOptions& options) {
  std::string cause;
  if (!LibraryContext::Init(options, &cause)) {
    SetLastError(operation, cause);
    return 0;
  }
  // Up, but silent: a success that says so, for a caller who wants to know.
  LibraryUse use;
  // Another thread may have finalised the library since Init returned, so the context can be null
  // here. The reason is then taken as empty and the call still reports success, since the bring-up
  // itself did succeed.
  const std::string fallback = use.context() ? use.context()->OutputFallbackReason() : std::string();
  if (!fallback.empty())
    SetLastError(operation, "no audio device, playing silently on the dummy driver (" + fallback + ")");
  return 1;
}

// A device's name from `get(context, &name, &cause)`, as the calling thread's copy; null with the
// last error when the library is down or `get` fails.
template <class Get>
const TavrineChar16* DeviceNameCopy(const char* op, Get get) {
  // `get` fills local strings and the result is copied while `use` still holds the library up. The
  // returned pointer refers to the thread's own copy, so it does not depend on the device list or
  // the library staying as they were.
  return Guarded(op, static_cast<const TavrineChar16*>(nullptr), [&]() -> const TavrineChar16* {
    LibraryUse use;
    std::string cause, name;
    if (!use.context()) {
      SetLastError(op, use.cause());
      return nullptr;
    }
    if (!get(*use.context(), &name, &cause)) {
      SetLastError(op, cause);
      return nullptr;
    }
    return ThreadCopy(name);
  });
}

}  // namespace

extern "C" {

// Guarded and not WithLibrary, which would refuse the call because the library is not up yet. The
// same holds for Opus_InitEx.
TAVRINE_API int32_t Opus_InternalInit(void) {
  return Guarded("Opus_InternalInit", 0, [] { return Init("Opus_InternalInit", InitOptions{}); });
}

TAVRINE_API int32_t Opus_InitEx(const OpusInitOptions* options) {
  constexpr const char* kOp = "Opus_InitEx";
  return Guarded(kOp, 0, [&]() -> int32_t {
    InitOptions read;
    // ReadOptions has set the last error when it returns false. The options are checked in full
    // before Init starts, so a bad struct brings nothing up.
    if (!ReadOptions(kOp, options, &read)) return 0;
    return Init(kOp, read);
  });
}

TAVRINE_API int32_t Opus_Render(float* interleavedStereo, int32_t frames) {
  constexpr const char* kOp = "Opus_Render";
  return Guarded(kOp, 0, [&]() -> int32_t {
    // Worked out before any check can fail, because `refuse` needs to know whether `frames` can be
    // trusted as the length of the buffer.
    const bool countFits = frames >= 1 && frames <= LibraryContext::kMaxRenderFrames;
    // On a refusal the host's buffer, when there is one of a size known, plays silence.
    const auto refuse = [&](const char* cause) {
      // Two floats per frame: 480 frames clear 960 floats, 3840 bytes. The countFits test matters
      // for more than the message: a negative count cast to size_t would become a huge length.
      if (interleavedStereo && countFits)
        std::memset(interleavedStereo, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
      SetLastError(kOp, cause);
      return 0;
    };
    RenderUse use;
    // The order of the checks decides what is reported. With the library down and a usable buffer
    // and count, the host gets silence and can keep its audio callback running on the buffer
    // without testing the result first.
    if (!use.context()) return refuse(use.cause());
    if (!interleavedStereo) return refuse("null buffer (nothing written)");
    // Set directly and not through `refuse`, as the text carries the number. Nothing would be
    // cleared in any case: with a count out of range the buffer's real length is unknown.
    if (!countFits) {
      SetLastError(kOp, "frames " + std::to_string(frames) + " is out of range (1.." +
                            std::to_string(LibraryContext::kMaxRenderFrames) + "; nothing written)");
      return 0;
    }
    // Both refusals below go through `refuse`, so the buffer is cleared by then: pointer and count
    // have passed their checks. A new RenderRefusal value needs a case of its own, or it falls
    // through to the plain 0 below with no reason set.
    switch (use.context()->Render(interleavedStereo, frames)) {
      case LibraryContext::RenderRefusal::kNone:
        return 1;
      case LibraryContext::RenderRefusal::kDevice:
        return refuse(
            "the library plays to a device (TAVRINE_OUTPUT_DEVICE): Opus_Render is for TAVRINE_OUTPUT_HOST "
            "and TAVRINE_OUTPUT_OFFLINE");
      case LibraryContext::RenderRefusal::kBusy:
        return refuse("another Opus_Render is in progress (one thread renders at a time)");
    }
    return 0;
  });
}

TAVRINE_API int64_t Opus_GetOutputFrame(void) {
  constexpr const char* kOp = "Opus_GetOutputFrame";
  // Failure is -1, so that 0 remains usable as a frame number. The constant is typed because
  // Guarded takes its result type from it.
  return Guarded(kOp, int64_t{-1}, [&]() -> int64_t {
    RenderUse use;
    if (!use.context()) {
      SetLastError(kOp, use.cause());
      return -1;
    }
    return static_cast<int64_t>(use.context()->clock().Next());
  });
}

TAVRINE_API int32_t Opus_GetOutputDeviceCount(void) {
  constexpr const char* kOp = "Opus_GetOutputDeviceCount";
  // Failure is -1, which keeps 0 free to mean that the enumeration worked and found no device.
  return Guarded(kOp, -1, [&]() -> int32_t {
    LibraryUse use;
    std::string cause;
    int count = 0;
    if (!use.context()) {
      SetLastError(kOp, use.cause());
      return -1;
    }
    if (!use.context()->EnumerateDevices(&count, &cause)) {
      SetLastError(kOp, cause);
      return -1;
    }
    return count;
  });
}

TAVRINE_API const TavrineChar16* Opus_GetOutputDeviceName(int32_t index) {
  return DeviceNameCopy("Opus_GetOutputDeviceName",
                        [index](LibraryContext& context, std::string* name, std::string* cause) {
                          return context.DeviceName(index, name, cause);
                        });
}

TAVRINE_API int32_t Opus_SetOutputDevice(const TavrineChar16* name) {
  constexpr const char* kOp = "Opus_SetOutputDevice";
  return Guarded(kOp, 0, [&]() -> int32_t {
    std::string chosen, cause;
    LibraryUse use;
    if (!use.context()) {
      SetLastError(kOp, use.cause());
      return 0;
    }
    // Null skips the check and leaves `chosen` empty, which stands for the system default from
    // here on. ReadDeviceName refuses an empty name, so a caller's empty text cannot be mistaken
    // for that request.
    if (name && !ReadDeviceName(kOp, "name", name, &chosen)) return 0;
    if (!use.context()->SetOutputDevice(chosen, &cause)) {
      SetLastError(kOp, cause);
      return 0;
    }
    return 1;
  });
}

TAVRINE_API const TavrineChar16* Opus_GetOutputDevice(void) {
  return DeviceNameCopy("Opus_GetOutputDevice",
                        [](LibraryContext& context, std::string* name, std::string* cause) {
                          return context.OutputDeviceName(name, cause);
                        });
}

TAVRINE_API int32_t Opus_SetOutputCallback(void (*onOutput)(int32_t event, const char* detail, void* user),
                                           void* user) {
  constexpr const char* kOp = "Opus_SetOutputCallback";
  return Guarded(kOp, 0, [&]() -> int32_t {
    LibraryUse use;
    std::string cause, name;
    if (!use.context()) {
      SetLastError(kOp, use.cause());
      return 0;
    }
    // The modes without a device refuse it as the other device calls do: no event would come.
    if (!use.context()->OutputDeviceName(&name, &cause)) {
      SetLastError(kOp, cause);
      return 0;
    }
    // The function and its `user` pointer are handed over as one value, so one is not changed
    // without the other.
    use.context()->SetOutputCallback(OutputCallback{onOutput, user});
    return 1;
  });
}

TAVRINE_API void Opus_FinalizeAll(void) {
  constexpr const char* kOp = "Opus_FinalizeAll";
  // Finalize waits for the calls that hold the library up. This one must not hold it itself, or it
  // would wait for its own end; hence GuardedVoid and no LibraryUse.
  GuardedVoid(kOp, [&] {
    std::string cause;
    if (!LibraryContext::Finalize(&cause)) SetLastError(kOp, cause);
  });
}

TAVRINE_API const TavrineChar16* Opus_GetVersionString(void) {
  // The pointer outlives this call, so VersionText has to return a reference to a string that
  // stays alive; with a temporary it would dangle. The same goes for BuildInfoText below. Neither
  // needs the library to be up.
  return Guarded("Opus_GetVersionString", static_cast<const TavrineChar16*>(nullptr),
                 [] { return ToApiText(VersionText().c_str()); });
}

TAVRINE_API const TavrineChar16* Opus_GetBuildInfo(void) {
  return Guarded("Opus_GetBuildInfo", static_cast<const TavrineChar16*>(nullptr),
                 [] { return ToApiText(BuildInfoText().c_str()); });
}

// The one entry point that leaves the last error as it is.
TAVRINE_API const char* Opus_GetLastError(void) {
  // Not run through Guarded, which clears the last error first and would wipe the very text asked
  // for.
  return LastErrorText();
}

// The text is built once, on the first call, and shared by all threads after that; the language
// makes the first initialisation of a local static thread-safe. It can be asked for before the
// library is up.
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
  // The failure value is the kDown text and not null, so the result can be printed without a test.
  // That also covers an exception while the dump is being built, for instance when memory runs
  // out: the caller then gets kDown, and the last error gives the real reason.
  return Guarded(kOp, static_cast<const char*>(kDown), [&]() -> const char* {
    LibraryUse use;
    LibraryContext* context = use.context();
    if (!context) {
      SetLastError(kOp, use.cause());
      return kDown;
    }
    // Assigned and not appended: this starts a new dump and overwrites the one the same thread got
    // from its last call.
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
    // The loop walks a snapshot, which lives until the loop ends. A handle is printed as
    // slot.generation: slot 3 with generation 2 gives "player 3.2:".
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
