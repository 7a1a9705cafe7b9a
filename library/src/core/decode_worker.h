// The library's decode threads: keep every job's buffer filled ahead of the audio thread.
//
// Work is handed out in blocks: a pick gives one job one call of Fill, which decodes at most one
// block (about 100 ms of audio) and says whether it has more to do. The job picked is the one
// whose buffer runs dry first (DecodeJob::Urgency); among equally urgent ones, the one that
// waited longest. Work comes in rounds: each wake-up begins one, in which every job with work
// is filled until it says it is done, so that one request tops up every buffer (in whole
// calls, not a chunk at a time as the buffers drain). So a job whose decoding cannot keep up
// does not hold up the others for more than a block at a time, and Add and Remove wait for one
// block at most.
//
// A small pool of threads ("tavrine-decode1" ...) shares the work; a job is filled by one thread
// at a time. Idle threads sleep until woken: one on the worker's WakeSignal (posted by Wake after
// a load, seek or rate change, and by the audio thread when a buffer falls below its refill
// mark), the others until a busy thread sees another job running short (below the help mark)
// and wakes one more. Topping up buffers that are not short stays with the one thread, so a few
// players wake one thread a refill, not the pool. With every buffer full, or every player
// paused, no thread runs at all.
//
// Threads: Add/Remove from any thread except the audio thread and the worker's; Wake from any
// thread, the audio thread included (lock-free). Fill runs on a worker thread, or on the caller
// of RunPass in offline mode. Fill takes no lock the audio thread or a posting caller holds: it
// reads the controls the audio thread publishes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wake_signal.h"

namespace tavrine {

class DecodeJob {
 public:
  // Urgency() of a job with nothing to decode now.
  static constexpr uint32_t kNoWork = ~uint32_t{0};

  virtual ~DecodeJob() = default;
  // Decodes at most one block into the job's buffer; true when it stopped with more to do now.
  // May allocate and take locks; never blocks for long. Called by one thread at a time.
  virtual bool Fill() = 0;
  // How soon the job's buffer runs dry, in chunks of audio queued ahead of its reader (0: it is
  // starving), or kNoWork when Fill has nothing to do. Called often, from the worker's threads
  // under the worker's lock, also while another thread runs Fill of another job: lock-free and
  // cheap. A job that cannot tell reports 0 (the default): it is filled once a wake-up.
  virtual uint32_t Urgency() const noexcept { return 0; }
};

class DecodeWorker {
 public:
  static constexpr int kMaxThreads = 4;
  // The threads StartThreads starts when not told: the cores this process may run on, less one
  // for the audio thread, within [1, kMaxThreads].
  static int DefaultThreadCount() noexcept;

  ~DecodeWorker() { StopThread(); }
  // Starts `count` threads (clamped to [1, kMaxThreads]; 0: DefaultThreadCount()); they fill
  // jobs when woken, until none has more to do.
  void StartThread(int count = 0);
  // Another thread is woken when a job other than the one taken has fewer than `chunks` queued
  // (its buffer's refill mark). Before any call: every other job with work wakes one.
  void SetHelpMark(uint32_t chunks) noexcept { helpBelow_ = chunks; }
  void StopThread();
  int ThreadCount() const noexcept { return static_cast<int>(threads_.size()); }

  void Add(DecodeJob* job);
  // When it returns, the job's Fill is neither running (on any thread) nor called again.
  void Remove(DecodeJob* job);
  // Asks for decoding soon (after a seek, a load, a rate change, a buffer running low).
  // Lock-free; wakes made while the threads are busy fold into one more look for work.
  void Wake() noexcept { wake_.Post(); }
  // Times the threads woke up so far, all of them together (debug texts, benchmarks).
  uint64_t Wakeups() const noexcept {
    return wake_.Wakeups() + helperWakeups_.load(std::memory_order_relaxed);
  }
  // Threads asleep now, waiting for work (tests, debug texts).
  int SleepingThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    return helpersAsleep_ + (listening_ ? 1 : 0);
  }
  // Calls of Fill that threw (out of memory), caught here so that no exception ends a thread.
  uint64_t FailedFills() const noexcept { return failedFills_.load(std::memory_order_relaxed); }
  // Runs passes on the calling thread until no job has more to decode (offline rendering): every
  // job in the order added, one Fill each a pass, so the same calls every time.
  void RunPass();

 private:
  struct Slot {
    DecodeJob* job;
    bool running = false;   // its Fill runs now (one thread at a time)
    bool removing = false;  // Remove waits for its Fill: not picked again
    // The round in which its Fill last said it had nothing more to do: not picked again in it.
    uint64_t doneInRound = ~uint64_t{0};
    uint64_t pickedInRound = 0;  // a round begun during its Fill fills it again
    uint64_t lastPick = 0;       // when it was last picked (pick count): the longest waiting first
  };

  // One call of Fill for every job; true when some job has more to do.
  bool RunOnePass();
  void ThreadMain(int index);
  // The job to fill next, marked running, or null. mutex_ held. *more: another job runs short.
  Slot* Pick(bool* more);
  // Runs the job's Fill; true when it has more to do. No lock held.
  bool RunFill(DecodeJob* job);
  // Marks the job no longer running after its Fill. mutex_ held.
  void Finished(DecodeJob* job, bool hasMore);
  Slot* Find(DecodeJob* job);

  std::mutex passMutex_;             // one offline pass at a time; guards pass_
  std::vector<DecodeJob*> pass_;     // the jobs of the running pass
  std::mutex mutex_;                 // guards the fields below it but the atomics; held only briefly
  std::condition_variable jobDone_;  // a job stopped running
  std::vector<Slot> jobs_;
  uint64_t picks_ = 0;
  // A round begins with each wake-up (and with a post seen while busy): every job with work is
  // filled, most urgent first, until its Fill says it is done; then it waits for the next round.
  uint64_t round_ = 0;
  uint64_t seenPosts_ = 0;
  uint32_t helpBelow_ = DecodeJob::kNoWork;
  bool listening_ = false;  // a thread sleeps on wake_ (one at a time: the others on helpers_)
  int helpersAsleep_ = 0;
  std::condition_variable helpers_;  // wakes an idle thread when one finds more work than it takes
  std::atomic<uint64_t> helperWakeups_{0};

  WakeSignal wake_;
  std::atomic<uint64_t> failedFills_{0};
  std::atomic<bool> stopRequested_{false};
  std::vector<std::thread> threads_;
};

}  // namespace tavrine
