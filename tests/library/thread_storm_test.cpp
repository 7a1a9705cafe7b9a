// A thread storm: 8 threads call the whole API at random (seeded) on shared players, crossfade
// managers and SE voices - creating and destroying them under each other's feet - while the
// players' callbacks fire and call back into the library, and the audio is rendered on another
// thread; Opus_FinalizeAll comes while the threads are still calling. Every call either succeeds
// with an empty last error or fails with a text that names it; once Finalize has returned every
// call is refused as "not initialised" and no callback runs any more; the audio stays finite and
// within full scale. Meant for the TSan and ASan builds as much as the default one.
//
// The number of calls per thread is TAVRINE_STORM_OPS (default 1500), e.g.
//   TAVRINE_STORM_OPS=20000 build/default/bin/thread_storm_test
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render_helpers.h"
#include "storm_helpers.h"

namespace tavrine::testing {
namespace {

constexpr int kThreads = 8;
constexpr int kPlayerSlots = 6, kCfSlots = 2, kVoiceSlots = 16;
constexpr long kCallsPerPeriod = 2;  // per thread, offline

struct Files {
  std::vector<std::u16string> music = {FixturePath(fixtures::kStereoTone), FixturePath(fixtures::kVeryShort),
                                       FixturePath(fixtures::kMonoTone), FixturePath(fixtures::kTagged),
                                       FixturePath(fixtures::kSurround51)};
  std::vector<std::u16string> decks = {FixturePath(fixtures::kCrossfadeA), FixturePath(fixtures::kCrossfadeB),
                                       FixturePath(fixtures::kVeryShort)};
  std::vector<std::u16string> effects = {FixturePath(fixtures::kSePing), FixturePath(fixtures::kVeryShort)};
  std::vector<std::u16string> bad = {FixturePath("no_such_file.opus"), FixturePath(fixtures::kNotOpus),
                                     Utf8ToUtf16(UnusualFiles::Get().directory),
                                     Utf8ToUtf16(UnusualFiles::Get().fifo),
                                     FixturePath(fixtures::kTruncated)};
};

struct Storm {
  Files files;
  std::array<std::atomic<uintptr_t>, kPlayerSlots> players{};
  std::array<std::atomic<uintptr_t>, kCfSlots> cfs{};
  std::array<std::atomic<int32_t>, kVoiceSlots> voices{};
  std::atomic<bool> finalizeStarted{false}, finalized{false};
  std::atomic<long> calls{0}, succeeded{0}, refused{0}, refusedAfter{0};
  std::atomic<long> started{0}, stopped{0}, ended{0}, cues{0}, callbackCalls{0}, lateCallbacks{0};
  std::atomic<long> badSamples{0}, renderedPeriods{0};
  std::mutex mutex;
  std::vector<std::string> faults;  // mutex
  std::mutex initGate;              // orders the storm's Opus_InternalInit calls before Finalize

  void Fault(const std::string& what) {
    std::lock_guard<std::mutex> lock(mutex);
    if (faults.size() < 20) faults.push_back(what);
  }

