// Player events: started, stopped, stream ended and cue points arrive once each, with the right
// id, on the library's event thread; Destroy is safe from and against callbacks.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

struct Recorder {
  std::mutex mutex;
  std::vector<std::string> events;  // "started", "stopped", "ended", "cue 7"
  std::vector<std::thread::id> threads;
  OpusPlayer* destroyOnEnd = nullptr;
  std::atomic<bool> inSlowCallback{false};
  std::atomic<int> slowCalls{0};

  void Add(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back(e);
    threads.push_back(std::this_thread::get_id());
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> lock(mutex);
    return events;
  }
};

void OnStarted(void* u) {
  static_cast<Recorder*>(u)->Add("started");
}
void OnStopped(void* u) {
  static_cast<Recorder*>(u)->Add("stopped");
}
void OnEnded(void* u) {
  auto* r = static_cast<Recorder*>(u);
  r->Add("ended");
  if (r->destroyOnEnd) OpusPlayer_Destroy(r->destroyOnEnd);  // its own player, from a callback
}
void OnCue(int32_t id, void* u) {
  static_cast<Recorder*>(u)->Add("cue " + std::to_string(id));
}
void OnSlowCue(int32_t, void* u) {
  auto* r = static_cast<Recorder*>(u);
  r->inSlowCallback = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  r->slowCalls++;
  r->inSlowCallback = false;
}

class PlayerEvents : public OfflineLibrary {
 protected:
  OpusPlayer* LoadWithRecorder(const char* name) {
    OpusPlayer* p = Load(name);
    OpusPlayer_SetCallbacks(p, OnStarted, OnStopped, OnEnded, OnCue, &recorder);
    return p;
  }
  std::vector<std::string> Delivered() {
    LibraryContext::Current()->FlushEvents();
    return recorder.Events();
  }
  Recorder recorder;
};

using Seq = std::vector<std::string>;

TEST_F(PlayerEvents, StartStopAndEndArriveOnceInOrderOnTheEventThread) {
  OpusPlayer* p = LoadWithRecorder(fixtures::kVeryShort);
  OpusPlayer_Play(p);
  Render(480);
  OpusPlayer_Stop(p);
  Render(480);
  OpusPlayer_Play(p);
  Render(4 * fixtures::kVeryShortFrames);
  EXPECT_EQ(Delivered(), (Seq{"started", "stopped", "started", "ended"}));
  for (std::thread::id id : recorder.threads)
    EXPECT_NE(id, std::this_thread::get_id());
}

// A host's callback that throws ends neither the event thread nor the process; the events after
// it are still delivered.
void OnStartedThrowing(void* u) {
  static_cast<Recorder*>(u)->Add("started");
  throw std::runtime_error("the host's callback failed");
}

TEST_F(PlayerEvents, ACallbackThatThrowsLeavesTheEventThreadRunning) {
  OpusPlayer* p = Load(fixtures::kVeryShort);
  OpusPlayer_SetCallbacks(p, OnStartedThrowing, OnStopped, OnEnded, OnCue, &recorder);
  for (int round = 0; round < 2; ++round) {
    OpusPlayer_Play(p);
    Render(480);
    OpusPlayer_Stop(p);
    Render(480);
  }
  EXPECT_EQ(Delivered(), (Seq{"started", "stopped", "started", "stopped"}));
}

TEST_F(PlayerEvents, CueFiresEachTimePlaybackPassesIt) {
  OpusPlayer* p = LoadWithRecorder(fixtures::kStereoTone);
  ASSERT_EQ(OpusPlayer_AddCuePoint(p, 1000, 7), 1);
  ASSERT_EQ(OpusPlayer_AddCuePoint(p, 1500, -3), 1);
  OpusPlayer_Play(p);
  Render(60000);  // 1.25 s: passes 1000 only
  EXPECT_EQ(Delivered(), (Seq{"started", "cue 7"}));
  OpusPlayer_SeekMs(p, 900);  // back before it
  Render(48000);              // to ~1.9 s: 1000 again, then 1500
  EXPECT_EQ(Delivered(), (Seq{"started", "cue 7", "cue 7", "cue -3"}));
}

TEST_F(PlayerEvents, CueFiresOnEveryLoop) {
  OpusPlayer* p = LoadWithRecorder(fixtures::kVeryShort);
  OpusPlayer_AddCuePoint(p, 10, 1);
  OpusPlayer_SetLoop(p, 1);
  OpusPlayer_Play(p);
  Render(5 * fixtures::kVeryShortFrames + 100);  // 10 ms into the sixth pass: not yet there
  EXPECT_EQ(Delivered(), (Seq{"started", "cue 1", "cue 1", "cue 1", "cue 1", "cue 1"}));
}

