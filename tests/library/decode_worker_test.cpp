// Decoding that cannot keep up stays the business of the player that causes it: the worker hands
// out work in blocks, so the API never waits behind a fill, and a loop of a few samples plays
// from memory instead of seeking on every pass.
#include "core/decode_worker.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <new>
#include <thread>

#include "core/handles.h"
#include "core/player.h"
#include "core/sample_ring.h"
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
  // The dummy driver, real-time paced; it never rests, so the idle stretch has periods to count.
  std::string cause;
  ASSERT_TRUE(InitDeviceAwake(&cause)) << cause;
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
  // of every test at once) can keep the worker off the CPU for longer than the 117 ms the refill
  // mark leaves, once in a while.
  EXPECT_LE(context.Underruns() - underrunsFrom, 2u) << "a playing player ran dry";
  EXPECT_GE(OpusPlayer_GetPositionMs(paused) - from, 1900) << "did not play on";
  // 2 s of audio in refills of 96 ms: about 21 wake-ups, and at least a few.
  EXPECT_GE(playing, 5u);
  EXPECT_LE(playing, 60u);
  Opus_FinalizeAll();
}

// ---- The pool: which job is filled, by which thread, and when the threads sleep ------------

// A job with a given urgency and `blocks` blocks to decode; each Fill records when (in the order
// of all fills of the test) and on how many threads at once it ran.
class FakeJob final : public DecodeJob {
 public:
  FakeJob(uint32_t urgency, int blocks, std::atomic<int>* sequence, std::chrono::microseconds work = {})
      : urgency_(urgency), left_(blocks), sequence_(sequence), work_(work) {}
  bool Fill() override {
    if (inside_.fetch_add(1) != 0) overlapped.store(true);
    if (removed.load()) calledAfterRemove.store(true);
    order.store(sequence_->fetch_add(1));
    fills.fetch_add(1);
    threads.fetch_add(1);
    const int inFlight = threads.load();
    int seen = maxThreads.load();
    while (inFlight > seen && !maxThreads.compare_exchange_weak(seen, inFlight)) {
    }
    if (gate) gate->wait();
    if (work_.count() > 0) std::this_thread::sleep_for(work_);
    const bool more = left_.fetch_sub(1) > 1;
    threads.fetch_sub(1);
    inside_.fetch_sub(1);
    return more;
  }
  uint32_t Urgency() const noexcept override { return left_.load() > 0 ? urgency_ : kNoWork; }

  std::atomic<int> order{-1}, fills{0};
  std::atomic<bool> overlapped{false}, removed{false}, calledAfterRemove{false};
  std::shared_future<void>* gate = nullptr;  // set: Fill waits for it
  // Fills in progress across every FakeJob of the test, and the most seen at once.
  static inline std::atomic<int> threads{0}, maxThreads{0};

 private:
  const uint32_t urgency_;
  std::atomic<int> left_;
  std::atomic<int>* sequence_;
  const std::chrono::microseconds work_;
  std::atomic<int> inside_{0};
};

void WaitUntil(const char* what, const std::function<bool()>& done) {
  WithinDeadline(what, 30s, [&] {
    while (!done())
      std::this_thread::sleep_for(1ms);
  });
}