  OpusPlayer* Player(Rng& rng) {
    return reinterpret_cast<OpusPlayer*>(players[rng.Below(kPlayerSlots)].load());
  }
  OpusCrossfade* Cf(Rng& rng) { return reinterpret_cast<OpusCrossfade*>(cfs[rng.Below(kCfSlots)].load()); }
};

// Entry points that succeed while the library is down.
bool WorksWhileDown(const char* op) {
  const std::string o = op;
  return o == "Opus_GetVersionString" || o == "Opus_GetBuildInfo" || o == "Opus_DebugSimd" ||
         o == "OpusSePool_Finalize" || o == "OpusSePool_StopAll";
}

// The last error after a call of `op`: empty (a success) or naming it; "not initialised" when the
// call began after Opus_FinalizeAll returned.
void CheckText(Storm& s, const char* op, bool afterFinalize) {
  const std::string error = Opus_GetLastError();
  s.calls++;
  if (error.empty()) {
    s.succeeded++;
    if (afterFinalize && !WorksWhileDown(op)) s.Fault(std::string(op) + " succeeded after Opus_FinalizeAll");
    return;
  }
  const std::string prefix = std::string(op) + ": ";
  if (error.rfind(prefix, 0) != 0 || error.size() == prefix.size())
    s.Fault(std::string(op) + " failed with a text that does not name it: '" + error + "'");
  if (afterFinalize) {
    s.refusedAfter++;
    if (error.find("not initialised") == std::string::npos)
      s.Fault(std::string(op) + " after Opus_FinalizeAll: '" + error + "'");
  } else {
    s.refused++;
  }
}

void Range(Storm& s, const char* what, double v, double lo, double hi) {
  if (!(v >= lo && v <= hi)) s.Fault(std::string(what) + " = " + std::to_string(v) + " outside its range");
}

void OnStarted(void* u) {
  auto* s = static_cast<Storm*>(u);
  s->started++;
  if (s->finalized.load()) s->lateCallbacks++;
}
void OnStopped(void* u) {
  auto* s = static_cast<Storm*>(u);
  s->stopped++;
  if (s->finalized.load()) s->lateCallbacks++;
}
void OnEnded(void* u) {
  auto* s = static_cast<Storm*>(u);
  s->ended++;
  if (s->finalized.load()) s->lateCallbacks++;
  // From the callback: play its sound effect, ask about a player.
  const bool after = s->finalized.load();
  OpusSePool_Play(s->files.effects[0].c_str(), 0.2f);
  CheckText(*s, "OpusSePool_Play", after);
  s->callbackCalls++;
}
void OnCue(int32_t id, void* u) {
  auto* s = static_cast<Storm*>(u);
  s->cues++;
  if (s->finalized.load()) s->lateCallbacks++;
  const bool after = s->finalized.load();
  const int slot = static_cast<int>(static_cast<uint32_t>(id) % kPlayerSlots);
  OpusPlayer* p = reinterpret_cast<OpusPlayer*>(s->players[slot].load());
  switch (static_cast<uint32_t>(id) % 4) {
    case 0:
      OpusPlayer_IsPlaying(p);
      CheckText(*s, "OpusPlayer_IsPlaying", after);
      break;
    case 1:
      OpusPlayer_SeekMs(p, 0);
      CheckText(*s, "OpusPlayer_SeekMs", after);
      break;
    case 2: {
      // A callback may destroy a player, its own included.
      const uintptr_t taken = s->players[slot].exchange(0);
      if (taken) {
        OpusPlayer_Destroy(reinterpret_cast<OpusPlayer*>(taken));
        CheckText(*s, "OpusPlayer_Destroy", after);
      }
      break;
    }
    default:
      OpusPlayer_GetTotalMs(p);
      CheckText(*s, "OpusPlayer_GetTotalMs", after);
  }
  s->callbackCalls++;
}

// One random call. The handles are read from the shared slots, so they may go stale under the
// call; refusals with a text are expected then.
void OneCall(Storm& s, Rng& rng) {
  const bool after = s.finalized.load();
  auto check = [&](const char* op) { CheckText(s, op, after); };
  const auto& f = s.files;
  const uint32_t kind = rng.Below(52);
  switch (kind) {
    case 0: {  // create into a slot; whatever was there is destroyed
      OpusPlayer* p = OpusPlayer_Create();
      check("OpusPlayer_Create");
      if (!p) break;
      OpusPlayer_SetCallbacks(p, OnStarted, OnStopped, OnEnded, OnCue, &s);
      check("OpusPlayer_SetCallbacks");
      const uintptr_t old = s.players[rng.Below(kPlayerSlots)].exchange(reinterpret_cast<uintptr_t>(p));
      if (old) {
        OpusPlayer_Destroy(reinterpret_cast<OpusPlayer*>(old));
        check("OpusPlayer_Destroy");
      }
      break;
    }
    case 1:
      if (rng.OneIn(4)) {  // destroyed in its slot: others go on using the stale handle
        OpusPlayer_Destroy(s.Player(rng));
        check("OpusPlayer_Destroy");
      } else if (const uintptr_t old = s.players[rng.Below(kPlayerSlots)].exchange(0)) {
        OpusPlayer_Destroy(reinterpret_cast<OpusPlayer*>(old));
        check("OpusPlayer_Destroy");
      }
      break;
    case 2:
    case 3:
      OpusPlayer_LoadFile(s.Player(rng), f.music[rng.Below(static_cast<uint32_t>(f.music.size()))].c_str());
      check("OpusPlayer_LoadFile");
      break;
    case 4:
      OpusPlayer_LoadFile(s.Player(rng), f.bad[rng.Below(static_cast<uint32_t>(f.bad.size()))].c_str());
      check("OpusPlayer_LoadFile");
      break;
    case 5:
    case 6:
    case 7:
      OpusPlayer_Play(s.Player(rng));
      check("OpusPlayer_Play");
      break;
    case 8:
      OpusPlayer_Stop(s.Player(rng));
      check("OpusPlayer_Stop");
      break;
    case 9:
      OpusPlayer_Pause(s.Player(rng), static_cast<int32_t>(rng.Below(2)));
      check("OpusPlayer_Pause");
      break;
    case 10:
      OpusPlayer_SetLoop(s.Player(rng), static_cast<int32_t>(rng.Below(2)));
      check("OpusPlayer_SetLoop");
      break;
    case 11:
      OpusPlayer_SeekMs(s.Player(rng), rng.Between(-1000, 6000));
      check("OpusPlayer_SeekMs");
      break;
    case 12: {
      const float v[] = {0.0f, 0.5f, 1.0f, 2.0f, -1.0f, std::nanf(""), INFINITY};
      OpusPlayer_SetVolume(s.Player(rng), v[rng.Below(7)]);
      check("OpusPlayer_SetVolume");
      break;
    }
    case 13: {
      const float v[] = {-1.0f, 0.0f, 0.7f, 1.0f, -INFINITY, std::nanf("")};
      OpusPlayer_SetPan(s.Player(rng), v[rng.Below(6)]);
      check("OpusPlayer_SetPan");
      break;
    }
    case 14: {
      const float v[] = {0.5f, 0.8f, 1.0f, 1.25f, 2.0f, 0.0f, std::nanf("")};
      if (rng.Below(2)) {
        OpusPlayer_SetPlaybackRate(s.Player(rng), v[rng.Below(7)]);
        check("OpusPlayer_SetPlaybackRate");
      } else {
        OpusPlayer_SetPlaybackRateHQ(s.Player(rng), v[rng.Below(7)], static_cast<int32_t>(rng.Below(2)));
        check("OpusPlayer_SetPlaybackRateHQ");
      }
      break;
    }
    case 15:
      OpusPlayer_SetMute(s.Player(rng), static_cast<int32_t>(rng.Below(2)));
      check("OpusPlayer_SetMute");
      break;
    case 16:
      OpusPlayer_StartFadeIn(s.Player(rng), static_cast<int32_t>(rng.Between(-10, 300)));
      check("OpusPlayer_StartFadeIn");
      break;
    case 17:
      OpusPlayer_StartFadeOut(s.Player(rng), static_cast<int32_t>(rng.Between(-10, 300)));
      check("OpusPlayer_StartFadeOut");
      break;
    case 18: {
      const int32_t start = static_cast<int32_t>(rng.Between(-100, 5000));
      OpusPlayer_SetRepeatSegment(s.Player(rng), start, start + static_cast<int32_t>(rng.Between(-50, 1500)));
      check("OpusPlayer_SetRepeatSegment");
      break;
    }
    case 19:
      OpusPlayer_ClearRepeatSegment(s.Player(rng));
      check("OpusPlayer_ClearRepeatSegment");
      break;
    case 20:
    case 21:
      OpusPlayer_AddCuePoint(s.Player(rng), static_cast<int32_t>(rng.Between(-10, 5000)),
                             static_cast<int32_t>(rng.Below(1000)));
      check("OpusPlayer_AddCuePoint");
      break;
    case 22:
      OpusPlayer_ClearCuePoints(s.Player(rng));
      check("OpusPlayer_ClearCuePoints");
      break;
    case 23: {
      OpusPlayer* p = s.Player(rng);
      Range(s, "position", OpusPlayer_GetPositionMs(p), 0, 10000);
      check("OpusPlayer_GetPositionMs");
      Range(s, "total", OpusPlayer_GetTotalMs(p), 0, 10000);
      check("OpusPlayer_GetTotalMs");
      Range(s, "samples", static_cast<double>(OpusPlayer_GetTotalSamples(p)), 0, 480000);
      check("OpusPlayer_GetTotalSamples");
      break;
    }
    case 24: {
      OpusPlayer* p = s.Player(rng);
      Range(s, "volume", OpusPlayer_GetVolume(p), 0, 1);
      check("OpusPlayer_GetVolume");
      Range(s, "pan", OpusPlayer_GetPan(p), -1, 1);
      check("OpusPlayer_GetPan");
      const float rate = OpusPlayer_GetPlaybackRate(p);
      check("OpusPlayer_GetPlaybackRate");
      if (rate != 0.0f) Range(s, "rate", rate, 0.5, 2.0);
      break;
    }
    case 25: {
      OpusPlayer* p = s.Player(rng);
      OpusPlayer_IsPlaying(p);
      check("OpusPlayer_IsPlaying");
      OpusPlayer_IsPaused(p);
      check("OpusPlayer_IsPaused");
      OpusPlayer_IsMuted(p);
      check("OpusPlayer_IsMuted");
      OpusPlayer_GetSampleRate(p);
      check("OpusPlayer_GetSampleRate");
      Range(s, "channels", OpusPlayer_GetChannels(p), 0, 8);
      check("OpusPlayer_GetChannels");
      OpusPlayer_GetBitrate(p);
      check("OpusPlayer_GetBitrate");
      break;
    }
    case 26: {  // tag texts are read in full: they must stay valid while others reload or destroy
      OpusPlayer* p = s.Player(rng);
      size_t length = 0;
      if (const TavrineChar16* t = OpusPlayer_GetTitle(p)) length += std::u16string(t).size();
      check("OpusPlayer_GetTitle");
      if (const TavrineChar16* t = OpusPlayer_GetArtist(p)) length += std::u16string(t).size();
      check("OpusPlayer_GetArtist");
      if (const TavrineChar16* t = OpusPlayer_GetAlbum(p)) length += std::u16string(t).size();
      check("OpusPlayer_GetAlbum");
      OpusPlayer_GetCommentCount(p);
      check("OpusPlayer_GetCommentCount");
      Range(s, "tag length", static_cast<double>(length), 0, 1000);
      break;
    }
    case 27:
      if (const char* d = OpusPlayer_DumpState(s.Player(rng))) Range(s, "dump", std::strlen(d), 1, 100000);
      check("OpusPlayer_DumpState");
      break;
    case 28:
      if (rng.OneIn(4)) {
        Range(s, "dump all", std::strlen(Opus_DebugDumpAll()), 1, 1000000);
        check("Opus_DebugDumpAll");
      } else {
        Opus_GetVersionString();
        check("Opus_GetVersionString");
      }
      break;
    case 29: {  // crossfade managers: create into a slot
      OpusCrossfade* c = OpusCrossfade_Create();
      check("OpusCrossfade_Create");
      if (!c) break;
      const uintptr_t old = s.cfs[rng.Below(kCfSlots)].exchange(reinterpret_cast<uintptr_t>(c));
      if (old) {
        OpusCrossfade_Destroy(reinterpret_cast<OpusCrossfade*>(old));
        check("OpusCrossfade_Destroy");
      }
      break;
    }
    case 30:
      if (rng.OneIn(3)) {
        OpusCrossfade_Destroy(s.Cf(rng));
        check("OpusCrossfade_Destroy");
      } else {  // a player handle where a manager belongs, and the other way round
        OpusCrossfade_IsPlaying(reinterpret_cast<OpusCrossfade*>(s.Player(rng)));
        check("OpusCrossfade_IsPlaying");
        OpusPlayer_IsPlaying(reinterpret_cast<OpusPlayer*>(s.Cf(rng)));
        check("OpusPlayer_IsPlaying");
      }
      break;
    case 31:
    case 32:
      OpusCrossfade_Play(s.Cf(rng), f.decks[rng.Below(static_cast<uint32_t>(f.decks.size()))].c_str(),
                         static_cast<int32_t>(rng.Below(4)));
      check("OpusCrossfade_Play");
      break;
    case 33:
    case 34:
      OpusCrossfade_CrossfadeTo(s.Cf(rng), f.decks[rng.Below(static_cast<uint32_t>(f.decks.size()))].c_str(),
                                static_cast<int32_t>(rng.Between(-10, 400)),
                                static_cast<int32_t>(rng.Below(2)));
      check("OpusCrossfade_CrossfadeTo");
      break;
    case 35:
      OpusCrossfade_Stop(s.Cf(rng), static_cast<int32_t>(rng.Between(-10, 200)));
      check("OpusCrossfade_Stop");
      break;
    case 36:
      OpusCrossfade_Pause(s.Cf(rng), static_cast<int32_t>(rng.Below(2)));
      check("OpusCrossfade_Pause");
      break;
    case 37: {
      const float v[] = {0.0f, 0.3f, 1.0f, 5.0f, std::nanf(""), -INFINITY};
      OpusCrossfade_SetVolume(s.Cf(rng), v[rng.Below(6)]);
      check("OpusCrossfade_SetVolume");
      break;
    }
    case 38: {
      OpusCrossfade* c = s.Cf(rng);
      Range(s, "crossfade volume", OpusCrossfade_GetVolume(c), 0, 1);
      check("OpusCrossfade_GetVolume");
      OpusCrossfade_IsPlaying(c);
      check("OpusCrossfade_IsPlaying");
      OpusCrossfade_IsCrossfading(c);
      check("OpusCrossfade_IsCrossfading");
      Range(s, "crossfade position", OpusCrossfade_GetPositionMs(c), 0, 10000);
      check("OpusCrossfade_GetPositionMs");
      break;
    }
    case 39:
    case 40:
    case 41: {
      const float v[] = {1.0f, 0.5f, 0.1f, 3.0f, std::nanf("")};
      const int32_t h = OpusSePool_Play(f.effects[rng.Below(static_cast<uint32_t>(f.effects.size()))].c_str(),
                                        v[rng.Below(5)]);
      check("OpusSePool_Play");
      if (h >= 0) s.voices[rng.Below(kVoiceSlots)].store(h);
      break;
    }
    case 42:
      OpusSePool_Stop(s.voices[rng.Below(kVoiceSlots)].load());
      check("OpusSePool_Stop");
      break;
    case 43:
      if (rng.OneIn(4)) {
        OpusSePool_StopAll();
        check("OpusSePool_StopAll");
      } else {
        Range(s, "active voices", OpusSePool_GetActiveCount(), 0, 16);
        check("OpusSePool_GetActiveCount");
      }
      break;
    case 44:
      if (rng.OneIn(8)) {  // the pool goes and comes back while others play on it
        OpusSePool_Finalize();
        check("OpusSePool_Finalize");
        OpusSePool_Init(16);
        check("OpusSePool_Init");
      } else {
        OpusSePool_Play(f.bad[rng.Below(static_cast<uint32_t>(f.bad.size()))].c_str(), 1.0f);
        check("OpusSePool_Play");
      }
      break;
    case 45: {  // garbage handles
      OpusPlayer_Play(reinterpret_cast<OpusPlayer*>(static_cast<uintptr_t>(rng.Next())));
      check("OpusPlayer_Play");
      OpusCrossfade_Stop(reinterpret_cast<OpusCrossfade*>(static_cast<uintptr_t>(rng.Next())), 0);
      check("OpusCrossfade_Stop");
      OpusSePool_Stop(static_cast<int32_t>(rng.Next()));
      check("OpusSePool_Stop");
      break;
    }
    case 46:
      OpusPlayer_SetCallbacks(s.Player(rng), OnStarted, OnStopped, OnEnded, OnCue, &s);
      check("OpusPlayer_SetCallbacks");
      break;
    case 47:
    case 48:
    case 49: {  // a cue just ahead of what plays, so that cues are passed in spite of the storm
      OpusPlayer* p = s.Player(rng);
      const int32_t at = OpusPlayer_GetPositionMs(p);
      check("OpusPlayer_GetPositionMs");
      OpusPlayer_AddCuePoint(p, at + static_cast<int32_t>(rng.Between(0, 15)),
                             static_cast<int32_t>(rng.Below(1000)));
      check("OpusPlayer_AddCuePoint");
      break;
    }
    case 50: {  // a 20 ms file played at once: it ends within a few periods
      OpusPlayer* p = s.Player(rng);
      OpusPlayer_LoadFile(p, f.music[1].c_str());
      check("OpusPlayer_LoadFile");
      OpusPlayer_Play(p);
      check("OpusPlayer_Play");
      break;
    }
    default: {
      // A second instance is refused. Not once Finalize may have begun: an Init after it would
      // rightly bring the library up again.
      std::lock_guard<std::mutex> lock(s.initGate);
      if (s.finalizeStarted.load()) break;
      Opus_InternalInit();
      if (std::string(Opus_GetLastError()).empty()) s.Fault("a second Opus_InternalInit succeeded");
      check("Opus_InternalInit");
      break;
    }
  }
}

struct StormResult {
  double seconds = 0;
  long calls = 0;
};

// Runs the storm: `opsPerThread` calls on each of 8 threads, a render thread while `offline`,
// Opus_FinalizeAll once three quarters of the calls are done (and callbacks have fired, offline);
// the threads go on calling until it has returned and a little after.
void RunStorm(Storm& s, bool offline, long opsPerThread, uint64_t seed) {
  ASSERT_EQ(OpusSePool_Init(16), 1) << Opus_GetLastError();
  for (int i = 0; i < kPlayerSlots; ++i) {
    OpusPlayer* p = OpusPlayer_Create();
    ASSERT_NE(p, nullptr) << Opus_GetLastError();
    OpusPlayer_SetCallbacks(p, OnStarted, OnStopped, OnEnded, OnCue, &s);
    OpusPlayer_LoadFile(p, s.files.music[i % s.files.music.size()].c_str());
    OpusPlayer_AddCuePoint(p, 5, i);
    OpusPlayer_Play(p);
    s.players[i] = reinterpret_cast<uintptr_t>(p);
  }
  for (int i = 0; i < kCfSlots; ++i)
    s.cfs[i] = reinterpret_cast<uintptr_t>(OpusCrossfade_Create());

  std::atomic<bool> stopRender{false};
  std::thread render;
  if (offline) {
    LibraryContext* context = LibraryContext::Current();
    render = std::thread([&s, &stopRender, context] {
      std::vector<float> buffer(2 * LibraryContext::kPeriodFrames);
      while (!stopRender.load()) {
        context->RenderOffline(buffer.data(), LibraryContext::kPeriodFrames);
        for (float x : buffer)
          if (!std::isfinite(x) || std::abs(x) > 1.0f) s.badSamples++;
        s.renderedPeriods++;
      }
    });
  }

  StartLine start(kThreads);
  std::atomic<long> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      Rng rng(seed * 7919 + static_cast<uint64_t>(t));
      start.ArriveAndWait();
      // The budget, then on until Opus_FinalizeAll has returned, then a few calls more.
      for (long i = 0; i < opsPerThread || !s.finalized.load(); ++i) {
        // Offline, the calls keep pace with the audio: kCallsPerPeriod per thread and period.
        while (offline && !stopRender.load() && s.renderedPeriods.load() * kCallsPerPeriod < i)
          std::this_thread::yield();
        OneCall(s, rng);
        if (i < opsPerThread) {
          done++;
        } else {
          std::this_thread::yield();  // waiting for Finalize: calls refused at once, no need to spin
        }
      }
      for (int i = 0; i < 50; ++i)
        OneCall(s, rng);
    });
  }
  const long total = opsPerThread * kThreads;
  while (done.load() < total * 3 / 4)
    std::this_thread::yield();
  if (offline) {
    stopRender = true;
    render.join();  // offline rendering is the test's driver, not an entry point: it stops first
  }
  {
    std::lock_guard<std::mutex> lock(s.initGate);
    s.finalizeStarted = true;
  }
  Opus_FinalizeAll();
  s.finalized = true;
  EXPECT_STREQ(Opus_GetLastError(), "");
  EXPECT_EQ(LibraryContext::Current(), nullptr);
  for (std::thread& t : threads)
    t.join();
}