TEST_F(PlayerEvents, CallbackMayDestroyItsOwnPlayer) {
  OpusPlayer* p = LoadWithRecorder(fixtures::kVeryShort);
  recorder.destroyOnEnd = p;
  OpusPlayer_Play(p);
  Render(4 * fixtures::kVeryShortFrames);
  EXPECT_EQ(Delivered(), (Seq{"started", "ended"}));
  EXPECT_EQ(OpusPlayer_Play(p), 0);  // the handle went stale
  EXPECT_NE(std::string(Opus_GetLastError()).find("destroyed"), std::string::npos);
}

TEST_F(PlayerEvents, NoCallbackRunsAfterDestroyReturns) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SetCallbacks(p, nullptr, nullptr, nullptr, OnSlowCue, &recorder);
  for (int id = 0; id < 5; ++id)
    OpusPlayer_AddCuePoint(p, 10 + id, id);
  OpusPlayer_Play(p);
  Render(4800);  // five cues queued; each callback takes 200 ms
  while (!recorder.inSlowCallback)
    std::this_thread::yield();
  OpusPlayer_Destroy(p);
  EXPECT_FALSE(recorder.inSlowCallback);  // the one in flight has finished
  int calls = recorder.slowCalls;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  LibraryContext::Current()->FlushEvents();
  EXPECT_EQ(recorder.slowCalls, calls);  // and none of the queued ones ran
  EXPECT_EQ(calls, 1);
}

// What a host passed as `user` and frees once SetCallbacks has replaced it.
struct Owner {
  std::atomic<bool> freed{false};
};

struct Storm {
  std::atomic<long> calls{0};
  std::atomic<long> withFreed{0};  // callbacks that saw their user freed, at their start or end
};
Storm* g_storm = nullptr;

void OnStormCue(int32_t, void* user) {
  auto* owner = static_cast<Owner*>(user);
  bool freed = owner->freed.load();
  // Some work, so that replacements land while callbacks run.
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
  while (std::chrono::steady_clock::now() < until) {
  }
  freed = freed || owner->freed.load();
  if (freed) g_storm->withFreed++;
  g_storm->calls++;
}

// After SetCallbacks returns, no callback with the old `user` runs or is running: one thread
// replaces the callbacks with fresh pointers as fast as it can and marks each old one freed,
// while a segment full of cue points plays.
TEST_F(PlayerEvents, NoReplacedCallbackRunsAfterSetCallbacksReturns) {
  Storm storm;
  g_storm = &storm;
  OpusPlayer* p = Load(fixtures::kStereoTone);
  for (int i = 0; i < 200; ++i)
    ASSERT_EQ(OpusPlayer_AddCuePoint(p, 1 + i, i), 1);
  ASSERT_EQ(OpusPlayer_SetRepeatSegment(p, 0, 250), 1);  // 200 cues in every 250 ms
  std::deque<Owner> owners(1);
  ASSERT_EQ(OpusPlayer_SetCallbacks(p, nullptr, nullptr, nullptr, OnStormCue, &owners.back()), 1);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  std::atomic<bool> done{false};
  long replacements = 0;
  std::thread replacer([&] {
    while (!done && owners.size() < (size_t{1} << 20)) {
      Owner* old = &owners.back();
      owners.emplace_back();
      ASSERT_EQ(OpusPlayer_SetCallbacks(p, nullptr, nullptr, nullptr, OnStormCue, &owners.back()), 1);
      old->freed = true;
      ++replacements;
      std::this_thread::yield();
    }
  });
  std::vector<float> out(2 * LibraryContext::kPeriodFrames);
  LibraryContext* context = LibraryContext::Current();
  for (int period = 0; period < 2500; ++period) {  // 25 s of audio: about 20,000 cues
    ASSERT_TRUE(context->RenderOffline(out.data(), LibraryContext::kPeriodFrames));
    if (period % 10 == 9) context->FlushEvents();  // at the callbacks' pace: none dropped
  }
  context->FlushEvents();
  done = true;
  replacer.join();
  EXPECT_GT(storm.calls, 10000);
  EXPECT_GT(replacements, 100);
  EXPECT_EQ(storm.withFreed, 0) << "of " << storm.calls << " callbacks, " << replacements << " replacements";
  g_storm = nullptr;
}

}  // namespace
}  // namespace tavrine::testing
