// The inside of a Player, shared by its three parts:
//   player.cpp         the facade: setters, which post their change as a command the audio thread
//                      runs, and getters (lock-free, from the published view);
//   player_mix.cpp     the mix side, the audio thread's: follows the requests, reads the ring,
//                      applies the gains (MixGains), posts cues and ends, asks for refills;
//   player_decode.cpp  the decode side, the decode worker's: fills the ring ahead, under the
//                      decode lock, from the controls the audio thread publishes.
//
// Who owns what: the controls and the mix side belong to the audio thread (the commands and
// MixInto run there, one at a time); the decode side to the decode lock's holder; `view` and
// `published` are written by the audio thread and read by anyone; the callbacks and the tags
// have locks of their own, which the audio thread never takes.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "core/audio_format.h"
#include "core/gain.h"
#include "core/library_context.h"
#include "core/player.h"

namespace soundtouch {
class SoundTouch;
}

namespace tavrine {

struct Cue {
  int64_t position;
  int32_t id;
};

enum class PlayState { kStopped, kPlaying, kEnded };

// What the host asked to be decoded, and from where: a load, seek, stop, play again, rate change
// or re-decode makes a new one, with a new epoch that the ring's chunks carry. Made by the
// setters' commands on the audio thread, replaced whole and never changed in place; the decode
// side reads the copy the audio thread publishes.
struct Request {
  enum class From : uint8_t {
    kTarget,  // from `target`: the old data ramps out, the new is heard from its first frame
    kHeard,   // a rate change: from what is heard, ramped, its frames before that skipped
    kJoin,    // a loop or segment change at rate 1: decoded again from what is heard and joined to
              // the playing data at the same timeline frame, without a ramp (TrySplice)
  };
  uint32_t epoch = 1;
  From from = From::kTarget;
  int64_t target = 0;  // the source position it starts from (kTarget, kHeard)
};

// A start not heard yet: the mixer frame it is timed from (kNone: none; negative: before the
// first frame mixed). Before that frame the player stays silent, its position where it is (a
// scheduled start); from it on, until it is heard, the audio thread keeps it in step with the
// mixer, skipping the frames rendered since that frame from the request's timeline frame `base`
// on, fixed when it first had data (see AlignStart).
struct PendingStart {
  static constexpr int64_t kNone = INT64_MIN;
  int64_t frame = kNone;
  bool anchored = false;
  uint64_t base = 0;
  bool Waiting() const { return frame != kNone; }
  // Frames before the start frame from mixer frame `now` on (0 when it is due or none waits).
  int64_t FramesBefore(int64_t now) const { return Waiting() && now < frame ? frame - now : 0; }
};

// What the audio thread skips of the data it reads: after a rate change, the frames before the
// source position heard (`beforePosition`, < 0: none); after a join or to catch a start up, the
// frames before timeline frame `toTimeline`.
struct Skip {
  double beforePosition = -1;
  uint64_t toTimeline = 0;
};

// What the getters read: written under the publish lock by the setters and by the audio thread
// at the end of each period, read by any thread without a lock. Each value is whole; values
// read one after another may come from two periods.
struct PlayerView {
  std::atomic<bool> hasSource{false}, paused{false}, muted{false}, loop{false}, fading{false};
  std::atomic<bool> fadingIn{false}, highQuality{true};
  std::atomic<PlayState> state{PlayState::kStopped};
  std::atomic<float> volume{1.0f}, pan{0.0f}, rate{1.0f}, fadeGain{1.0f};
  std::atomic<RateMode> rateMode{RateMode::kStretch};
  std::atomic<int64_t> position{0}, total{0}, segmentStart{-1}, segmentEnd{-1};
  std::atomic<int> cueCount{0};
  std::atomic<int32_t> bitrate{0};
  std::atomic<uint64_t> underruns{0};
};

struct Player::Impl {
  // In player_decode.cpp, where the stretcher's type is complete.
  explicit Impl(LibraryContext& c);
  ~Impl();

  LibraryContext& context;
  Mixer& mixer;
  bool mixed = false;  // registered with the mixer (Create), so the destructor removes it

  // ---- Control: the audio thread's, changed by the setters' commands and by MixInto.
  bool hasSource = false;
  PlayState state = PlayState::kStopped;
  bool paused = false, loop = false, muted = false;
  float volume = 1.0f, pan = 0.0f;
  int64_t total = 0;
  int32_t bitrate = 0;
  // The stream ended, then was paused or sought: a resume (Pause(false) or Play) starts it again,
  // from 0 while it is still ended, else from where the seek put it, and posts "started".
  bool startOnResume = false;
  bool stopWhenFadedOut = false;
  bool resetFadeOnSwitch = false;
  Request request;
  // Replaces the request (and tells Urgency of the new epoch).
  void NewRequest(const Request& r) {
    request = r;
    requestedEpoch.store(r.epoch, std::memory_order_relaxed);
  }
  float rate = 1.0f;
  RateMode rateMode = RateMode::kStretch;
  bool highQuality = true;
  int64_t segmentStart = -1, segmentEnd = -1;
  PendingStart start;
  // A scheduled stop (StopAt): the mixer frame from which the player is silent, its run ramp
  // ending there (kNoStop: none). The stop itself (StopNow) is taken kRampFrames - 1 frames
  // before, where the ramp begins.
  static constexpr int64_t kNoStop = INT64_MIN;
  int64_t stopAt = kNoStop;
  std::array<Cue, kMaxCues> cues{};
  int cueCount = 0;
  Handle eventTarget;