// The stream that runs dry first is decoded first, whatever the order the jobs came in.
TEST(DecodeWorker, FillsTheMostUrgentJobFirst) {
  struct Case {
    const char* name;
    std::vector<uint32_t> urgencies;  // in the order added
  };
  const Case cases[] = {{"a full ring, then a nearly dry one", {30, 1}},
                        {"a starving one behind two others", {20, 10, 0}},
                        {"a mix of five", {13, 31, 2, 25, 7}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> sequence{0};
    std::vector<std::unique_ptr<FakeJob>> jobs;
    DecodeWorker worker;
    for (uint32_t u : c.urgencies) {
      jobs.push_back(std::make_unique<FakeJob>(u, 1, &sequence));
      worker.Add(jobs.back().get());
    }
    worker.StartThread(1);  // one thread: one fill at a time, in the worker's order
    worker.Wake();
    WaitUntil("every job filled", [&] { return sequence.load() == static_cast<int>(jobs.size()); });
    worker.StopThread();
    for (size_t i = 0; i < jobs.size(); ++i) {
      for (size_t k = 0; k < jobs.size(); ++k) {
        if (c.urgencies[i] < c.urgencies[k]) {
          EXPECT_LT(jobs[i]->order.load(), jobs[k]->order.load())
              << "urgency " << c.urgencies[i] << " filled after urgency " << c.urgencies[k];
        }
      }
    }
    for (auto& job : jobs)
      worker.Remove(job.get());
  }
}

// The threads share the work, and no job is filled by two of them at once.
TEST(DecodeWorker, ThreadsShareTheWorkButNeverFillOneJobTogether) {
  FakeJob::threads = 0;
  FakeJob::maxThreads = 0;
  std::atomic<int> sequence{0};
  std::vector<std::unique_ptr<FakeJob>> jobs;
  DecodeWorker worker;
  worker.StartThread(3);
  for (int i = 0; i < 6; ++i) {
    jobs.push_back(std::make_unique<FakeJob>(0, 40, &sequence, 300us));
    worker.Add(jobs.back().get());
  }
  WaitUntil("every job decoded to its end", [&] { return sequence.load() == 6 * 40; });
  for (auto& job : jobs) {
    worker.Remove(job.get());
    EXPECT_FALSE(job->overlapped.load()) << "a job was filled by two threads at once";
    EXPECT_EQ(job->fills.load(), 40);
  }
  EXPECT_GE(FakeJob::maxThreads.load(), 2) << "one thread did all the work";
  EXPECT_LE(FakeJob::maxThreads.load(), 3);
  worker.StopThread();
}

// With a help mark, topping up buffers that are not short stays with one thread (a few players
// wake one thread a refill, not the pool); a second job running short brings in another.
TEST(DecodeWorker, WakesAnotherThreadOnlyForAJobRunningShort) {
  struct Case {
    const char* name;
    std::vector<uint32_t> urgencies;
    bool shared;  // more than one thread filled at once
  };
  const Case cases[] = {{"one short job, five to top up", {2, 30, 30, 30, 30, 30}, false},
                        {"two short jobs", {2, 5, 30}, true},
                        {"six starving jobs", {0, 0, 0, 0, 0, 0}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeJob::threads = 0;
    FakeJob::maxThreads = 0;
    std::atomic<int> sequence{0};
    std::vector<std::unique_ptr<FakeJob>> jobs;
    DecodeWorker worker;
    worker.SetHelpMark(20);
    worker.StartThread(3);
    WaitUntil("the threads asleep", [&] { return worker.SleepingThreads() == 3; });
    for (uint32_t u : c.urgencies)
      jobs.push_back(std::make_unique<FakeJob>(u, 40, &sequence, 300us));
    for (auto& job : jobs)
      worker.Add(job.get());
    const int total = 40 * static_cast<int>(jobs.size());
    WaitUntil("every job decoded to its end", [&] { return sequence.load() == total; });
    for (auto& job : jobs)
      worker.Remove(job.get());
    worker.StopThread();
    if (c.shared)
      EXPECT_GE(FakeJob::maxThreads.load(), 2) << "short jobs waited for one thread";
    else
      EXPECT_EQ(FakeJob::maxThreads.load(), 1) << "a top-up woke another thread";
  }
}

// Remove waits for the job's Fill on whichever thread runs it, and the job is not filled again.
TEST(DecodeWorker, RemoveWaitsForARunningFillOnAnyThread) {
  FakeJob::threads = 0;
  FakeJob::maxThreads = 0;
  std::atomic<int> sequence{0};
  std::promise<void> open;
  std::shared_future<void> gate = open.get_future().share();
  FakeJob a(0, 1000, &sequence), b(0, 1000, &sequence), witness(5, 1000, &sequence);
  a.gate = b.gate = &gate;
  DecodeWorker worker;
  // Both jobs are there before the threads start, so each thread's first look finds the one not
  // taken yet. Added to a running pool, the second could come while the thread that took the
  // first is held in its fill and the others sleep until a thread asks for help: it would then
  // wait for the gate, which only this test holds shut (a real fill ends after one block).
  worker.Add(&a);
  worker.Add(&b);
  worker.StartThread(3);
  WaitUntil("two jobs' fills running at once, on two threads", [] { return FakeJob::threads.load() == 2; });
  auto removeA = std::async(std::launch::async, [&] {
    worker.Remove(&a);
    a.removed = true;
  });
  auto removeB = std::async(std::launch::async, [&] {
    worker.Remove(&b);
    b.removed = true;
  });
  // Neither may return while its fill is held (a short look: a late return cannot fail this).
  EXPECT_EQ(removeA.wait_for(50ms), std::future_status::timeout) << "Remove returned during the fill";
  EXPECT_EQ(removeB.wait_for(0ms), std::future_status::timeout) << "Remove returned during the fill";
  open.set_value();
  WithinDeadline("Remove after the fills", 30s, [&] {
    removeA.get();
    removeB.get();
  });
  // The worker goes on with the others and never comes back to the removed ones.
  worker.Add(&witness);
  WaitUntil("the other job filled after the removals", [&] { return witness.fills.load() >= 50; });
  worker.Remove(&witness);
  EXPECT_FALSE(a.calledAfterRemove.load());
  EXPECT_FALSE(b.calledAfterRemove.load());
  worker.StopThread();
}

// With nothing to decode the threads sleep: a wake-up looks at every job's urgency and fills
// none that reports no work, and no thread wakes without a post.
TEST(DecodeWorker, ThreadsSleepWhenNoJobHasWork) {
  std::atomic<int> sequence{0};
  std::vector<std::unique_ptr<FakeJob>> full;
  DecodeWorker worker;
  worker.StartThread(4);
  for (int i = 0; i < 16; ++i) {
    full.push_back(std::make_unique<FakeJob>(3, 0, &sequence));  // nothing left to decode
    worker.Add(full.back().get());
  }
  FakeJob one(2, 1, &sequence);
  for (int round = 0; round < 10; ++round) {
    const uint64_t before = worker.Wakeups();
    worker.Wake();
    WaitUntil("a thread woken", [&] { return worker.Wakeups() > before; });
  }
  const uint64_t before = worker.Wakeups();
  worker.Add(&one);  // one job with one block: one thread wakes for it
  WaitUntil("the one job filled", [&] { return one.fills.load() == 1; });
  std::this_thread::sleep_for(100ms);  // a window for wake-ups without work (none may come)
  const uint64_t woke = worker.Wakeups() - before;
  EXPECT_GE(woke, 1u);
  EXPECT_LE(woke, 2u) << "threads woke without work";
  for (auto& job : full) {
    EXPECT_EQ(job->fills.load(), 0) << "a job with no work was filled";
    worker.Remove(job.get());
  }
  worker.Remove(&one);
  worker.StopThread();
}

// A player reports its urgency from its ring: the chunks of its current request queued, 0 for
// a request not begun (a seek), no work when decoded ahead or to its end.
class PlayerUrgency : public OfflineLibrary {
 protected:
  static std::shared_ptr<Player> Internal(OpusPlayer* handle) {
    return LibraryContext::Current()->players().Lookup(
        Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(handle))));
  }
};

