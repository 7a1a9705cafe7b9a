// The OpusPlayer_* entry points: handle checks and unit conversions around Player, each run
// through the guard of api/guard.h.
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/arguments.h"
#include "api/guard.h"
#include "api/source_handles.h"
#include "core/audio_format.h"
#include "core/library_context.h"
#include "core/player.h"
#include "io/stream_tags.h"
#include "support/last_error.h"
#include "support/text.h"
#include "tavrine.h"

using namespace tavrine;

namespace {

// In 64 bits: positions in samples are int64_t and so are their products with ms.
constexpr int64_t kSamplesPerMs64 = tavrine::kSamplesPerMs;

// The pointer a caller holds is no address: it is the packed handle made by OpusPlayer_Create, and
// it must not be dereferenced. Unpack turns it back into the handle the player table is searched
// with.
Handle HandleOf(OpusPlayer* player) {
  return Handle::Unpack(reinterpret_cast<uintptr_t>(player));
}

// Returns a shared reference, so a player found here stays alive until the caller lets go of it,
// even if another thread destroys the handle meanwhile. On null the last error is already set, and
// callers just return their failure value.
std::shared_ptr<Player> Resolve(LibraryContext& context, const char* operation, OpusPlayer* handle) {
  if (!handle) {
    SetLastError(operation, "null player handle");
    return nullptr;
  }
  std::shared_ptr<Player> player = context.players().Lookup(HandleOf(handle));
  if (!player) SetLastError(operation, "invalid or destroyed player handle");
  return player;
}

// As Resolve, and the player must have a file.
std::shared_ptr<Player> ResolveLoaded(LibraryContext& context, const char* operation, OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve(context, operation, handle);
  // Resolve has set its own error when `player` is null, so the text here is for a live player
  // without a file, and a bad handle keeps its own message.
  if (player && !player->HasSource()) {
    SetLastError(operation, "no file loaded (call OpusPlayer_LoadFile first)");
    return nullptr;
  }
  return player;
}

// Runs body(Player&) on the live player of `handle` (loaded, when `loaded`), else returns
// `failure` with the reason as the last error.
template <class R, class Body>
R OnPlayer(const char* operation, OpusPlayer* handle, bool loaded, R failure, Body&& body) noexcept {
  // The local shared_ptr keeps the player alive for as long as the body runs. The handle is
  // checked before anything the body checks, so a call with both a bad handle and a bad value
  // reports the handle. A body that returns failure has to see to the last error itself.
  return WithLibrary(operation, failure, [&](LibraryContext& context) -> R {
    std::shared_ptr<Player> player =
        loaded ? ResolveLoaded(context, operation, handle) : Resolve(context, operation, handle);
    return player ? body(*player) : failure;
  });
}

// Rounds down and stops at the largest int32_t. At 48 samples per ms, 95 samples give 1 ms. The
// limit is reached after about 24.8 days of audio; without the test the cast would give a wrong,
// possibly negative, number.
int32_t MsOf(int64_t samples) {
  int64_t ms = samples / kSamplesPerMs64;
  return ms > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                  : static_cast<int32_t>(ms);
}

// Negative times become 0, and very large ones stop at the last whole millisecond that fits. The
// bound is compared before multiplying, because signed overflow is undefined and could not be
// tested for afterwards. At 48 samples per ms, 1500 ms give 72000 and -5 ms give 0. Callers that
// must refuse a negative time have to test it before converting.
int64_t SamplesOf(int64_t ms) {
  constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max() / kSamplesPerMs64;
  if (ms < 0) return 0;
  return ms > kMaxMs ? kMaxMs * kSamplesPerMs64 : ms * kSamplesPerMs64;
}

// A tag's text, copied into the calling thread's `keep` for that getter: it stays valid until
// the thread calls the same getter again, whatever other threads do to the player.
const TavrineChar16* TagText(std::u16string* keep, const std::optional<std::u16string>& tag) {
  // A tag that is not there gives null without setting an error. The guard cleared the last error
  // on entry, so null with an empty last error means "no such tag", and null with a text means
  // that the call failed. A tag that is present but empty gives a pointer to an empty text. `keep`
  // is not touched on null, so an earlier pointer stays good.
  if (!tag) return nullptr;
  *keep = *tag;
  return ToApiText(keep->c_str());
}

// The player's loop tags, checked against its stream; false with the reason as the last error.
bool LoopTagsOf(const char* operation, const Player& player, LoopPoints* points) {
  // Every result other than kFound counts as failure here, with the cause FindLoopTags gave. The
  // points may be used only after true.
  std::string cause;
  if (FindLoopTags(player.Tags()->comments, player.TotalSamples(), points, &cause) == LoopTagsResult::kFound)
    return true;
  SetLastError(operation, cause);
  return false;
}

}  // namespace