  // Not the audio thread's: each behind a lock of its own, so their getters wait for no period.
  mutable std::mutex callbacksMutex;
  PlayerCallbacks callbacks;
  mutable std::mutex tagsMutex;  // also held to replace `source` (read by DumpState)
  std::shared_ptr<const OpusTagsInfo> tags = std::make_shared<OpusTagsInfo>();

  PlayerView view;

  // ---- Mix side: the audio thread's (the setters' commands start fades on `gains`).
  uint32_t playingEpoch = 0;
  int chunkOffset = 0;
  double position = 0;    // source position of the next frame to render
  uint64_t timeline = 0;  // frames of the playing request's data consumed, the chunks' timeline
  Skip skip;
  bool joinFailed = false;  // the request's join did not match: it switches with a ramp instead
  GainState gains;
  uint64_t underruns = 0;
  bool awaitingFirstData = true;  // no data of the current request yet: silence is no underrun
  bool refillAsked = false;       // the ring fell below its refill mark and the worker was woken
  // Set by the decode side when the ring had no room (older requests' data fills it): the audio
  // thread wakes the worker once it has freed a chunk.
  std::atomic<bool> ringWasFull{false};

  ChunkRing ring;

  // The request whose start PrepareStart found decoded far enough: Play leaves the decode
  // worker asleep for it. Written under decodeMutex, read by Play's command.
  std::atomic<uint32_t> startReadyEpoch{0};

  // What Urgency reads without a lock: the newest request's epoch (set with `epoch`), and the
  // decode side's epoch, chunks and end (set with theirs, under decodeMutex).
  std::atomic<uint32_t> requestedEpoch{1}, decodedEpoch{0}, decodedChunks{0};
  std::atomic<bool> decodedEnd{false};

  // ---- Decode side: the decode worker's, guarded by decodeMutex.
  std::mutex decodeMutex;
  std::unique_ptr<OpusSource> source;
  std::unique_ptr<soundtouch::SoundTouch> stretcher;
  uint32_t decodeEpoch = 0;
  int64_t decodePosition = 0;   // next source sample to decode
  uint64_t decodeTimeline = 0;  // timeline of the next chunk
  uint32_t decodeChunks = 0;    // chunks written for the request
  bool decodeEnded = false;
  // Stretching: output is tagged with the input position it stands for.
  double stretchStart = 0;
  uint64_t inputFed = 0, outputMade = 0;
  bool inputEnded = false;
  // Where the stretcher's input jumped: from input frame inputAt on, it is source position
  // restart on, folded into [restart's region) by the wraps of the same region that follow.
  struct Wrap {
    uint64_t inputAt;
    int64_t restart;
    int64_t regionStart, regionEnd;
  };
  std::deque<Wrap> wraps;
  std::vector<float> readBuffer = std::vector<float>(2 * 1024);
  // A loop or segment no longer than kLoopCacheFrames is decoded once, at its first wrap, and
  // replayed from memory: a wrap then costs a copy instead of a seek with its settling decode,
  // so a segment of a few samples plays in real time like any other.
  static constexpr int64_t kLoopCacheFrames = 2 * kSampleRate;
  std::vector<float> loopCache;
  int64_t loopCacheStart = -1, loopCacheEnd = -1;
  bool fromLoopCache = false;  // reads at decodePosition come from loopCache

  // The controls the decode side works from, as the audio thread last published them.
  struct Snapshot {
    Request request;
    int64_t total, segmentStart, segmentEnd;
    bool loop;
    float rate;
    RateMode mode;
    bool highQuality;
    uint64_t timeline;  // what the audio thread consumes next, where a join's decode starts
    double position;
  };

  // What the decode side reads of the controls: written by the audio thread after each command
  // and each period (the only writer), read by the decode side with no lock. A sequence count
  // around the writes tells a reader that raced one to read again.
  class PublishedControls {
   public:
    void Write(const Snapshot& s);
    Snapshot Read() const;

   private:
    std::atomic<uint32_t> sequence_{0};
    std::atomic<uint32_t> epoch_{0};
    std::atomic<Request::From> from_{Request::From::kTarget};
    std::atomic<int64_t> target_{0}, total_{0}, segmentStart_{-1}, segmentEnd_{-1};
    std::atomic<bool> loop_{false}, highQuality_{true};
    std::atomic<float> rate_{1.0f};
    std::atomic<RateMode> mode_{RateMode::kStretch};
    std::atomic<uint64_t> timeline_{0};
    std::atomic<double> position_{0};
  };
  PublishedControls published;

