// The inside of a Player, shared by its three parts:
//   player.cpp         the facade: setters (under the mixer's publish lock) and getters (lock-free,
//                      from the published view);
//   player_mix.cpp     the mix side, the audio thread's: follows the requests, reads the ring,
//                      applies the gains (MixGains), posts cues and ends, asks for refills;
//   player_decode.cpp  the decode side, the decode worker's: fills the ring ahead, under the
//                      decode lock.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bitset>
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
  std::atomic<int> channels{0}, cueCount{0};
  std::atomic<int32_t> bitrate{0};
  std::atomic<uint64_t> underruns{0};
};

struct Player::Impl {
  // In player_decode.cpp, where the stretcher's type is complete.
  explicit Impl(LibraryContext& c);
  ~Impl();

  LibraryContext& context;
  Mixer& mixer;

  // ---- Control: guarded by the mixer's publish lock (API threads, the audio thread, the
  // decode worker's snapshot).
  bool hasSource = false;
  PlayState state = PlayState::kStopped;
  bool paused = false, loop = false, muted = false;
  float volume = 1.0f, pan = 0.0f;
  int channels = 0;
  int64_t total = 0;
  int32_t bitrate = 0;
  // The stream ended, then was paused or sought: a resume (Pause(false) or Play) starts it again,
  // from 0 while it is still ended, else from where the seek put it, and posts "started".
  bool startOnResume = false;
  bool stopWhenFadedOut = false;
  bool resetFadeOnSwitch = false;
  // A request for new data: a load, seek, stop, rate change or re-decode bumps the epoch.
  uint32_t epoch = 1;
  void NewEpoch() {
    ++epoch;
    requestedEpoch.store(epoch, std::memory_order_relaxed);  // for Urgency
  }
  int64_t seekTarget = 0;
  bool continuation = false;  // the new data continues the old (rate change): no jump back
  // The request decodes again from what is heard (a loop or segment change at rate 1); its data
  // is joined to the playing data at the same timeline frame, without a ramp (TrySplice).
  bool splice = false;
  bool spliceFailed = false;  // the join did not match: switch with a ramp instead
  float rate = 1.0f;
  RateMode rateMode = RateMode::kStretch;
  bool highQuality = true;
  int64_t segmentStart = -1, segmentEnd = -1;
  // A start not heard yet: the mixer frame it is timed from (kNoStart: none). Until it is heard
  // the audio thread keeps it in step with the mixer, skipping the frames rendered since that
  // frame from the request's timeline frame startBase on (see AlignStart).
  static constexpr uint64_t kNoStart = ~uint64_t{0};
  uint64_t startFrame = kNoStart;
  bool startAnchored = false;
  uint64_t startBase = 0;
  std::array<Cue, kMaxCues> cues{};
  int cueCount = 0;
  uint64_t eventTarget = 0;

  // Not the audio thread's: each behind a lock of its own, so their getters wait for no period.
  mutable std::mutex callbacksMutex;
  PlayerCallbacks callbacks;
  mutable std::mutex tagsMutex;  // also held to replace `source` (read by DumpState)
  std::shared_ptr<const OpusTagsInfo> tags = std::make_shared<OpusTagsInfo>();

  PlayerView view;

  // ---- Mix side: the audio thread's, under the publish lock (the setters start fades on
  // `gains` under it too).
  uint32_t playingEpoch = 0;
  int chunkOffset = 0;
  double position = 0;    // source position of the next frame to render
  uint64_t timeline = 0;  // frames of the playing request's data consumed, the chunks' timeline
  double skipBefore = -1;
  uint64_t skipTimeline = 0;  // after a join: skip the new data's frames before this one
  GainState gains;
  uint64_t underruns = 0;
  bool awaitingFirstData = true;  // no data of the current request yet: silence is no underrun
  bool refillAsked = false;       // the ring fell below its refill mark and the worker was woken
  // Set by the decode side when the ring had no room (older requests' data fills it): the audio
  // thread wakes the worker once it has freed a chunk.
  std::atomic<bool> ringWasFull{false};

  ChunkRing ring;

  // The request whose start PrepareStart found decoded far enough: Play leaves the decode
  // worker asleep for it. Written under decodeMutex, read under the publish lock.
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

  // The controls the decode side works from, copied under the publish lock.
  struct Snapshot {
    uint32_t epoch;
    int64_t seekTarget, total, segmentStart, segmentEnd;
    bool loop;
    float rate;
    RateMode mode;
    bool highQuality;
    bool splice;
    uint64_t timeline;  // what the audio thread consumes next, the start of a re-decode
    double position;
  };

  // ---- Shared helpers (player.cpp), under the publish lock.
  void Post(Event::Kind kind, int32_t cueId = 0) {
    if (eventTarget) context.PostEvent(Event{kind, cueId, eventTarget});
  }
  // As Post, the event thread woken by the next period (a start wakes no thread: see Play).
  void Queue(Event::Kind kind) {
    if (eventTarget) context.QueueEvent(Event{kind, 0, eventTarget});
  }
  void RequestData(int64_t target, bool continues);
  void Redecode();
  bool MayBeDecoded(int64_t x, bool wraps) const;
  int64_t HeardPosition() const;
  // Copies what the getters read into `view`.
  void ShowState();

  // ---- Mix side (player_mix.cpp).
  // Frames a step of the mix used up; kSilent: nothing more sounds this period.
  static constexpr int kSilent = -1;
  struct MixCall {
    GainTargets targets;
    uint64_t frame = 0;  // mixer frame of the next frame to fill (kept while a start waits)
    bool countedUnderrun = false;
    bool starved = false;              // it should have played and had no data
    std::bitset<kMaxCues> cuesPosted;  // a cue fires once a call, even in a loop shorter than that
  };
  void MixInto(float* out, int frames);
  GainTargets TakeTargets() const;
  int MixStep(float* out, int frames, MixCall* call);
  void TakeRequest();
  void AlignStart(uint64_t frameNow);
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
