// Decoding that cannot keep up stays the business of the player that causes it: the worker hands
// out work in blocks, so the API never waits behind a fill, and a loop of a few samples plays
// from memory instead of seeking on every pass.
#include "core/decode_worker.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <new>
#include <thread>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

using namespace std::chrono_literals;

// A job whose decoding never catches up: every call works a while and has more to do.
class NeverDone final : public DecodeJob {
 public:
  bool Fill() override {
    calls.fetch_add(1);
    std::this_thread::sleep_for(1ms);
    return true;
  }
  std::atomic<int> calls{0};
};

class CountingJob final : public DecodeJob {
 public:
  bool Fill() override {
    calls.fetch_add(1);
    return false;
  }
  std::atomic<int> calls{0};
};

TEST(DecodeWorker, AJobThatNeverCatchesUpDoesNotStallTheOthersOrAddAndRemove) {
  DecodeWorker worker;
  worker.StartThread();
  NeverDone slow;
  worker.Add(&slow);
  CountingJob quick;
  WithinDeadline("Add and Remove beside a job that never catches up", 30s, [&] {
    for (int round = 0; round < 50; ++round) {
      const int before = quick.calls.load();
      worker.Add(&quick);
      worker.Wake();
      while (quick.calls.load() == before)  // its turn comes after at most one block of the other
        std::this_thread::sleep_for(1ms);
      worker.Remove(&quick);
    }
  });
  const int afterRemove = quick.calls.load();
  WithinDeadline("Remove of the slow job", 30s, [&] { worker.Remove(&slow); });
  const int slowCalls = slow.calls.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(quick.calls.load(), afterRemove) << "a removed job was called again";
  EXPECT_EQ(slow.calls.load(), slowCalls) << "a removed job was called again";
  worker.StopThread();
}

// A job whose decoding runs out of memory.
class ThrowingJob final : public DecodeJob {
 public:
  bool Fill() override {
    calls.fetch_add(1);
    throw std::bad_alloc();
  }
  std::atomic<int> calls{0};
};

// An exception from a fill must not end the worker thread (that would end the host's process):
// it is counted, and the other jobs and later passes go on.
TEST(DecodeWorker, AFillThatThrowsIsCountedAndTheWorkerGoesOn) {
  DecodeWorker worker;
  worker.StartThread();
  ThrowingJob failing;
  CountingJob quick;
  worker.Add(&failing);
  worker.Add(&quick);
  WithinDeadline("passes after a fill threw", 30s, [&] {
    for (int round = 1; round <= 5; ++round) {
      worker.Wake();
      while (quick.calls.load() < round || failing.calls.load() < round)
        std::this_thread::sleep_for(1ms);
    }
  });
  worker.Remove(&failing);  // waits for a fill of it in progress, so the counts are final
  worker.Remove(&quick);
  EXPECT_GE(worker.FailedFills(), 5u);
  EXPECT_EQ(worker.FailedFills(), static_cast<uint64_t>(failing.calls.load()));
  worker.StopThread();
}

// The reported lock-up: a 1 ms segment while the device plays, then new players.
TEST(DecodeWorker, AOneMillisecondSegmentKeepsTheLibraryResponsive) {
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  OpusPlayer* p = OpusPlayer_Create();
  const std::u16string path = FixturePath(fixtures::kLongTone);
  ASSERT_EQ(OpusPlayer_LoadFile(p, path.c_str()), 1) << Opus_GetLastError();
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  ASSERT_EQ(OpusPlayer_SeekMs(p, 5000), 1);
  ASSERT_EQ(OpusPlayer_SetRepeatSegment(p, 5000, 5001), 1) << Opus_GetLastError();
  WithinDeadline("players created beside a 1 ms segment", 60s, [&] {
    for (int i = 0; i < 20; ++i) {
      OpusPlayer* other = OpusPlayer_Create();
      ASSERT_NE(other, nullptr) << Opus_GetLastError();
      ASSERT_EQ(OpusPlayer_LoadFile(other, path.c_str()), 1) << Opus_GetLastError();
      EXPECT_LE(OpusPlayer_GetPositionMs(p), 5001);
      OpusPlayer_Destroy(other);
    }
    ASSERT_EQ(OpusPlayer_ClearRepeatSegment(p), 1);
    // Cleared, playback goes on past the segment (the audio decides when: wait for it).
    while (OpusPlayer_GetPositionMs(p) <= 5100)
      std::this_thread::sleep_for(5ms);
  });
  OpusPlayer_Destroy(p);
  Opus_FinalizeAll();
}

