// The library's event thread wakes only for work, with a real output device (SDL's dummy
// driver, paced in real time): an event posted, a retired crossfade deck to free. Idle, paused,
// or with a manager whose decks are gone, it sleeps through hundreds of audio periods. Periods
// are counted through the mixer's rendered frames, under a deadline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "core/crossfade.h"
#include "core/handles.h"
#include "core/library_context.h"
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

using Clock = std::chrono::steady_clock;

// "A handful": a stray wake-up folded from a post just before the count started is allowed; a
// timer of even 1 s would be caught over the 2 s of each quiet stretch only with 2 or more.
constexpr uint64_t kAHandful = 2;
constexpr int kQuietPeriods = 200;

class EventThread : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("SDL_AUDIODRIVER", "dummy", 0);  // as ctest runs it; direct runs stay off the sound card
    // A device that never rests: the quiet stretches are counted in its periods.
    std::string cause;
    ASSERT_TRUE(InitDeviceAwake(&cause)) << cause;
    context_ = LibraryContext::Current();
  }
  void TearDown() override { Opus_FinalizeAll(); }

  uint64_t Wakeups() const { return context_->EventThreadWakeups(); }

  // Waits until `periods` more audio periods have been rendered; false after a generous deadline.
  bool RenderedPeriods(int periods) const {
    const uint64_t target =
        context_->mixer().RenderedFrames() + static_cast<uint64_t>(periods) * LibraryContext::kPeriodFrames;
    const auto deadline = Clock::now() + std::chrono::seconds(60);
    while (context_->mixer().RenderedFrames() < target) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

  // Event thread wake-ups while `periods` periods play, once what is queued has been delivered.
  uint64_t WakeupsOverQuietPeriods() {
    context_->FlushEvents();
    const uint64_t before = Wakeups();
    EXPECT_TRUE(RenderedPeriods(kQuietPeriods)) << "the device stopped rendering";
    return Wakeups() - before;
  }

  template <class Done>
  static bool Eventually(Done done) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  LibraryContext* context_ = nullptr;
};

void CountStarted(void* user) {
  static_cast<std::atomic<int>*>(user)->fetch_add(1);
}

TEST_F(EventThread, WakesForEventsAndFreedDecksButNotWhileIdleOrPaused) {
  EXPECT_LE(WakeupsOverQuietPeriods(), kAHandful) << "nothing loaded";

  // A player: its start is an event posted from the audio thread, which must wake the thread.
  std::atomic<int> started{0};
  OpusPlayer* player = OpusPlayer_Create();
  ASSERT_NE(player, nullptr) << Opus_GetLastError();
  ASSERT_EQ(OpusPlayer_LoadFile(player, FixturePath(fixtures::kStereoTone).c_str()), 1)
      << Opus_GetLastError();
  ASSERT_EQ(OpusPlayer_SetCallbacks(player, &CountStarted, nullptr, nullptr, nullptr, &started), 1);
  const uint64_t beforePlay = Wakeups();
  ASSERT_EQ(OpusPlayer_Play(player), 1) << Opus_GetLastError();
  ASSERT_TRUE(Eventually([&] { return started.load() == 1; })) << "the started callback never came";
  EXPECT_GE(Wakeups() - beforePlay, 1u);
  ASSERT_EQ(OpusPlayer_Pause(player, 1), 1) << Opus_GetLastError();
  EXPECT_LE(WakeupsOverQuietPeriods(), kAHandful) << "a player paused";

  // A manager whose replaced deck is freed by the event thread, woken by the audio reaching the
  // deck's quiet frame: no call on the manager after the crossfade. Two seconds long, so the
  // deck cannot go quiet inside the call itself however slow a loaded machine makes it (a plain
  // Play's short ramp could, and the call then frees the deck itself).
  OpusCrossfade* manager = OpusCrossfade_Create();
  ASSERT_NE(manager, nullptr) << Opus_GetLastError();
  const std::shared_ptr<Crossfade> decks = context_->crossfades().Lookup(
      Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(manager))));
  ASSERT_NE(decks, nullptr);
  ASSERT_EQ(OpusCrossfade_Play(manager, FixturePath(fixtures::kCrossfadeA).c_str(), 1), 1)
      << Opus_GetLastError();
  context_->FlushEvents();
  const uint64_t beforeRetire = Wakeups();
  ASSERT_EQ(OpusCrossfade_CrossfadeTo(manager, FixturePath(fixtures::kCrossfadeB).c_str(), 2000, 1), 1)
      << Opus_GetLastError();
  EXPECT_EQ(decks->DeckCount(), 2);
  ASSERT_TRUE(Eventually([&] { return decks->DeckCount() == 1; })) << "the retired deck was never freed";
  EXPECT_GE(Wakeups() - beforeRetire, 1u);
  // The remaining deck plays on: nothing is due, so nothing wakes the thread.
  EXPECT_LE(WakeupsOverQuietPeriods(), kAHandful) << "a manager playing, its retired deck freed";

  // The debug text says how often the thread woke.
  const std::string dump = Opus_DebugDumpAll();
  EXPECT_NE(dump.find("event thread: " + std::to_string(Wakeups()) + " wake-ups, 0 events dropped"),
            std::string::npos)
      << dump;
}

}  // namespace
}  // namespace tavrine::testing
