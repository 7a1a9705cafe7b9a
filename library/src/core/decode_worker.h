// The library's decode thread: keeps every job's buffer filled ahead of the audio thread.
//
// Work is handed out in blocks: a pass gives every job one call of Fill, which decodes at most
// one block (about 100 ms of audio) and says whether it has more to do; passes repeat until no
// job has. So a job whose decoding cannot keep up (a slow machine, a costly stretch) takes its
// turn like the others and underruns alone, and Add and Remove wait for one block at most.
//
// The thread ("tavrine-decode") sleeps until woken: by Wake after a load, seek or rate change,
// and by the audio thread when a buffer falls below its refill mark. With every buffer full, or
// every player paused, it does not run at all.
//
// Threads: Add/Remove from any thread except the audio thread and the worker; Wake from any
// thread, the audio thread included (lock-free). Fill runs on the worker thread, or on the
// caller of RunPass in offline mode. Fill takes no lock the audio thread or a posting caller
// holds: it reads the controls the audio thread publishes.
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
  virtual ~DecodeJob() = default;
  // Decodes at most one block into the job's buffer; true when it stopped with more to do now.
  // May allocate and take locks; never blocks for long. Called by one thread at a time.
  virtual bool Fill() = 0;
};

class DecodeWorker {
 public:
  ~DecodeWorker() { StopThread(); }
  // Starts the thread; it runs passes when woken, until no job has more to do.
  void StartThread();
  void StopThread();

  void Add(DecodeJob* job);
  // When it returns, the job's Fill is neither running nor called again.
  void Remove(DecodeJob* job);
  // Asks for passes soon (after a seek, a load, a rate change, a buffer running low). Lock-free;
  // wakes made while the worker is busy fold into one more round of passes.
  void Wake() noexcept { wake_.Post(); }
  // Times the thread woke up so far (debug texts, benchmarks).
  uint64_t Wakeups() const noexcept { return wake_.Wakeups(); }
  // Calls of Fill that threw (out of memory), caught here so that no exception ends the thread.
  uint64_t FailedFills() const noexcept { return failedFills_.load(std::memory_order_relaxed); }
  // Runs passes on the calling thread until no job has more to decode (offline rendering).
  void RunPass();

 private:
  // One call of Fill for every job; true when some job has more to do.
  bool RunOnePass();
  void ThreadMain();

  std::mutex passMutex_;             // one pass at a time; guards pass_
  std::vector<DecodeJob*> pass_;     // the jobs of the running pass
  std::mutex jobsMutex_;             // guards jobs_ and running_, held only to read or change them
  std::condition_variable jobDone_;  // running_ went back to null
  std::vector<DecodeJob*> jobs_;
  DecodeJob* running_ = nullptr;

  WakeSignal wake_;
  std::atomic<uint64_t> failedFills_{0};
  std::atomic<bool> stopRequested_{false};
  std::thread thread_;
};

}  // namespace tavrine