// Waits (with a deadline, on the device's clock) until the mixer has rendered `periods` more
// periods of 10 ms.
void WaitForPeriods(int periods) {
  Mixer& mixer = LibraryContext::Current()->mixer();
  const uint64_t until =
      mixer.RenderedFrames() + static_cast<uint64_t>(periods) * LibraryContext::kPeriodFrames;
  WithinDeadline("periods rendered by the dummy device", 60s, [&] {
    while (mixer.RenderedFrames() < until)
      std::this_thread::sleep_for(2ms);
  });
}

// The worker runs only for work: paused or fully buffered players cost it (almost) nothing,
// while a playing one is refilled in blocks, without underruns.
TEST(DecodeWorker, WakesOnlyForWork) {
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();  // the dummy driver: real-time paced
  LibraryContext& context = *LibraryContext::Current();
  const std::u16string path = FixturePath(fixtures::kLongTone);
  OpusPlayer* paused = OpusPlayer_Create();
  OpusPlayer* buffered = OpusPlayer_Create();
  ASSERT_EQ(OpusPlayer_LoadFile(paused, path.c_str()), 1) << Opus_GetLastError();
  ASSERT_EQ(OpusPlayer_LoadFile(buffered, path.c_str()), 1) << Opus_GetLastError();  // never started
  OpusPlayer_Play(paused);
  WaitForPeriods(20);
  OpusPlayer_Pause(paused, 1);
  WaitForPeriods(10);  // ramped out, the ring topped up
  const uint64_t idleFrom = context.decoder().Wakeups();
  WaitForPeriods(200);
  EXPECT_LE(context.decoder().Wakeups() - idleFrom, 3u) << "woke without work";

  OpusPlayer_Pause(paused, 0);
  const uint64_t underrunsFrom = context.Underruns();
  const int32_t from = OpusPlayer_GetPositionMs(paused);
  const uint64_t playFrom = context.decoder().Wakeups();
  WaitForPeriods(200);
  const uint64_t playing = context.decoder().Wakeups() - playFrom;
  // Refills that come late run the player dry once a block (about 20 times here); so would a
  // worker woken only by a ring already empty. A machine busy with other work (sanitizer builds
  // of every test at once) can keep the worker off the CPU for longer than the 75 ms the refill
  // mark leaves, once in a while.
  EXPECT_LE(context.Underruns() - underrunsFrom, 2u) << "a playing player ran dry";
  EXPECT_GE(OpusPlayer_GetPositionMs(paused) - from, 1900) << "did not play on";
  // 2 s of audio in refills of 96 ms: about 21 wake-ups, and at least a few.
  EXPECT_GE(playing, 5u);
  EXPECT_LE(playing, 60u);
  Opus_FinalizeAll();
}

class ShortLoops : public OfflineLibrary {};

// Loops shorter than a chunk, time-stretched: they play (sound, not silence), stay inside their
// region, and cost bounded work (the test would time out otherwise).
TEST_F(ShortLoops, PlayWhenTimeStretched) {
  struct Case {
    const char* name;
    const char* file;
    int segStartMs, segEndMs;  // < 0: the whole file loops
  };
  const Case cases[] = {{"5 ms segment", fixtures::kStereoTone, 2000, 2005},
                        {"1 ms segment", fixtures::kStereoTone, 2000, 2001},
                        {"20 ms file looping", fixtures::kVeryShort, -1, -1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpusPlayer* p = Load(c.file);
    if (c.segStartMs >= 0) {
      OpusPlayer_SeekMs(p, c.segStartMs);
      ASSERT_EQ(OpusPlayer_SetRepeatSegment(p, c.segStartMs, c.segEndMs), 1) << Opus_GetLastError();
    } else {
      OpusPlayer_SetLoop(p, 1);
    }
    ASSERT_EQ(OpusPlayer_SetPlaybackRateHQ(p, 2.0f, 1), 1);
    OpusPlayer_Play(p);
    Stereo out = Render(fixtures::kRate);  // a second
    EXPECT_GT(Rms(out, 0, fixtures::kRate / 2, fixtures::kRate), 0.01) << "silent";
    EXPECT_LE(Peak(out, 0, fixtures::kRate), 1.0f);
    const int32_t pos = OpusPlayer_GetPositionMs(p);
    if (c.segStartMs >= 0) {
      EXPECT_GE(pos, c.segStartMs);
      EXPECT_LE(pos, c.segEndMs);
    } else {
      EXPECT_LE(pos, OpusPlayer_GetTotalMs(p));
    }
    OpusPlayer_Destroy(p);
  }
}

}  // namespace
}  // namespace tavrine::testing
