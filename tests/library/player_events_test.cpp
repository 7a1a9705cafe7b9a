// Player events: started, stopped, stream ended and cue points arrive once each, with the right
// id, on the library's event thread; Destroy is safe from and against callbacks.
#include <atomic>
#include <chrono>
#include <condition_variable>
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

}  // namespace
}  // namespace tavrine::testing