void ExpectClean(Storm& s) {
  std::string faults;
  for (const std::string& f : s.faults)
    faults += "\n  " + f;
  EXPECT_TRUE(s.faults.empty()) << faults;
  EXPECT_EQ(s.lateCallbacks.load(), 0) << "callbacks ran after Opus_FinalizeAll returned";
  EXPECT_EQ(s.badSamples.load(), 0) << "samples not finite or beyond full scale";
  EXPECT_GT(s.succeeded.load(), 0);
  EXPECT_GT(s.refused.load(), 0);
  EXPECT_GT(s.refusedAfter.load(), 0) << "no call came after Opus_FinalizeAll: the race did not happen";
  std::printf(
      "storm: %ld calls (%ld succeeded, %ld refused, %ld refused after finalize), callbacks: %ld started, "
      "%ld "
      "stopped, %ld ended, %ld cues, %ld calls from callbacks; %ld periods rendered\n",
      s.calls.load(), s.succeeded.load(), s.refused.load(), s.refusedAfter.load(), s.started.load(),
      s.stopped.load(), s.ended.load(), s.cues.load(), s.callbackCalls.load(), s.renderedPeriods.load());
}

TEST(ThreadStorm, OfflineRenderWhileEightThreadsCallEverythingThenFinalize) {
  Watchdog watchdog("the offline thread storm", std::chrono::seconds(240));
  const long ops = EnvNumber("TAVRINE_STORM_OPS", 1500);
  long endsAndCues = 0;
  for (uint64_t seed : {1u, 2u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::string cause;
    ASSERT_TRUE(InitOffline(&cause)) << cause;
    Storm s;
    ASSERT_NO_FATAL_FAILURE(RunStorm(s, true, ops, seed));
    ExpectClean(s);
    EXPECT_GT(s.started.load(), 0);
    EXPECT_GT(s.callbackCalls.load(), 0);
    endsAndCues += s.ended.load() + s.cues.load();
  }
  // Which streams end and which cues pass depends on how the threads interleave (on two busy
  // cores one seed may see none); over both seeds some must have fired.
  EXPECT_GT(endsAndCues, 0);
}

TEST(ThreadStorm, RealOutputOnTheDummyDriverThenFinalize) {
  ::setenv("SDL_AUDIODRIVER", "dummy", 0);
  Watchdog watchdog("the thread storm on the dummy output", std::chrono::seconds(240));
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  Storm s;
  ASSERT_NO_FATAL_FAILURE(RunStorm(s, false, EnvNumber("TAVRINE_STORM_OPS", 1500) / 3, 3));
  ExpectClean(s);
}

}  // namespace
}  // namespace tavrine::testing