extern "C" {

TAVRINE_API OpusPlayer* OpusPlayer_Create(void) {
  constexpr const char* kOp = "OpusPlayer_Create";
  // Uses WithLibrary directly, as there is no handle to resolve yet.
  return WithLibrary(kOp, static_cast<OpusPlayer*>(nullptr), [&](LibraryContext& context) -> OpusPlayer* {
    std::string cause;
    std::shared_ptr<Player> player = Player::Create(context, &cause);
    if (!player) {
      SetLastError(kOp, cause);
      return nullptr;
    }
    // The handle exists only once the player is in the table, so the event target is set after the
    // insertion, and before the caller gets the handle and can start anything with it. The table's
    // reference is what keeps the player alive after this call returns.
    Handle handle = context.players().Insert(player);
    player->SetEventTarget(handle);
    return reinterpret_cast<OpusPlayer*>(static_cast<uintptr_t>(handle.Pack()));
  });
}

// There is no result, so a bad handle shows only in the last error.
TAVRINE_API void OpusPlayer_Destroy(OpusPlayer* handle) {
  constexpr const char* kOp = "OpusPlayer_Destroy";
  WithLibraryVoid(kOp, [&](LibraryContext& context) {
    if (!handle) {
      SetLastError(kOp, "null player handle");
      return;
    }
    // Taken out of the table first: from here no new call can find the player by this handle, and
    // a second OpusPlayer_Destroy gets the error below. A call that found it earlier still holds
    // its own reference and finishes normally.
    std::shared_ptr<Player> player = context.players().Remove(HandleOf(handle));
    if (!player) {
      SetLastError(kOp, "invalid or destroyed player handle");
      return;
    }
    // The order of these steps matters. The event target is cleared first, so that events raised
    // from now on, including by the Stop below, no longer go out under the old handle; only then
    // is it worth waiting for callbacks already on their way. Once the wait is over the caller may
    // release what `user` points to.
    player->SetEventTarget(Handle{});
    context.WaitForCallbacksOf(HandleOf(handle));
    player->Stop();
    player.reset();  // unregisters from the mixer and the decode worker (unless a call still runs)
  });
}

TAVRINE_API int32_t OpusPlayer_LoadFile(OpusPlayer* handle, const TavrineChar16* path) {
  constexpr const char* kOp = "OpusPlayer_LoadFile";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    // The handle is checked before the file is opened, so a bad handle costs no disk access.
    std::shared_ptr<Player> player = Resolve(context, kOp, handle);
    if (!player) return 0;
    std::string cause;
    // The tavrine:: prefix is needed: the public header declares an OpusSource of its own in the
    // global namespace, and with the using directive above the bare name would be ambiguous.
    std::unique_ptr<tavrine::OpusSource> source =
        tavrine::OpusSource::OpenFile(FromApiText(path), context.fileBytes(), &cause);
    if (!source) {
      SetLastError(kOp, cause);
      return 0;
    }
    // Reached only with a source that opened, and the player takes ownership of it. A path that
    // cannot be opened returns above, so the player keeps the file it had.
    player->Load(std::move(source));
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_LoadSource(OpusPlayer* handle, ::OpusSource* sourceHandle) {
  constexpr const char* kOp = "OpusPlayer_LoadSource";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    std::shared_ptr<Player> player = Resolve(context, kOp, handle);
    if (!player) return 0;
    // The reason for a refusal is left to ResolveReadySource, which is given the operation's name
    // for it; no message is added here.
    std::shared_ptr<Source> source = ResolveReadySource(context, kOp, sourceHandle);
    if (!source) return 0;
    // A decoder of the player's own over the source's bytes, which it shares.
    std::string cause;
    // Each load opens a new stream over the bytes, so several players can use one source and each
    // has a reading position of its own.
    std::unique_ptr<tavrine::OpusSource> stream = tavrine::OpusSource::OpenMemory(source->Bytes(), &cause);
    if (!stream) {
      SetLastError(kOp, cause);
      return 0;
    }
    player->Load(std::move(stream));
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_Play(OpusPlayer* handle) {
  constexpr const char* kOp = "OpusPlayer_Play";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    std::shared_ptr<Player> player = ResolveLoaded(context, kOp, handle);
    if (!player) return 0;
    // Timed from the call; what the start still needs decoded is decoded before it is published.
    const uint64_t startFrame = context.mixer().NextFrame();
    // Both calls get the same frame. It is read from the mixer once, because the mixer goes on
    // running while PrepareStart decodes; a second reading could name a later frame than the one
    // prepared for. Swapping the two calls would publish the start before its audio is decoded.
    player->PrepareStart(startFrame);
    return player->Play(startFrame) ? 1 : 0;
  });
}

TAVRINE_API int32_t OpusPlayer_Stop(OpusPlayer* handle) {
  // Requires a loaded file (`true`), so stopping a player that was never loaded is an error and
  // not a silent success.
  return OnPlayer("OpusPlayer_Stop", handle, true, 0, [&](Player& player) {
    player.Stop();
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_PlayAt(OpusPlayer* handle, int64_t outputFrame) {
  constexpr const char* kOp = "OpusPlayer_PlayAt";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    std::shared_ptr<Player> player = ResolveLoaded(context, kOp, handle);
    // The frame is checked only once the player is known to be live and loaded. The caller's frame
    // counts on the output clock and is not yet one the mixer can use.
    if (!player || !OutputFrameValid(kOp, outputFrame)) return 0;
    // What the start needs is decoded before it is published, as for OpusPlayer_Play.
    const int64_t startFrame = ScheduledMixFrame(context.clock(), outputFrame);
    // ScheduledMixFrame is evaluated once and its result used twice, so the preparation and the
    // start agree on the frame.
    player->PrepareStart(startFrame);
    return player->PlayAt(startFrame) ? 1 : 0;
  });
}

TAVRINE_API int32_t OpusPlayer_StopAt(OpusPlayer* handle, int64_t outputFrame) {
  constexpr const char* kOp = "OpusPlayer_StopAt";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    std::shared_ptr<Player> player = ResolveLoaded(context, kOp, handle);
    if (!player || !OutputFrameValid(kOp, outputFrame)) return 0;
    // A stop needs nothing decoded ahead, so the frame is converted and handed over with no
    // preparing step.
    player->StopAt(ScheduledMixFrame(context.clock(), outputFrame));
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_Pause(OpusPlayer* handle, int32_t pause) {
  return OnPlayer("OpusPlayer_Pause", handle, true, 0, [&](Player& player) {
    // Any non-zero value pauses and 0 resumes; the other int32_t switches of this API are read the
    // same way.
    player.Pause(pause != 0);
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_SetLoop(OpusPlayer* handle, int32_t loop) {
  // `false` means that no file is needed: looping can be set on a player that has just been
  // created. The same goes for volume, mute, pan and rate.
  return OnPlayer("OpusPlayer_SetLoop", handle, false, 0, [&](Player& player) {
    player.SetLoop(loop != 0);
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_SeekMs(OpusPlayer* handle, int64_t positionMs) {
  return OnPlayer("OpusPlayer_SeekMs", handle, true, 0, [&](Player& player) {
    // Out-of-range positions are not errors. A negative time becomes 0 in SamplesOf, and one past
    // the end is clamped by Seek, so -200 ms goes to the start and the call returns 1.
    player.Seek(SamplesOf(positionMs));
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_GetPositionMs(OpusPlayer* handle) {
  // A result of 0 can mean the start of the stream or a failed call; the last error, empty after a
  // success, tells them apart.
  return OnPlayer("OpusPlayer_GetPositionMs", handle, true, 0,
                  [&](Player& player) { return MsOf(player.PositionSamples()); });
}

TAVRINE_API int32_t OpusPlayer_GetTotalMs(OpusPlayer* handle) {
  // Rounded down, so the result can fall short of the end by up to one millisecond: a stream of
  // 48047 samples reports 1000 ms, which is sample 48000. OpusPlayer_GetTotalSamples gives the
  // exact length.
  return OnPlayer("OpusPlayer_GetTotalMs", handle, true, 0,
                  [&](Player& player) { return MsOf(player.TotalSamples()); });
}

TAVRINE_API int64_t OpusPlayer_GetTotalSamples(OpusPlayer* handle) {
  // The failure value is written int64_t{0} because OnPlayer takes its result type from it. A
  // plain 0 would make that type int, and totals beyond 2147483647 samples, about 12.4 hours at
  // 48000, would be cut.
  return OnPlayer("OpusPlayer_GetTotalSamples", handle, true, int64_t{0},
                  [&](Player& player) { return player.TotalSamples(); });
}

TAVRINE_API int32_t OpusPlayer_SetVolume(OpusPlayer* handle, float volume) {
  constexpr const char* kOp = "OpusPlayer_SetVolume";
  return OnPlayer(kOp, handle, false, 0, [&](Player& player) {
    // `volume` is both the value tested and the place the result is written, so the player must be
    // given it after this call. It is this function's own copy; nothing changes on the caller's
    // side.
    if (!Bounded(kOp, "the volume", volume, kVolumeRange, &volume)) return 0;
    player.SetVolume(volume);
    return 1;
  });
}

TAVRINE_API float OpusPlayer_GetVolume(OpusPlayer* handle) {
  // 0.0f is also the failure value, so the last error has to be read to tell a volume of 0 from a
  // refused call.
  return OnPlayer("OpusPlayer_GetVolume", handle, false, 0.0f,
                  [&](Player& player) { return player.Volume(); });
}

TAVRINE_API int32_t OpusPlayer_IsPlaying(OpusPlayer* handle) {
  return OnPlayer("OpusPlayer_IsPlaying", handle, false, 0,
                  [&](Player& player) { return player.Playing() ? 1 : 0; });
}

TAVRINE_API int32_t OpusPlayer_IsPaused(OpusPlayer* handle) {
  return OnPlayer("OpusPlayer_IsPaused", handle, false, 0,
                  [&](Player& player) { return player.Paused() ? 1 : 0; });
}

TAVRINE_API int32_t OpusPlayer_SetMute(OpusPlayer* handle, int32_t mute) {
  return OnPlayer("OpusPlayer_SetMute", handle, false, 0, [&](Player& player) {
    player.SetMute(mute != 0);
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_IsMuted(OpusPlayer* handle) {
  return OnPlayer("OpusPlayer_IsMuted", handle, false, 0,
                  [&](Player& player) { return player.Muted() ? 1 : 0; });
}

TAVRINE_API int32_t OpusPlayer_StartFadeIn(OpusPlayer* handle, int32_t durationMs) {
  return OnPlayer("OpusPlayer_StartFadeIn", handle, true, 0, [&](Player& player) {
    // The duration is passed on as given, with no range check at this level; the same holds for
    // the fade-out.
    player.StartFadeIn(durationMs);
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_StartFadeOut(OpusPlayer* handle, int32_t durationMs) {
  return OnPlayer("OpusPlayer_StartFadeOut", handle, true, 0, [&](Player& player) {
    player.StartFadeOut(durationMs);
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_GetSampleRate(OpusPlayer* handle) {
  // The same rate for every file: positions and lengths in this API count samples at kSampleRate.
  // The player is resolved just to make a bad handle or a player without a file fail here as
  // elsewhere.
  return OnPlayer("OpusPlayer_GetSampleRate", handle, true, 0, [&](Player&) { return kSampleRate; });
}

TAVRINE_API int32_t OpusPlayer_GetChannels(OpusPlayer* handle) {
  return OnPlayer("OpusPlayer_GetChannels", handle, true, 0,
                  [&](Player& player) { return player.Channels(); });
}

TAVRINE_API int32_t OpusPlayer_GetBitrate(OpusPlayer* handle) {
  return OnPlayer("OpusPlayer_GetBitrate", handle, true, 0, [&](Player& player) { return player.Bitrate(); });
}

TAVRINE_API int32_t OpusPlayer_SetPan(OpusPlayer* handle, float pan) {
  constexpr const char* kOp = "OpusPlayer_SetPan";
  return OnPlayer(kOp, handle, false, 0, [&](Player& player) {
    // Works as in OpusPlayer_SetVolume: the pan is written back by Bounded before the player gets
    // it.
    if (!Bounded(kOp, "the pan", pan, kPanRange, &pan)) return 0;
    player.SetPan(pan);
    return 1;
  });
}

TAVRINE_API float OpusPlayer_GetPan(OpusPlayer* handle) {
  return OnPlayer("OpusPlayer_GetPan", handle, false, 0.0f, [&](Player& player) { return player.Pan(); });
}

// The common part of both rate entry points, which differ in the mode and quality they pass.
// `operation` is the name of the entry point called, so an error names the function the caller
// used.
static int32_t SetRate(const char* operation, OpusPlayer* handle, float rate, RateMode mode,
                       bool highQuality) noexcept {
  return OnPlayer(operation, handle, false, 0, [&](Player& player) {
    if (!Bounded(operation, "the rate", rate, kRateRange, &rate)) return 0;
    player.SetRate(rate, mode, highQuality);
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_SetPlaybackRate(OpusPlayer* handle, float rate) {
  // Varispeed mode, with the quality flag fixed at true because this entry point has no parameter
  // for it.
  return SetRate("OpusPlayer_SetPlaybackRate", handle, rate, RateMode::kVarispeed, true);
}

TAVRINE_API int32_t OpusPlayer_SetPlaybackRateHQ(OpusPlayer* handle, float rate, int32_t highQuality) {
  // The mode is kStretch whatever highQuality says: the flag picks the quality within that mode
  // and does not switch back to varispeed.
  return SetRate("OpusPlayer_SetPlaybackRateHQ", handle, rate, RateMode::kStretch, highQuality != 0);
}

TAVRINE_API float OpusPlayer_GetPlaybackRate(OpusPlayer* handle) {
  return OnPlayer("OpusPlayer_GetPlaybackRate", handle, false, 0.0f,
                  [&](Player& player) { return player.Rate(); });
}

TAVRINE_API int32_t OpusPlayer_SetRepeatSegment(OpusPlayer* handle, int32_t startMs, int32_t endMs) {
  constexpr const char* kOp = "OpusPlayer_SetRepeatSegment";
  return OnPlayer(kOp, handle, true, 0, [&](Player& player) {
    // Both ends go through SamplesOf, so a negative start counts as 0: [-100, 500) becomes samples
    // [0, 24000). The error text prints the milliseconds the caller gave, not the converted
    // values.
    if (!player.SetRepeatSegment(SamplesOf(startMs), SamplesOf(endMs))) {
      SetLastError(kOp, "empty segment [" + std::to_string(startMs) + ", " + std::to_string(endMs) +
                            ") ms within the stream");
      return 0;
    }
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_ClearRepeatSegment(OpusPlayer* handle) {
  // Needs no file, and clearing when no segment is set is no error at this level.
  return OnPlayer("OpusPlayer_ClearRepeatSegment", handle, false, 0, [&](Player& player) {
    player.ClearRepeatSegment();
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_AddCuePoint(OpusPlayer* handle, int32_t positionMs, int32_t cueId) {
  constexpr const char* kOp = "OpusPlayer_AddCuePoint";
  return OnPlayer(kOp, handle, true, 0, [&](Player& player) {
    // The sign is tested on its own because SamplesOf turns a negative time into 0, which would
    // quietly put the cue at the start. The end itself is allowed: with 48047 samples, 1000 ms
    // (48000) is accepted and 1001 ms (48048) is refused.
    if (positionMs < 0 || SamplesOf(positionMs) > player.TotalSamples()) {
      SetLastError(kOp, "position " + std::to_string(positionMs) + " ms is outside the stream");
      return 0;
    }
    // The position has been checked by now, so a refusal is reported as the cue limit being
    // reached.
    if (!player.AddCue(SamplesOf(positionMs), cueId)) {
      SetLastError(kOp, "too many cue points (" + std::to_string(Player::kMaxCues) + ")");
      return 0;
    }
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_ClearCuePoints(OpusPlayer* handle) {
  return OnPlayer("OpusPlayer_ClearCuePoints", handle, false, 0, [&](Player& player) {
    player.ClearCues();
    return 1;
  });
}

TAVRINE_API const TavrineChar16* OpusPlayer_GetTitle(OpusPlayer* handle) {
  // Each getter has a buffer of its own, so a thread can hold the title, artist and album at the
  // same time; a shared buffer would let one overwrite another.
  thread_local std::u16string keep;
  return OnPlayer("OpusPlayer_GetTitle", handle, true, static_cast<const TavrineChar16*>(nullptr),
                  [&](Player& player) { return TagText(&keep, player.Tags()->title); });
}

TAVRINE_API const TavrineChar16* OpusPlayer_GetArtist(OpusPlayer* handle) {
  thread_local std::u16string keep;
  return OnPlayer("OpusPlayer_GetArtist", handle, true, static_cast<const TavrineChar16*>(nullptr),
                  [&](Player& player) { return TagText(&keep, player.Tags()->artist); });
}

TAVRINE_API const TavrineChar16* OpusPlayer_GetAlbum(OpusPlayer* handle) {
  thread_local std::u16string keep;
  return OnPlayer("OpusPlayer_GetAlbum", handle, true, static_cast<const TavrineChar16*>(nullptr),
                  [&](Player& player) { return TagText(&keep, player.Tags()->album); });
}

TAVRINE_API int32_t OpusPlayer_GetCommentCount(OpusPlayer* handle) {
  return OnPlayer("OpusPlayer_GetCommentCount", handle, true, 0,
                  [&](Player& player) { return player.Tags()->commentCount; });
}

TAVRINE_API const TavrineChar16* OpusPlayer_GetTag(OpusPlayer* handle, const char* key) {
  constexpr const char* kOp = "OpusPlayer_GetTag";
  // One buffer serves all keys: the text for one key is replaced when the same thread finds
  // another key's value. Copy the first before asking for the second.
  thread_local std::u16string keep;
  return OnPlayer(kOp, handle, true, static_cast<const TavrineChar16*>(nullptr),
                  [&](Player& player) -> const TavrineChar16* {
                    std::string cause;
                    std::optional<std::u16string> value;
                    // False is a failed lookup, with its cause as the last error. When the lookup
                    // succeeds but `value` stays empty, TagText returns null and the last error
                    // stays empty.
                    if (!LookupTag(player.Tags()->comments, key, &value, &cause)) {
                      SetLastError(kOp, cause);
                      return nullptr;
                    }
                    return TagText(&keep, value);
                  });
}

TAVRINE_API int32_t OpusPlayer_GetLoopTags(OpusPlayer* handle, int64_t* startSample, int64_t* endSample) {
  constexpr const char* kOp = "OpusPlayer_GetLoopTags";
  return OnPlayer(kOp, handle, true, 0, [&](Player& player) {
    LoopPoints points;
    // Nothing is written through either pointer until the tags are found and checked, so on
    // failure the caller's variables keep their values. Each pointer may be null when that end is
    // not wanted.
    if (!LoopTagsOf(kOp, player, &points)) return 0;
    if (startSample) *startSample = points.start;
    if (endSample) *endSample = points.end;
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_ApplyLoopTags(OpusPlayer* handle) {
  constexpr const char* kOp = "OpusPlayer_ApplyLoopTags";
  return OnPlayer(kOp, handle, true, 0, [&](Player& player) {
    LoopPoints points;
    if (!LoopTagsOf(kOp, player, &points)) return 0;
    // The tags end up as an ordinary repeat segment, the same one OpusPlayer_SetRepeatSegment
    // sets, and OpusPlayer_ClearRepeatSegment removes it.
    if (!player.SetRepeatSegment(points.start, points.end)) {
      // Only when another thread loaded a shorter file meanwhile.
      SetLastError(kOp, "the loop region no longer lies within the stream (another file was loaded)");
      return 0;
    }
    return 1;
  });
}

TAVRINE_API int64_t OpusPlayer_GetPositionSamples(OpusPlayer* handle) {
  // The exact counterpart of OpusPlayer_GetPositionMs, with no rounding and no int32_t limit; 0 is
  // again also the failure value.
  return OnPlayer("OpusPlayer_GetPositionSamples", handle, true, int64_t{0},
                  [&](Player& player) { return player.PositionSamples(); });
}

TAVRINE_API int32_t OpusPlayer_SeekSamples(OpusPlayer* handle, int64_t sample) {
  return OnPlayer("OpusPlayer_SeekSamples", handle, true, 0, [&](Player& player) {
    player.Seek(sample);  // clamped to [0, total] there
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_SetRepeatSegmentSamples(OpusPlayer* handle, int64_t startSample,
                                                       int64_t endSample) {
  constexpr const char* kOp = "OpusPlayer_SetRepeatSegmentSamples";
  return OnPlayer(kOp, handle, true, 0, [&](Player& player) {
    // The bounds reach the player unchanged. The millisecond version turns a negative start into 0
    // on the way; here it is left to Player::SetRepeatSegment to judge.
    if (!player.SetRepeatSegment(startSample, endSample)) {
      SetLastError(kOp, "empty segment [" + std::to_string(startSample) + ", " + std::to_string(endSample) +
                            ") samples within the stream");
      return 0;
    }
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_AddCuePointSamples(OpusPlayer* handle, int64_t sample, int32_t cueId) {
  constexpr const char* kOp = "OpusPlayer_AddCuePointSamples";
  return OnPlayer(kOp, handle, true, 0, [&](Player& player) {
    // The same rule as in OpusPlayer_AddCuePoint, without a conversion: 0 and the total itself are
    // accepted, -1 and total + 1 are not.
    if (sample < 0 || sample > player.TotalSamples()) {
      SetLastError(kOp, "position " + std::to_string(sample) + " samples is outside the stream");
      return 0;
    }
    if (!player.AddCue(sample, cueId)) {
      SetLastError(kOp, "too many cue points (" + std::to_string(Player::kMaxCues) + ")");
      return 0;
    }
    return 1;
  });
}

TAVRINE_API int32_t OpusPlayer_SetCallbacks(OpusPlayer* handle, OpusEventCallback onStarted,
                                            OpusEventCallback onStopped, OpusEventCallback onStreamEnded,
                                            OpusCueCallback onCuePoint, void* user) {
  constexpr const char* kOp = "OpusPlayer_SetCallbacks";
  return WithLibrary(kOp, 0, [&](LibraryContext& context) -> int32_t {
    // Resolve and not ResolveLoaded, so callbacks can be in place before the first file is loaded.
    std::shared_ptr<Player> player = Resolve(context, kOp, handle);
    if (!player) return 0;
    // All four callbacks and `user` are replaced as one set. To change a single one, the caller
    // has to pass the others again. When this entry point has returned, the old `user` is no
    // longer in use by a callback of this player.
    player->SetCallbacks(PlayerCallbacks{onStarted, onStopped, onStreamEnded, onCuePoint, user});
    // A callback that took the old ones before they were replaced ends before this returns;
    // every later one has the new. No lock held: the callback may call into the player.
    context.WaitForCallbacksOf(HandleOf(handle));
    return 1;
  });
}

TAVRINE_API const char* OpusPlayer_DumpState(OpusPlayer* handle) {
  constexpr const char* kOp = "OpusPlayer_DumpState";
  thread_local std::string text;
  // WithLibrary and not OnPlayer, because the output line comes from the context. A player without
  // a file can be dumped too. A bad handle gives null here, unlike Opus_DebugDumpAll, which
  // returns a text even on failure.
  return WithLibrary(kOp, static_cast<const char*>(nullptr), [&](LibraryContext& context) -> const char* {
    std::shared_ptr<Player> player = Resolve(context, kOp, handle);
    if (!player) return nullptr;
    // The output first: which driver plays, and whether and why the silent one stands in.
    text = "output: " + context.OutputDescription() + "\n" + player->DumpState();
    return text.c_str();
  });
}

}  // extern "C"
