// Soak: offline, faster than real time, a player, a crossfade manager, a full SE pool of 64 voices
// and a player made and destroyed over and over, under a seeded random storm of commands between
// render steps. Checked all along: every sample finite and within full scale, positions inside
// [0, total], the heap flat after warm-up, and every event of the player accounted for - in a
// step without a command the cues and the stream end that must have fired follow from the
// positions seen before and after it; a Play or Stop gives exactly the started or stopped event
// its state calls for.
//
// The length in seconds of audio is TAVRINE_SOAK_SECONDS (default 120); an hour is
//   TAVRINE_SOAK_SECONDS=3600 build/default/bin/soak_test
// and TAVRINE_SOAK_SEED picks another storm. The figures of the run are printed at the end.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "render_helpers.h"
#include "storm_helpers.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TAVRINE_SOAK_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TAVRINE_SOAK_SANITIZER 1
#endif
#endif
#ifdef TAVRINE_SOAK_SANITIZER
// The sanitizer runtimes' count of bytes allocated and not freed (the header comes with clang only).
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace tavrine::testing {
namespace {

constexpr int kPeriod = LibraryContext::kPeriodFrames;
constexpr int kMaxPeriodsPerStep = 20;  // 200 ms; at rate 2, 400 ms of the source
constexpr int64_t kTotalMs = 5000;      // the player's file, kStereoTone
constexpr int64_t kMinSegmentMs = 500;  // longer than a step covers: at most one wrap per step
constexpr int64_t kGuardMs = 2;         // positions are whole ms: a cue this close is undecided
constexpr int kMaxCues = 40;

// Bytes the allocator holds for the program now.
size_t HeapBytes() {
#ifdef TAVRINE_SOAK_SANITIZER
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

struct Recorder {
  std::mutex mutex;
  std::vector<int32_t> cues;  // ids, in order
  long started = 0, stopped = 0, ended = 0;

  struct Delta {
    std::vector<int32_t> cues;
    long started = 0, stopped = 0, ended = 0;
  };
  // What arrived since the last call (after FlushEvents).
  void Take(Delta* d) {
    std::lock_guard<std::mutex> lock(mutex);
    d->cues.swap(cues);
    cues.clear();
    d->started = started;
    d->stopped = stopped;
    d->ended = ended;
    started = stopped = ended = 0;
  }
};

void OnStarted(void* u) {
  auto* r = static_cast<Recorder*>(u);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->started++;
}
void OnStopped(void* u) {
  auto* r = static_cast<Recorder*>(u);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->stopped++;
}
void OnEnded(void* u) {
  auto* r = static_cast<Recorder*>(u);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->ended++;
}
void OnCue(int32_t id, void* u) {
  auto* r = static_cast<Recorder*>(u);
  std::lock_guard<std::mutex> lock(r->mutex);
  r->cues.push_back(id);
}

struct Cue {
  int64_t ms;
  int32_t id;
};

// What the test knows of the player, kept up to date from its commands and what it observes.
struct Model {
  bool running = false;       // Play given, not stopped and not ended (paused or not)
  bool ended = false;         // played to its end, not sought, played or stopped since
  bool resumeStarts = false;  // ended, then paused or sought: a resume starts it again
  bool loop = false;
  bool segment = false;
  int64_t segStart = 0, segEnd = 0;
  std::vector<Cue> cues;
};

struct Figures {
  long steps = 0, quietSteps = 0, verifiedSteps = 0, undecidedSteps = 0, commands = 0;
  long cues = 0, verifiedCues = 0, ended = 0, verifiedEnded = 0, started = 0, stopped = 0;
  long otherEvents = 0;
  long seVoicesPlayed = 0, churnPlayers = 0, crossfades = 0;
  float peak = 0;
  long badSamples = 0;
  std::vector<size_t> heap, heapKept;
  std::vector<long> rss;
};

bool Near(int64_t a, int64_t b) {
  return std::abs(a - b) <= kGuardMs;
}

class Soak {
 public:
  explicit Soak(uint64_t seed) : rng_(seed) {}

  void SetUp() {
    ASSERT_EQ(OpusSePool_Init(64), 1) << Opus_GetLastError();
    ASSERT_NO_FATAL_FAILURE(MakePlayer());
    cf_ = OpusCrossfade_Create();
    ASSERT_EQ(OpusCrossfade_Play(cf_, xfadeA_.c_str(), 1), 1) << Opus_GetLastError();
    ASSERT_EQ(OpusPlayer_Play(player_), 1);
    model_.running = true;
    buffer_.resize(2 * kPeriod * kMaxPeriodsPerStep);
    LibraryContext::Current()->FlushEvents();
    recorder_.Take(&delta_);
    ASSERT_EQ(delta_.started, 1);
    figures_.started = 1;
  }

  // Runs until `frames` have been rendered, sampling the heap at `checkpoints` points.
  void Run(long frames, int checkpoints) {
    long rendered = 0;
    int nextCheckpoint = 1;
    while (rendered < frames && faults_ < kMaxFaults) {
      // Every 100 steps the player is sent near its end with loop and segment off, and left
      // alone for a few steps, so that stream ends are checked too.
      if (figures_.steps % 100 == 99) {
        scripted_ = static_cast<int>(kToTheEnd);
        quietFor_ = 4;
        rendered += Step(true);
        continue;
      }
      const bool command = quietFor_ > 0 ? (--quietFor_, false) : rng_.OneIn(3);
      rendered += Step(command);
      if (rendered >= frames / checkpoints * nextCheckpoint) {
        // The heap is measured with everything at rest - stopped, no segment, no churn player -
        // so that what is measured is what the commands left behind, not what plays now.
        scripted_ = static_cast<int>(kRest);
        rendered += Step(true);
        for (int i = 0; i < 3; ++i)
          rendered += Step(false);
        figures_.heapKept.push_back(HeapBytes());
        // And with the player made anew: what is left then is left for good.
        OpusPlayer_Destroy(player_);
        Ok(1, "OpusPlayer_Destroy");
        ASSERT_NO_FATAL_FAILURE(MakePlayer());
        LibraryContext::Current()->FlushEvents();
        figures_.heap.push_back(HeapBytes());
        figures_.rss.push_back(ResidentKiB());
        ++nextCheckpoint;
        Ok(OpusCrossfade_Play(cf_, xfadeA_.c_str(), 1), "OpusCrossfade_Play");
        scripted_ = static_cast<int>(kPlay);
        rendered += Step(true);
      }
    }
  }

  void TearDown() {
    if (churn_) OpusPlayer_Destroy(churn_);
    OpusCrossfade_Destroy(cf_);
    OpusPlayer_Destroy(player_);
    OpusSePool_Finalize();
  }

  const Figures& figures() const { return figures_; }

  // The player with its file, callbacks and a few cues, stopped, with no loop or segment.
  void MakePlayer() {
    player_ = OpusPlayer_Create();
    ASSERT_NE(player_, nullptr) << Opus_GetLastError();
    ASSERT_EQ(OpusPlayer_LoadFile(player_, stereo_.c_str()), 1) << Opus_GetLastError();
    ASSERT_EQ(OpusPlayer_GetTotalMs(player_), kTotalMs);
    OpusPlayer_SetCallbacks(player_, OnStarted, OnStopped, OnEnded, OnCue, &recorder_);
    model_ = Model{};
    for (int i = 0; i < kMaxCues / 2; ++i) {
      const int64_t at = rng_.Between(10, kTotalMs - 10);
      ASSERT_EQ(OpusPlayer_AddCuePoint(player_, static_cast<int32_t>(at), nextCueId_), 1)
          << Opus_GetLastError();
      model_.cues.push_back(Cue{at, nextCueId_++});
    }
  }

 private:
  static constexpr int kMaxFaults = 10;

  void Fault(const std::string& what) {
    ADD_FAILURE() << "step " << figures_.steps << ": " << what << "\n"
                  << OpusPlayer_DumpState(player_) << "last commands:" << history_;
    ++faults_;
  }

  int64_t Position() { return OpusPlayer_GetPositionMs(player_); }

  // The player's latest commands, for the failure messages.
  void Note(const std::string& command) {
    history_ += " [" + std::to_string(figures_.steps) + "] " + command;
    if (history_.size() > 600) history_.erase(0, history_.size() - 600);
  }

  // One step: perhaps a command, then 1..20 periods rendered and checked. Returns the frames.
  long Step(bool command) {
    ++figures_.steps;
    const int64_t pos0 = Position();
    const bool paused0 = OpusPlayer_IsPaused(player_) != 0;
    const Model before = model_;
    int expectStarted = 0, expectStopped = 0;
    if (command) {
      ++figures_.commands;
      Command(&expectStarted, &expectStopped);
    }
    const bool pausedNow = OpusPlayer_IsPaused(player_) != 0;
    const int periods = 1 + static_cast<int>(rng_.Below(kMaxPeriodsPerStep));
    const long frames = static_cast<long>(periods) * kPeriod;
    if (!LibraryContext::Current()->RenderOffline(buffer_.data(), static_cast<int>(frames))) {
      Fault("RenderOffline failed");
      return frames;
    }
    for (long i = 0; i < 2 * frames; ++i) {
      const float x = buffer_[i];
      if (!std::isfinite(x) || std::abs(x) > 1.0f) {
        if (figures_.badSamples++ == 0)
          Fault("sample " + std::to_string(x) + " at frame " + std::to_string(i / 2));
      } else {
        figures_.peak = std::max(figures_.peak, std::abs(x));
      }
    }
    LibraryContext::Current()->FlushEvents();
    recorder_.Take(&delta_);
    churnRecorder_.Take(&churnDelta_);
    figures_.cues += static_cast<long>(delta_.cues.size());
    figures_.ended += delta_.ended;
    figures_.started += delta_.started;
    figures_.stopped += delta_.stopped;
    figures_.otherEvents += static_cast<long>(churnDelta_.cues.size()) + churnDelta_.started +
                            churnDelta_.stopped + churnDelta_.ended;

    const int64_t pos1 = Position();
    const bool playing1 = OpusPlayer_IsPlaying(player_) != 0;
    if (pos1 < 0 || pos1 > kTotalMs) Fault("player position " + std::to_string(pos1) + " outside [0, 5000]");
    const int32_t cfPos = OpusCrossfade_GetPositionMs(cf_);
    if (cfPos < 0 || cfPos > 10000)
      Fault("crossfade position " + std::to_string(cfPos) + " outside [0, 10000]");
    const int32_t active = OpusSePool_GetActiveCount();
    if (active < 0 || active > 64) Fault("SE voices " + std::to_string(active));
    if (churn_) {
      const int32_t p = OpusPlayer_GetPositionMs(churn_), t = OpusPlayer_GetTotalMs(churn_);
      if (p < 0 || p > t)
        Fault("churn position " + std::to_string(p) + " outside [0, " + std::to_string(t) + "]");
    }

    // Started and stopped come from Play and Stop only, exactly as the state called for.
    if (delta_.started != expectStarted || delta_.stopped != expectStopped) {
      Fault("started/stopped events " + std::to_string(delta_.started) + "/" +
            std::to_string(delta_.stopped) + ", expected " + std::to_string(expectStarted) + "/" +
            std::to_string(expectStopped));
    }
    if (!command) {
      ++figures_.quietSteps;
      Account(before, pos0, pos1, paused0, playing1);
    }
    // The state after the step: an end reached stops the player.
    if (model_.running && !pausedNow && !playing1) model_.running = false, model_.ended = true;
    return frames;
  }

  // A step without a command: the cues and the end that must have fired between pos0 and pos1.
  void Account(const Model& m, int64_t pos0, int64_t pos1, bool paused, bool playing1) {
    std::vector<int32_t> expected;
    long expectEnded = 0;
    bool decided = true;
    if (!m.running || paused) {
      if (pos1 != pos0)
        Fault("the position moved from " + std::to_string(pos0) + " to " + std::to_string(pos1) + " while " +
              (paused ? "paused" : "stopped"));
    } else {
      int64_t regionStart = 0, regionEnd = kTotalMs;
      bool wraps = m.loop;
      if (m.segment) {
        regionStart = m.segStart;
        regionEnd = m.segEnd;
        wraps = true;
        if (pos0 < regionStart || pos0 >= regionEnd) decided = false;  // on its way into the segment
      }
      auto add = [&](int64_t from, int64_t to) {  // cues in [from, to)
        for (const Cue& c : m.cues) {
          if (Near(c.ms, from) || Near(c.ms, to)) decided = false;
          if (c.ms >= from && c.ms < to) expected.push_back(c.id);
        }
      };
      if (pos1 >= pos0) {
        add(pos0, pos1);
        if (!wraps && !playing1) {
          expectEnded = 1;
          if (pos1 != kTotalMs) Fault("ended at " + std::to_string(pos1) + ", not at the end");
        }
      } else if (wraps) {
        add(pos0, regionEnd);
        add(regionStart, pos1);
      } else {
        Fault("the position went back from " + std::to_string(pos0) + " to " + std::to_string(pos1) +
              " without a command, loop or segment");
      }
    }
    if (!decided) {
      ++figures_.undecidedSteps;
      return;
    }
    ++figures_.verifiedSteps;
    std::vector<int32_t> got = delta_.cues;
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    if (got != expected || delta_.ended != expectEnded) {
      std::string text = "from " + std::to_string(pos0) + " to " + std::to_string(pos1) + " ms (loop " +
                         std::to_string(m.loop) + ", segment " +
                         (m.segment ? std::to_string(m.segStart) + ".." + std::to_string(m.segEnd) : "none") +
                         "): cues";
      for (int32_t id : got)
        text += " " + std::to_string(id);
      text += ", expected";
      for (int32_t id : expected)
        text += " " + std::to_string(id);
      text += "; ended " + std::to_string(delta_.ended) + ", expected " + std::to_string(expectEnded);
      Fault(text);
    }
    figures_.verifiedCues += static_cast<long>(got.size());
    figures_.verifiedEnded += delta_.ended;
  }

  bool Ok(int32_t result, const char* op) {
    const std::string error = Opus_GetLastError();
    if (result && !error.empty()) Fault(std::string(op) + " succeeded with a last error: " + error);
    if (!result && error.rfind(std::string(op) + ": ", 0) != 0)
      Fault(std::string(op) + " failed without its text: '" + error + "'");
    return result != 0;
  }

  float Gain() {
    const float v[] = {0.0f, 0.3f, 0.7f, 1.0f, 1.5f, -0.2f, INFINITY, -INFINITY, std::nanf("")};
    return v[rng_.Below(9)];
  }

  // The model follows the player's commands. After its end a pause or a seek leaves the player
  // paused, and the resume that follows starts it again ("started").
  void Played(int* expectStarted) {
    if (!model_.running) *expectStarted = 1;
    model_.running = true;
    model_.ended = model_.resumeStarts = false;
  }
  void Stopped(int* expectStopped) {
    *expectStopped = model_.running ? 1 : 0;
    model_.running = model_.ended = model_.resumeStarts = false;
  }
  void Paused(bool pause, int* expectStarted) {
    if (pause && model_.ended) model_.resumeStarts = true;
    if (!pause && model_.resumeStarts) Played(expectStarted);
  }
  void Sought() {
    if (model_.ended) model_.resumeStarts = true;
    model_.ended = false;
  }

  void Command(int* expectStarted, int* expectStopped) {
    // A player that is stopped or paused is mostly started again soon, so that it plays most of
    // the time and its events come.
    const bool idle = !model_.running || OpusPlayer_IsPaused(player_);
    const uint32_t kind = scripted_ >= 0          ? static_cast<uint32_t>(scripted_)
                          : idle && rng_.OneIn(3) ? kPlay
                                                  : rng_.Below(30);
    scripted_ = -1;
    switch (kind) {
      case 0:
      case 1:
        Note("Play");
        if (Ok(OpusPlayer_Play(player_), "OpusPlayer_Play")) Played(expectStarted);
        break;
      case 2:
        Note("Stop");
        if (Ok(OpusPlayer_Stop(player_), "OpusPlayer_Stop")) Stopped(expectStopped);
        break;
      case 3: {
        const int32_t pause = static_cast<int32_t>(rng_.Below(2));
        Note("Pause " + std::to_string(pause));
        if (Ok(OpusPlayer_Pause(player_, pause), "OpusPlayer_Pause")) Paused(pause != 0, expectStarted);
        break;
      }
      case 4: {
        const bool loop = rng_.Below(2) != 0;
        Note("SetLoop " + std::to_string(loop));
        if (Ok(OpusPlayer_SetLoop(player_, loop ? 1 : 0), "OpusPlayer_SetLoop")) model_.loop = loop;
        break;
      }
      case 5:
      case 6: {
        const int64_t targets[] = {rng_.Between(0, kTotalMs), rng_.Between(0, kTotalMs), -1000, INT64_MAX,
                                   kTotalMs - 30};
        const int64_t target = targets[rng_.Below(5)];
        Note("Seek " + std::to_string(target));
        if (Ok(OpusPlayer_SeekMs(player_, target), "OpusPlayer_SeekMs")) Sought();
        break;
      }
      case 7: {
        const float v = Gain();
        const int32_t ok = OpusPlayer_SetVolume(player_, v);
        if (std::isnan(v) ? ok != 0 : !Ok(ok, "OpusPlayer_SetVolume"))
          Fault("SetVolume of " + std::to_string(v));
        break;
      }
      case 8: {
        const float v[] = {-1.0f, -0.5f, 0.0f, 0.5f, 1.0f, 3.0f, -INFINITY};
        Ok(OpusPlayer_SetPan(player_, v[rng_.Below(7)]), "OpusPlayer_SetPan");
        break;
      }
      case 9:
      case 10: {
        const float v[] = {0.5f, 0.75f, 1.0f, 1.0f, 1.25f, 1.5f, 2.0f, 0.1f, 9.0f};
        const float rate = v[rng_.Below(9)];
        if (rng_.Below(2)) {
          Note("Rate " + std::to_string(rate));
          Ok(OpusPlayer_SetPlaybackRate(player_, rate), "OpusPlayer_SetPlaybackRate");
        } else {
          const int32_t hq = static_cast<int32_t>(rng_.Below(2));
          Note("RateHQ " + std::to_string(rate) + " " + std::to_string(hq));
          Ok(OpusPlayer_SetPlaybackRateHQ(player_, rate, hq), "OpusPlayer_SetPlaybackRateHQ");
        }
        break;
      }
      case 11:
        Ok(OpusPlayer_SetMute(player_, static_cast<int32_t>(rng_.Below(2))), "OpusPlayer_SetMute");
        break;
      case 12:
        Ok(OpusPlayer_StartFadeIn(player_, static_cast<int32_t>(rng_.Between(-100, 2000))),
           "OpusPlayer_StartFadeIn");
        break;
      case 13:
        Ok(OpusPlayer_StartFadeOut(player_, static_cast<int32_t>(rng_.Between(-100, 2000))),
           "OpusPlayer_StartFadeOut");
        break;
      case 14: {
        const int64_t start = rng_.Between(0, kTotalMs - kMinSegmentMs);
        const int64_t end = std::min(kTotalMs, start + rng_.Between(kMinSegmentMs, 3000));
        Note("Segment " + std::to_string(start) + " " + std::to_string(end));
        if (Ok(OpusPlayer_SetRepeatSegment(player_, static_cast<int32_t>(start), static_cast<int32_t>(end)),
               "OpusPlayer_SetRepeatSegment")) {
          model_.segment = true;
          model_.segStart = start;
          model_.segEnd = end;
        }
        break;
      }
      case 15:
      case 16:
        if (rng_.Below(4)) {
          Note("ClearSegment");
          if (Ok(OpusPlayer_ClearRepeatSegment(player_), "OpusPlayer_ClearRepeatSegment"))
            model_.segment = false;
        } else if (OpusPlayer_SetRepeatSegment(player_, 3000, 2000) !=
                   0) {  // inverted: refused, nothing changes
          Fault("an inverted segment was accepted");
        }
        break;
      case 17:
      case 18: {
        if (model_.cues.size() >= kMaxCues) break;
        const int64_t at = rng_.Between(10, kTotalMs - 10);
        const int32_t id = nextCueId_++;
        Note("Cue " + std::to_string(at) + " id " + std::to_string(id));
        if (Ok(OpusPlayer_AddCuePoint(player_, static_cast<int32_t>(at), id), "OpusPlayer_AddCuePoint"))
          model_.cues.push_back(Cue{at, id});
        break;
      }
      case 19:
        if (rng_.OneIn(4) && Ok(OpusPlayer_ClearCuePoints(player_), "OpusPlayer_ClearCuePoints"))
          model_.cues.clear();
        break;
      case 20:
      case 21: {  // sound effects: a burst that fills the pool, a stop, a stop of all
        const int burst = 1 + static_cast<int>(rng_.Below(64));
        for (int i = 0; i < burst; ++i) {
          const int32_t h = OpusSePool_Play(ping_.c_str(), Gain());
          if (h >= 0) {
            voices_[rng_.Below(64)] = h;
            ++figures_.seVoicesPlayed;
          }
        }
        break;
      }
      case 22:
        if (rng_.OneIn(4))
          OpusSePool_StopAll();
        else
          OpusSePool_Stop(voices_[rng_.Below(64)]);  // 0 for a sound already over: fine
        break;
      case 23:
        Ok(OpusCrossfade_Play(cf_, (rng_.Below(2) ? xfadeA_ : xfadeB_).c_str(),
                              static_cast<int32_t>(rng_.Below(2))),
           "OpusCrossfade_Play");
        break;
      case 24:
        if (OpusCrossfade_CrossfadeTo(cf_, (rng_.Below(2) ? xfadeA_ : xfadeB_).c_str(),
                                      static_cast<int32_t>(rng_.Between(-10, 3000)),
                                      static_cast<int32_t>(rng_.Below(2))))
          ++figures_.crossfades;
        break;
      case 25:
        if (rng_.Below(2))
          Ok(OpusCrossfade_Stop(cf_, static_cast<int32_t>(rng_.Between(-10, 1000))), "OpusCrossfade_Stop");
        else
          Ok(OpusCrossfade_Pause(cf_, static_cast<int32_t>(rng_.Below(2))), "OpusCrossfade_Pause");
        break;
      case 26:
        OpusCrossfade_SetVolume(cf_, Gain());
        break;
      case 27:
      case 28: {  // a player made, loaded, played and destroyed again and again
        if (churn_ && rng_.Below(2)) {
          OpusPlayer_Destroy(churn_);
          Ok(1, "OpusPlayer_Destroy");
          churn_ = nullptr;
          break;
        }
        if (!churn_) {
          churn_ = OpusPlayer_Create();
          if (!churn_) {
            Fault(std::string("OpusPlayer_Create: ") + Opus_GetLastError());
            break;
          }
          ++figures_.churnPlayers;
          OpusPlayer_SetCallbacks(churn_, OnStarted, OnStopped, OnEnded, OnCue, &churnRecorder_);
          OpusPlayer_AddCuePoint(churn_, 0, -1);
        }
        const std::u16string* files[] = {&mono_, &veryShort_, &tagged_, &stereo_};
        Ok(OpusPlayer_LoadFile(churn_, files[rng_.Below(4)]->c_str()), "OpusPlayer_LoadFile");
        OpusPlayer_SetLoop(churn_, static_cast<int32_t>(rng_.Below(2)));
        OpusPlayer_SetPlaybackRateHQ(churn_, rng_.Below(2) ? 1.0f : 1.3f, 0);
        Ok(OpusPlayer_Play(churn_), "OpusPlayer_Play");
        break;
      }
      case kRest:
        Note("rest");
        model_.loop = false;
        model_.segment = false;
        Ok(OpusPlayer_SetLoop(player_, 0), "OpusPlayer_SetLoop");
        Ok(OpusPlayer_ClearRepeatSegment(player_), "OpusPlayer_ClearRepeatSegment");
        Ok(OpusPlayer_SetPlaybackRate(player_, 1.0f), "OpusPlayer_SetPlaybackRate");
        if (Ok(OpusPlayer_Stop(player_), "OpusPlayer_Stop")) Stopped(expectStopped);
        OpusCrossfade_Destroy(cf_);  // a manager keeps a stopped deck or not, as it played
        cf_ = OpusCrossfade_Create();
        Ok(cf_ != nullptr, "OpusCrossfade_Create");
        OpusSePool_StopAll();
        if (churn_) OpusPlayer_Destroy(churn_);
        churn_ = nullptr;
        break;
      case kToTheEnd:  // no loop, no segment, 100 ms before the end, playing: no loop, no segment, 100 ms
                       // before the end, playing
        Note("to the end");
        model_.loop = false;
        model_.segment = false;
        Ok(OpusPlayer_SetLoop(player_, 0), "OpusPlayer_SetLoop");
        Ok(OpusPlayer_ClearRepeatSegment(player_), "OpusPlayer_ClearRepeatSegment");
        if (Ok(OpusPlayer_Pause(player_, 0), "OpusPlayer_Pause")) Paused(false, expectStarted);
        if (Ok(OpusPlayer_SeekMs(player_, kTotalMs - 100), "OpusPlayer_SeekMs")) Sought();
        if (Ok(OpusPlayer_Play(player_), "OpusPlayer_Play")) Played(expectStarted);
        break;
      default:  // dumps: texts made and dropped
        if (std::string(OpusPlayer_DumpState(player_)).empty() || std::string(Opus_DebugDumpAll()).empty())
          Fault("empty dump");
        break;
    }
  }

  Rng rng_;
  Recorder recorder_, churnRecorder_;
  Recorder::Delta delta_, churnDelta_;
  Model model_;
  Figures figures_;
  int faults_ = 0;
  static constexpr uint32_t kPlay = 0, kRest = 98, kToTheEnd = 99;
  int scripted_ = -1;  // a scripted command for the next step
  int quietFor_ = 0;
  std::string history_;
  int32_t nextCueId_ = 1;
  OpusPlayer* player_ = nullptr;
  OpusPlayer* churn_ = nullptr;
  OpusCrossfade* cf_ = nullptr;
  int32_t voices_[64] = {};
  std::vector<float> buffer_;
  const std::u16string stereo_ = FixturePath(fixtures::kStereoTone), mono_ = FixturePath(fixtures::kMonoTone),
                       veryShort_ = FixturePath(fixtures::kVeryShort),
                       tagged_ = FixturePath(fixtures::kTagged), xfadeA_ = FixturePath(fixtures::kCrossfadeA),
                       xfadeB_ = FixturePath(fixtures::kCrossfadeB), ping_ = FixturePath(fixtures::kSePing);
};

TEST(Soak, RandomCommandsBetweenRenderStepsKeepAudioPositionsEventsAndMemorySound) {
  const long seconds = EnvNumber("TAVRINE_SOAK_SECONDS", 120);
  const uint64_t seed = static_cast<uint64_t>(EnvNumber("TAVRINE_SOAK_SEED", 1));
  Watchdog watchdog("the soak", std::chrono::seconds(std::max(600L, seconds)));
  ASSERT_TRUE(InitOffline());
  const auto startTime = std::chrono::steady_clock::now();
  constexpr int kCheckpoints = 20;
  {
    Soak soak(seed);
    ASSERT_NO_FATAL_FAILURE(soak.SetUp());
    soak.Run(seconds * kSampleRate, kCheckpoints);
    soak.TearDown();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    const Figures& f = soak.figures();

    EXPECT_EQ(f.badSamples, 0);
    EXPECT_LE(f.peak, 1.0f);
    EXPECT_GT(f.peak, 0.1f) << "the storm made no sound";
    // Most steps without a command are decided, and many events were checked.
    EXPECT_GT(f.verifiedSteps, f.quietSteps / 2);
    EXPECT_GT(f.verifiedCues, 0);
    EXPECT_GT(f.verifiedEnded, 0);

    // The heap at rest after warm-up (the first quarter): the later half peaks no higher than the
    // earlier, give or take 256 KiB, so nothing grows with the commands.
    ASSERT_EQ(f.heap.size(), static_cast<size_t>(kCheckpoints));
    auto growth = [](const std::vector<size_t>& v) {
      const size_t early = *std::max_element(v.begin() + kCheckpoints / 4, v.begin() + kCheckpoints / 2);
      const size_t late = *std::max_element(v.begin() + kCheckpoints / 2, v.end());
      return static_cast<long>(late) - static_cast<long>(early);
    };
    EXPECT_LE(growth(f.heap), 128L << 10) << "the heap grew with the commands";
    // The player kept from one checkpoint to the next may hold the decoded audio of its longest
    // short segment (up to about 1.5 MiB, reused); nothing more may grow.
    EXPECT_LE(growth(f.heapKept), 2L << 20) << "a long-lived player grew with the commands";

    std::string heap, heapKept, rss;
    for (size_t i = 0; i < f.heap.size(); ++i) {
      heap += " " + std::to_string(f.heap[i] / 1024);
      heapKept += " " + std::to_string(f.heapKept[i] / 1024);
      rss += " " + std::to_string(f.rss[i]);
    }
    std::printf(
        "soak: %ld s of audio in %.1f s (%.0fx real time), seed %llu\n"
        "  steps %ld (%ld commands; %ld quiet: %ld verified, %ld undecided)\n"
        "  player events: %ld cues (%ld verified), %ld ended (%ld verified), %ld started, %ld stopped; "
        "churn players %ld with %ld events\n"
        "  SE plays %ld, crossfades %ld, peak %.4f, bad samples %ld\n"
        "  heap KiB at rest, the player kept:%s\n"
        "  heap KiB at rest, the player made anew:%s\n"
        "  RSS KiB at checkpoints:%s\n",
        seconds, wall, seconds / wall, static_cast<unsigned long long>(seed), f.steps, f.commands,
        f.quietSteps, f.verifiedSteps, f.undecidedSteps, f.cues, f.verifiedCues, f.ended, f.verifiedEnded,
        f.started, f.stopped, f.churnPlayers, f.otherEvents, f.seVoicesPlayed, f.crossfades, f.peak,
        f.badSamples, heapKept.c_str(), heap.c_str(), rss.c_str());
  }
  Opus_FinalizeAll();
}

// Found by the soak: after a short segment has wrapped (played from memory), clearing it lets
// playback go on from where it is heard, at any rate: no further wrap back into the old segment
// and no jump ahead.
struct ClearCase {
  const char* name;
  float rate;
  bool stretch;
};

void PrintTo(const ClearCase& c, std::ostream* out) {
  *out << c.name;
}

class SegmentClearAfterWraps : public OfflineLibrary, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(SegmentClearAfterWraps, PlaybackGoesOnFromThePositionHeard) {
  const ClearCase& c = GetParam();
  OpusPlayer* p = Load(fixtures::kStereoTone);
  if (c.stretch) {
    ASSERT_EQ(OpusPlayer_SetPlaybackRateHQ(p, c.rate, 1), 1);
  } else {
    ASSERT_EQ(OpusPlayer_SetPlaybackRate(p, c.rate), 1);
  }
  ASSERT_EQ(OpusPlayer_SetRepeatSegment(p, 320, 2001), 1);
  ASSERT_EQ(OpusPlayer_SeekMs(p, 1500), 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  int wraps = 0;
  int32_t last = OpusPlayer_GetPositionMs(p);
  for (int i = 0; i < 40; ++i) {  // 4 s: the segment wraps a few times
    Render(10 * kPeriod);
    const int32_t now = OpusPlayer_GetPositionMs(p);
    if (now < last) ++wraps;
    last = now;
  }
  ASSERT_GE(wraps, 2);
  ASSERT_EQ(OpusPlayer_ClearRepeatSegment(p), 1);
  // 100 ms of output moves the source by rate * 100 ms; allow a period either way.
  const int32_t step = static_cast<int32_t>(c.rate * 100) + 15;
  for (int i = 0; i < 25; ++i) {
    Render(10 * kPeriod);
    const int32_t now = OpusPlayer_GetPositionMs(p);
    ASSERT_GE(now, last) << "wrapped back after the segment was cleared, " << i * 100 << " ms on";
    ASSERT_LE(now, last + step) << "jumped from " << last << " to " << now << " ms, " << i * 100 << " ms on";
    last = now;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, SegmentClearAfterWraps,
                         ::testing::Values(ClearCase{"Rate1", 1.0f, false},
                                           ClearCase{"Varispeed1_5", 1.5f, false},
                                           ClearCase{"Varispeed2", 2.0f, false},
                                           ClearCase{"Stretch1_5", 1.5f, true},
                                           ClearCase{"Stretch0_75", 0.75f, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrine::testing
