// A player: one Opus stream decoded ahead on the decode worker and mixed on the audio thread,
// with volume, mute, pan, fades, loop, repeat segment, cue points, rate change and events.
// The crossfade manager uses it as a deck (no event target, Stop with a fade).
//
// Threads: every public method is for any thread except the audio thread. A setter posts its
// change to the mixer as a command, which the audio thread runs at the start of its next period,
// and returns once it has (at most a period; volume, mute and pan do not wait). A caller holding
// Mixer::Publish() can change several players from the same frame on (e.g. fade one deck out
// and another in): their commands are taken together when the scope ends, and the setters
// called inside it return at once (Play, SetRate, SetRepeatSegment and AddCue then return
// true). Getters take no lock: they read a view the audio thread publishes after each command
// and each period, so a getter never waits for a period, nor a period for anyone. Load, the
// constructor and the destructor must not be called while holding the publish scope. MixInto
// is the audio thread's, Fill the decode worker's; the audio thread wakes the worker when the
// buffer runs low.
//
// Gains, per frame (MixGains in core/gain.h): out = source * run * level * fade * pan, where
//   run   0..1, ramped over kRampFrames on play/pause/stop/seek/rate switches;
//   level the volume (0 when muted), slewed at most 1/kRampFrames per frame;
//   fade  sin(phase), phase moving linearly in [0, pi/2]: fade-in from 0 to pi/2, fade-out from
//         the current phase to 0, ending exactly at 1 or 0. A fade-out of one player and a
//         fade-in of another started in the same period keep fade_a^2 + fade_b^2 = 1 (equal
//         power for uncorrelated signals), within kFadeTolerance;
//   pan   balance for stereo sources (pan > 0 lowers the left only: 1 - pan), equal power with
//         unity at the centre for mono sources (L = sqrt2 cos t, R = sqrt2 sin t, t = (pan+1)pi/4),
//         each gain slewed like the level.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/audio_format.h"
#include "core/buses.h"
#include "core/decode_worker.h"
#include "core/handles.h"
#include "core/mixer.h"
#include "core/sample_ring.h"
#include "io/opus_source.h"

namespace soundtouch {
class SoundTouch;
}

namespace tavrine {

class LibraryContext;

struct PlayerCallbacks {
  void (*onStarted)(void*) = nullptr;
  void (*onStopped)(void*) = nullptr;
  void (*onStreamEnded)(void*) = nullptr;
  void (*onCuePoint)(int32_t, void*) = nullptr;
  void* user = nullptr;
};

enum class RateMode { kStretch, kVarispeed };

class Player final : public MixerVoice, public DecodeJob, public BusRoute {
 public:
  static constexpr int kMaxCues = 256;
  static constexpr float kMinRate = 0.5f, kMaxRate = 2.0f;

  // A player registered with the context's mixer and decode worker; null with `cause` when the
  // mixer has no room for another voice (taking the place is atomic: of two creations racing for
  // the last one, exactly one gets it). There is no player that is not mixed.
  static std::unique_ptr<Player> Create(LibraryContext& context, std::string* cause);
  // Unregisters; afterwards neither the audio thread nor the decode worker touches it.
  ~Player() override;
  Player(const Player&) = delete;
  Player& operator=(const Player&) = delete;

  // Events (started, stopped, stream ended, cue) go to the context addressed to this handle; a
  // null handle (the default) sends none.
  void SetEventTarget(Handle target);
  void SetCallbacks(const PlayerCallbacks& callbacks);
  PlayerCallbacks Callbacks() const;

  // Replaces the stream (stopping the old one, position 0) and decodes its first block on the
  // caller's thread, so that a start right after has its audio at hand. Waits for a running
  // decode pass. A repeat segment [segmentStart, segmentEnd) within the stream (the loop tags'
  // region) is set with it, so that the first block is decoded knowing it; else none.
  void Load(std::unique_ptr<OpusSource> source, int64_t segmentStart = -1, int64_t segmentEnd = -1);
  bool HasSource() const;