TEST_F(PlayerUrgency, FollowsTheRingAndTheRequests) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  std::shared_ptr<Player> player = Internal(p);
  ASSERT_NE(player, nullptr);
  LibraryContext& context = *LibraryContext::Current();
  EXPECT_EQ(player->Urgency(), ChunkRing::kRefillChunks) << "loaded: the first block";
  context.decoder().RunPass();
  EXPECT_EQ(player->Urgency(), DecodeJob::kNoWork) << "decoded ahead";
  EXPECT_FALSE(player->Fill()) << "reported no work, yet it had some";
  OpusPlayer_SeekMs(p, 1000);
  EXPECT_EQ(player->Urgency(), 0u) << "a seek not begun";
  EXPECT_TRUE(player->Fill()) << "a block, with more to do";
  EXPECT_EQ(player->Urgency(), ChunkRing::kRefillChunks);
  context.decoder().RunPass();
  OpusPlayer_Play(p);
  // Played without decoding: the chunks left, period by period.
  std::vector<float> period(2 * LibraryContext::kPeriodFrames);
  for (int periods = 1; periods <= 10; ++periods) {
    context.mixer().Render(period.data(), LibraryContext::kPeriodFrames);
    const long played = static_cast<long>(periods) * LibraryContext::kPeriodFrames;
    // A chunk played to its last frame leaves the ring when the next frame is read.
    const auto left = static_cast<uint32_t>(ChunkRing::kAheadChunks - (played - 1) / AudioChunk::kMaxFrames);
    EXPECT_EQ(player->Urgency(), left) << "after " << periods << " periods";
  }
  EXPECT_TRUE(player->Fill() || player->Urgency() == DecodeJob::kNoWork);
  OpusPlayer_SeekMs(p, OpusPlayer_GetTotalMs(p) - 30);  // less than a block before the end
  EXPECT_EQ(player->Urgency(), 0u);
  player->Fill();
  EXPECT_EQ(player->Urgency(), DecodeJob::kNoWork) << "decoded to its end";
  EXPECT_FALSE(player->Fill());
  OpusPlayer_Destroy(p);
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