  // Runs body(Impl&) on the audio thread as a command and returns its result once a period has
  // taken it. Inside a publish scope it returns `batched` at once: the scope's end waits.
  template <class R, class Body>
  R Call(R batched, const Body& body) {
    R result = batched;
    R* out = mixer.Publishing() ? nullptr : &result;
    Impl* self = this;
    mixer.Post(
        [self, body, out] {
          R r = body(*self);
          self->ShowState();
          if (out) *out = r;
        },
        true);
    return result;
  }

  // ---- Shared helpers (player.cpp), on the audio thread (commands and MixInto).
  void Post(Event::Kind kind, int32_t cueId = 0) {
    if (!eventTarget.IsNull()) context.PostEvent(Event{kind, cueId, eventTarget});
  }
  // As Post, the event thread woken by the next period (a start wakes no thread: see Play).
  void Queue(Event::Kind kind) {
    if (!eventTarget.IsNull()) context.QueueEvent(Event{kind, 0, eventTarget});
  }
  void RequestData(int64_t target, bool continues);
  // Play's work: starts or resumes, a start timed from mixer frame `frame`. `scheduled` (PlayAt):
  // a resume and a start again from the end are timed too, not only a start from stopped.
  void StartNow(int64_t frame, bool scheduled);
  // Posts StartNow for the audio thread, not waited for (Play, PlayAt).
  bool PostStart(int64_t frame, bool scheduled);
  // A Play posted and not taken yet (the getters show it playing meanwhile). Any thread.
  bool PlayPending() const;
  std::atomic<uint64_t> playsPosted{0}, playsTaken{0};
  // SetRate's work: a new rate asks for the audio again from what is heard.
  void ChangeRate(float rate, RateMode mode, bool highQuality);
  // Stop's work: with a fade when fadeMs > 0 and it sounds, else at once, back to 0.
  void StopNow(int fadeMs);
  // A fade-out from the gain now; a Stop's fade ending in silence then stops it.
  void FadeOut(int durationMs);
  void Redecode();
  bool MayBeDecoded(int64_t x, bool wraps) const;
  int64_t HeardPosition() const;
  // Copies what the getters read into `view`, and the decode side's controls into `published`.
  // Volume, mute, pan, loop and rate are the setters' own: they show them at once.
  void ShowState();

  // ---- Mix side (player_mix.cpp).
  // Frames a step of the mix used up; kSilent: nothing more sounds this period.
  static constexpr int kSilent = -1;
  struct MixCall {
    GainTargets targets;
    int64_t frame = 0;  // mixer frame of the next frame to fill (kept while a start or stop waits)
    bool countedUnderrun = false;
    bool starved = false;              // it should have played and had no data
    std::bitset<kMaxCues> cuesPosted;  // a cue fires once a call, even in a loop shorter than that
  };
  void MixInto(float* out, int frames);
  GainTargets TakeTargets() const;
  int MixStep(float* out, int frames, MixCall* call);
  void TakeRequest();
  void AlignStart(int64_t frameNow);
  // A scheduled stop: takes it when its ramp is due at call->frame, else the frames up to where
  // it is (`frames` when it lies beyond them).
  int FramesBeforeStop(int frames, const MixCall& call);
  AudioChunk* PlayingChunk();
  void NoData(bool wantRun, MixCall* call);
  bool EndOfChunk(const AudioChunk& chunk, bool pending);
  bool SkipToTimeline(const AudioChunk& chunk);
  bool SkipBeforeRestart(const AudioChunk& chunk, int frames);
  int MixSpan(float* out, const AudioChunk& chunk, int frames, bool wantRun, MixCall* call);
  void StopIfFadedOut();
  void AskForRefill(bool starved);
  void PostCues(const AudioChunk& chunk, double from, double to, std::bitset<kMaxCues>* posted);
  void TrySplice();

  // ---- Decode side (player_decode.cpp).
  bool Fill();
  uint32_t Urgency() const noexcept;
  // Decodes the current request's audio until aheadChunks of it are queued (or it ended), at
  // most maxChunks now. decodeMutex held. True when it stopped after maxChunks with more to do
  // (false also when the ring is full: the audio thread asks again once it has room).
  bool DecodeAhead(uint32_t aheadChunks, uint32_t maxChunks);
  // Whether aheadChunks of the current request are queued, or all of it. decodeMutex held.
  bool DecodedAhead(uint32_t aheadChunks) const {
    return decodeEnded || std::min(ring.Size(), decodeChunks) >= aheadChunks;
  }
  bool ResetDecoder(const Snapshot& s);
  struct Span {
    int64_t start = 0;                   // source position of the first frame
    int64_t wrapStart = 0, wrapEnd = 0;  // the region it wrapped in; wrapEnd 0: no wrap inside
    int channels = 2;                    // of the link the first frame comes from
  };
  int ReadThroughWraps(float* buf, int maxFrames, const Snapshot& s, Span* span, bool logWraps);
  void WrapTo(int64_t restart, int64_t bound);
  int64_t NextFramePosition();
  void FollowJump(int64_t to, const Snapshot& s, bool logWraps);
  int ReadFrames(float* buf, int frames);
  void ProduceDirect(AudioChunk* chunk, const Snapshot& s);
  void ProduceStretched(AudioChunk* chunk, const Snapshot& s);
};

}  // namespace tavrine