  // Play(startFrame) with this: timed from the next frame the mixer renders.
  static constexpr uint64_t kStartNow = ~uint64_t{0};
  // The most a start is caught up (300 ms): one heard later than this after its start frame
  // plays from its beginning instead.
  static constexpr uint64_t kMaxStartCatchUpFrames = kStartCatchUpFrames;
  // Gets a start from stopped ready to be heard at once, publishing nothing: the decoder open on
  // the current request and its audio decoded as far as a start timed from mixer frame
  // `startFrame` reaches by the next period, plus the refill margin. Decodes on the caller's
  // thread (after a running decode pass of this player); never call it holding the publish
  // scope. Nothing to do for a player that plays already.
  void PrepareStart(int64_t startFrame);
  // Starts or resumes; on an ended stream starts again from 0. False without a source. A start
  // (from stopped or ended) is timed from `startFrame`, a mixer frame (kStartNow: the next one
  // rendered): heard later, because periods were rendered while it was prepared or its audio was
  // not decoded yet, it joins at the position it would have reached, so it is sample-aligned
  // with any other start timed from the same frame; more than kMaxStartCatchUpFrames late, it
  // plays from its beginning. A resume is heard from the next period. Posts only, so it may be
  // called holding the publish scope; PrepareStart before it lets the start be heard at once.
  bool Play(uint64_t startFrame = kStartNow);
  // A start scheduled on mixer frame `frame` (negative: before the first one mixed): silent until
  // then, heard from that frame on, also in the middle of a period; a frame already mixed is
  // caught up as for Play. Unlike Play, a resume from pause and a start again from the end are
  // timed too (the resume goes on from where it paused). A player that plays, or waits for a
  // start, is left as it is. A pause before the frame cancels the timing (a resume is heard from
  // the next period). Posts only.
  bool PlayAt(int64_t frame);
  // Back to position 0, stopped. fadeMs > 0 fades out first (as StartFadeOut) and stops when
  // silent; 0 stops after the short run ramp.
  void Stop(int fadeMs = 0);
  // Stop(0), not waited for: for a player nobody asks about again (a deck being retired).
  void StopUnwaited();
  // Stop(0) on a schedule: the run ramp begins so that mixer frame `frame` is the first silent
  // one (the stop itself, with its "stopped" event, is taken where the ramp begins); a frame
  // nearer than the ramp, or past, stops at once. Replaces a stop scheduled before; Stop and Load
  // cancel it. Posts only.
  void StopAt(int64_t frame);
  void Pause(bool pause);
  // Loop and repeat-segment changes that alter how the audio decoded ahead must go on have it
  // decoded again from the position heard; at rate 1 the audio thread joins the new data at the
  // same frame without a ramp (the samples match), else or when it comes too late, with the run
  // ramp of a switch.
  void SetLoop(bool loop);
  // Clamped to [0, total]; sample-accurate.
  void Seek(int64_t sample);
  // Volume in [0, 1], pan in [-1, 1], rate in [kMinRate, kMaxRate]: the entry points bound them
  // (api/arguments.h).
  void SetVolume(float volume);
  void SetMute(bool mute);
  void SetPan(float pan);
  void StartFadeIn(int durationMs);  // <= 0: at once
  void StartFadeOut(int durationMs);
  // 1.0 plays samples unchanged.
  void SetRate(float rate, RateMode mode, bool highQuality);
  // [start, end) in samples, clamped to the stream; false when empty. Played up to `end` it goes
  // on at `start`; played into it from before `start`, the region is entered as at a wrap (at
  // `start`, decoded from there), so that every pass of it, the first included, is the same
  // audio bit for bit.
  bool SetRepeatSegment(int64_t start, int64_t end);
  void ClearRepeatSegment();
  bool AddCue(int64_t sample, int32_t id);  // false when kMaxCues are set
  void ClearCues();

  bool Playing() const;  // started, not paused, not stopped or ended
  bool Paused() const;
  bool Muted() const;
  float Volume() const;
  float Pan() const;
  float Rate() const;
  bool Fading() const;  // a fade is running (from its start until its last frame is mixed)
  // Source position of what is being rendered now (the seek target until it is heard).
  int64_t PositionSamples() const;
  int64_t TotalSamples() const;
  // Of the chained link that holds PositionSamples() (what is heard, or the seek target).
  int Channels() const;
  int32_t Bitrate() const;
  // The tags of the stream loaded now (never null; empty before a load). Shared, so that a
  // reader keeps them even when another thread loads another file meanwhile.
  std::shared_ptr<const OpusTagsInfo> Tags() const;
  std::string DumpState() const;

  void MixInto(float* out, int frames) override;
  bool Sounding() const override;
  bool Fill() override;
  uint32_t Urgency() const noexcept override;

 private:
  explicit Player(LibraryContext& context);  // through Create

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavrine
