// The OpusPlayer_* entry points: handle checks and unit conversions around Player.
#include <limits>
#include <memory>
#include <string>

#include "last_error.h"
#include "library_context.h"
#include "player.h"
#include "tavrine.h"

using namespace tavrine;

namespace {

constexpr int64_t kSamplesPerMs = LibraryContext::kSampleRate / 1000;

// The OpusPlayer* a caller holds is no address: its bits are the packed handle that
// OpusPlayer_Create returned, so it is unpacked and looked up, never dereferenced.
Handle HandleOf(OpusPlayer* player) {
  return Handle::Unpack(reinterpret_cast<uintptr_t>(player));
}

// Turns a C handle into a player, or returns null with the last error set under the name
// `operation`. The shared_ptr keeps the player alive for the caller's whole call, even when
// another thread destroys the handle meanwhile.
std::shared_ptr<Player> Resolve(const char* operation, OpusPlayer* handle) {
  LibraryContext* context = LibraryContext::Current();
  if (!context) {
    SetLastError(operation, "the library is not initialised (call Opus_InternalInit first)");
    return nullptr;
  }
  if (!handle) {
    SetLastError(operation, "null player handle");
    return nullptr;
  }
  std::shared_ptr<Player> player = context->players().Lookup(HandleOf(handle));
  if (!player) SetLastError(operation, "invalid or destroyed player handle");
  return player;
}

// As Resolve, and the player must have a file.
std::shared_ptr<Player> ResolveLoaded(const char* operation, OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve(operation, handle);
  // A null from Resolve falls through with its own error kept; only a live player without a source
  // gets the no-file error.
  if (player && !player->HasSource()) {
    SetLastError(operation, "no file loaded (call OpusPlayer_LoadFile first)");
    return nullptr;
  }
  return player;
}

// Whole milliseconds, rounded toward zero: at 48 samples per ms, 95 samples give 1. Above the
// int32_t range (about 24.8 days) the result stays at the maximum instead of wrapping negative.
int32_t MsOf(int64_t samples) {
  int64_t ms = samples / kSamplesPerMs;
  return ms > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                  : static_cast<int32_t>(ms);
}

// Negative times count as 0, and times too long to multiply without overflow are capped at the
// largest whole millisecond that fits; 250 ms gives 12000 samples at 48 kHz.
int64_t SamplesOf(int64_t ms) {
  constexpr int64_t kMaxMs = std::numeric_limits<int64_t>::max() / kSamplesPerMs;
  if (ms < 0) return 0;
  return ms > kMaxMs ? kMaxMs * kSamplesPerMs : ms * kSamplesPerMs;
}

// Null means the tag is absent; a tag that is present but empty gives a pointer to an empty
// string. The pointer aims into the tag's own storage, so it lasts no longer than that tag object.
const TavrineChar16* TagText(const std::optional<std::u16string>& tag) {
  return tag ? tag->c_str() : nullptr;
}

}  // namespace

extern "C" {

TAVRINE_API OpusPlayer* OpusPlayer_Create(void) {
  LibraryContext* context = LibraryContext::Current();
  if (!context) {
    SetLastError("OpusPlayer_Create", "the library is not initialised (call Opus_InternalInit first)");
    return nullptr;
  }
  if (context->mixer().VoiceCount() >= Mixer::kMaxVoices) {
    SetLastError("OpusPlayer_Create",
                 "too many voices in the mixer (" + std::to_string(Mixer::kMaxVoices) + ")");
    return nullptr;
  }
  auto player = std::make_shared<Player>(*context);
  Handle handle = context->players().Insert(player);
  // The handle exists only once the table has taken the player, so the event target is set after
  // Insert. The packed value is also what the caller receives as the pointer, so events and API
  // calls name the player alike.
  player->SetEventTarget(handle.Pack());
  return reinterpret_cast<OpusPlayer*>(static_cast<uintptr_t>(handle.Pack()));
}

// Takes the player out of the table first, so later lookups fail, then silences its events, and
// only then stops it and drops the reference. A call that resolved the player earlier holds its
// own reference and finishes on a live object.
TAVRINE_API void OpusPlayer_Destroy(OpusPlayer* handle) {
  if (!Resolve("OpusPlayer_Destroy", handle)) return;
  LibraryContext* context = LibraryContext::Current();
  // Resolve above only checked. If another thread destroys the same handle in between, Remove
  // gives null here and just one of the two calls goes on to tear the player down.
  std::shared_ptr<Player> player = context->players().Remove(HandleOf(handle));
  if (!player) {
    SetLastError("OpusPlayer_Destroy", "invalid or destroyed player handle");
    return;
  }
  // Cleared before the wait so that events raised from here on, such as by the Stop below, no
  // longer name this handle; the wait then covers callbacks already under way for it.
  player->SetEventTarget(0);
  context->WaitForCallbacksOf(HandleOf(handle));
  player->Stop();
  player.reset();  // unregisters from the mixer and the decode worker (unless a call still runs)
}

// The file is opened before the player is touched, so a failed open leaves whatever was loaded
// before in place.
TAVRINE_API int32_t OpusPlayer_LoadFile(OpusPlayer* handle, const TavrineChar16* path) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_LoadFile", handle);
  if (!player) return 0;
  std::string cause;
  std::unique_ptr<OpusSource> source = OpusSource::OpenFile(path, &cause);
  if (!source) {
    SetLastError("OpusPlayer_LoadFile", cause);
    return 0;
  }
  player->Load(std::move(source));
  return 1;
}

// 0 stands for a handle or file error as well as for a Play the player itself turned down; in the
// latter case no error text is set here.
TAVRINE_API int32_t OpusPlayer_Play(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_Play", handle);
  return player && player->Play() ? 1 : 0;
}

TAVRINE_API int32_t OpusPlayer_Stop(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_Stop", handle);
  if (!player) return 0;
  player->Stop();
  return 1;
}

TAVRINE_API int32_t OpusPlayer_Pause(OpusPlayer* handle, int32_t pause) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_Pause", handle);
  if (!player) return 0;
  player->Pause(pause != 0);
  return 1;
}

TAVRINE_API int32_t OpusPlayer_SetLoop(OpusPlayer* handle, int32_t loop) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_SetLoop", handle);
  if (!player) return 0;
  player->SetLoop(loop != 0);
  return 1;
}

TAVRINE_API int32_t OpusPlayer_SeekMs(OpusPlayer* handle, int64_t positionMs) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_SeekMs", handle);
  if (!player) return 0;
  player->Seek(SamplesOf(positionMs));
  return 1;
}

TAVRINE_API int32_t OpusPlayer_GetPositionMs(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_GetPositionMs", handle);
  return player ? MsOf(player->PositionSamples()) : 0;
}

TAVRINE_API int32_t OpusPlayer_GetTotalMs(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_GetTotalMs", handle);
  return player ? MsOf(player->TotalSamples()) : 0;
}

TAVRINE_API int64_t OpusPlayer_GetTotalSamples(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_GetTotalSamples", handle);
  return player ? player->TotalSamples() : 0;
}

TAVRINE_API int32_t OpusPlayer_SetVolume(OpusPlayer* handle, float volume) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_SetVolume", handle);
  if (!player) return 0;
  if (RefuseNaN("OpusPlayer_SetVolume", "the volume", volume)) return 0;
  player->SetVolume(volume);
  return 1;
}

TAVRINE_API float OpusPlayer_GetVolume(OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_GetVolume", handle);
  return player ? player->Volume() : 0.0f;
}

TAVRINE_API int32_t OpusPlayer_IsPlaying(OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_IsPlaying", handle);
  return player && player->Playing() ? 1 : 0;
}

TAVRINE_API int32_t OpusPlayer_IsPaused(OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_IsPaused", handle);
  return player && player->Paused() ? 1 : 0;
}

TAVRINE_API int32_t OpusPlayer_SetMute(OpusPlayer* handle, int32_t mute) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_SetMute", handle);
  if (!player) return 0;
  player->SetMute(mute != 0);
  return 1;
}

TAVRINE_API int32_t OpusPlayer_IsMuted(OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_IsMuted", handle);
  return player && player->Muted() ? 1 : 0;
}

TAVRINE_API int32_t OpusPlayer_StartFadeIn(OpusPlayer* handle, int32_t durationMs) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_StartFadeIn", handle);
  if (!player) return 0;
  player->StartFadeIn(durationMs);
  return 1;
}

TAVRINE_API int32_t OpusPlayer_StartFadeOut(OpusPlayer* handle, int32_t durationMs) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_StartFadeOut", handle);
  if (!player) return 0;
  player->StartFadeOut(durationMs);
  return 1;
}

// The library's fixed output rate, not a property of the file; the player is resolved only so that
// 0 can report a missing file or a bad handle.
TAVRINE_API int32_t OpusPlayer_GetSampleRate(OpusPlayer* handle) {
  return ResolveLoaded("OpusPlayer_GetSampleRate", handle) ? LibraryContext::kSampleRate : 0;
}

TAVRINE_API int32_t OpusPlayer_GetChannels(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_GetChannels", handle);
  return player ? player->Channels() : 0;
}

TAVRINE_API int32_t OpusPlayer_GetBitrate(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_GetBitrate", handle);
  return player ? player->Bitrate() : 0;
}

TAVRINE_API int32_t OpusPlayer_SetPan(OpusPlayer* handle, float pan) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_SetPan", handle);
  if (!player) return 0;
  if (RefuseNaN("OpusPlayer_SetPan", "the pan", pan)) return 0;
  player->SetPan(pan);
  return 1;
}

TAVRINE_API float OpusPlayer_GetPan(OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_GetPan", handle);
  return player ? player->Pan() : 0.0f;
}

// Shared by both rate setters, which differ in mode and quality; `operation` keeps the exported
// name in the error text. The player refuses a rate that is not a number.
static int32_t SetRate(const char* operation, OpusPlayer* handle, float rate, RateMode mode,
                       bool highQuality) {
  std::shared_ptr<Player> player = Resolve(operation, handle);
  if (!player) return 0;
  if (!player->SetRate(rate, mode, highQuality)) {
    SetLastError(operation, "the rate is not a number (ignored)");
    return 0;
  }
  return 1;
}

TAVRINE_API int32_t OpusPlayer_SetPlaybackRate(OpusPlayer* handle, float rate) {
  // Always asks for high quality, since this entry point offers no choice;
  // OpusPlayer_SetPlaybackRateHQ uses the other mode and passes the caller's flag.
  return SetRate("OpusPlayer_SetPlaybackRate", handle, rate, RateMode::kVarispeed, true);
}

TAVRINE_API int32_t OpusPlayer_SetPlaybackRateHQ(OpusPlayer* handle, float rate, int32_t highQuality) {
  return SetRate("OpusPlayer_SetPlaybackRateHQ", handle, rate, RateMode::kStretch, highQuality != 0);
}

TAVRINE_API float OpusPlayer_GetPlaybackRate(OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_GetPlaybackRate", handle);
  return player ? player->Rate() : 0.0f;
}

TAVRINE_API int32_t OpusPlayer_SetRepeatSegment(OpusPlayer* handle, int32_t startMs, int32_t endMs) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_SetRepeatSegment", handle);
  if (!player) return 0;
  // SamplesOf turns a negative bound into 0, so [-100, 500) ms arrives as samples [0, 24000) at 48
  // kHz. The error text quotes the caller's own milliseconds.
  if (!player->SetRepeatSegment(SamplesOf(startMs), SamplesOf(endMs))) {
    SetLastError("OpusPlayer_SetRepeatSegment", "empty segment [" + std::to_string(startMs) + ", " +
                                                    std::to_string(endMs) + ") ms within the stream");
    return 0;
  }
  return 1;
}

TAVRINE_API int32_t OpusPlayer_ClearRepeatSegment(OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_ClearRepeatSegment", handle);
  if (!player) return 0;
  player->ClearRepeatSegment();
  return 1;
}

TAVRINE_API int32_t OpusPlayer_AddCuePoint(OpusPlayer* handle, int32_t positionMs, int32_t cueId) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_AddCuePoint", handle);
  if (!player) return 0;
  // The sign is tested on the raw milliseconds because SamplesOf would turn a negative one into 0.
  // The very end is allowed: in a stream of 48000 samples at 48 kHz, 1000 ms passes and 1001 ms
  // (48048) is refused.
  if (positionMs < 0 || SamplesOf(positionMs) > player->TotalSamples()) {
    SetLastError("OpusPlayer_AddCuePoint",
                 "position " + std::to_string(positionMs) + " ms is outside the stream");
    return 0;
  }
  if (!player->AddCue(SamplesOf(positionMs), cueId)) {
    SetLastError("OpusPlayer_AddCuePoint", "too many cue points (" + std::to_string(Player::kMaxCues) + ")");
    return 0;
  }
  return 1;
}

TAVRINE_API int32_t OpusPlayer_ClearCuePoints(OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_ClearCuePoints", handle);
  if (!player) return 0;
  player->ClearCues();
  return 1;
}

TAVRINE_API const TavrineChar16* OpusPlayer_GetTitle(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_GetTitle", handle);
  return player ? TagText(player->Tags()->title) : nullptr;
}

TAVRINE_API const TavrineChar16* OpusPlayer_GetArtist(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_GetArtist", handle);
  return player ? TagText(player->Tags()->artist) : nullptr;
}

TAVRINE_API const TavrineChar16* OpusPlayer_GetAlbum(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_GetAlbum", handle);
  return player ? TagText(player->Tags()->album) : nullptr;
}

TAVRINE_API int32_t OpusPlayer_GetCommentCount(OpusPlayer* handle) {
  std::shared_ptr<Player> player = ResolveLoaded("OpusPlayer_GetCommentCount", handle);
  return player ? player->Tags()->commentCount : 0;
}

TAVRINE_API int32_t OpusPlayer_SetCallbacks(OpusPlayer* handle, OpusEventCallback onStarted,
                                            OpusEventCallback onStopped, OpusEventCallback onStreamEnded,
                                            OpusCueCallback onCuePoint, void* user) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_SetCallbacks", handle);
  if (!player) return 0;
  // The four callbacks share one `user` and are handed over as a set, so changing one means
  // passing all of them again.
  player->SetCallbacks(PlayerCallbacks{onStarted, onStopped, onStreamEnded, onCuePoint, user});
  return 1;
}

TAVRINE_API const char* OpusPlayer_DumpState(OpusPlayer* handle) {
  std::shared_ptr<Player> player = Resolve("OpusPlayer_DumpState", handle);
  if (!player) return nullptr;
  // Per-thread buffer shared by all players: a second dump on the same thread overwrites the
  // first, even for another player.
  thread_local std::string text;
  text = player->DumpState();
  return text.c_str();
}

}  // extern "C"
