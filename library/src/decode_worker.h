// The library's decode thread: keeps every job's buffer filled ahead of the audio thread.
//
// Threads: Add/Remove/Wake from any thread except the audio thread. Fill runs on the worker
// thread, or on the caller of RunPass in offline mode. Never call Add, Remove or RunPass while
// holding the mixer's publish lock (a pass takes that lock briefly).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrine {

class DecodeJob {
 public:
  virtual ~DecodeJob() = default;
  // Decodes as much as fits into the job's buffer. May allocate and take locks; never blocks
  // for long. Called by one thread at a time.
  virtual void Fill() = 0;
};

class DecodeWorker {
 public:
  ~DecodeWorker() { StopThread(); }
  // Starts the thread; it runs a pass when woken and at least every few milliseconds.
  void StartThread();
  void StopThread();

  void Add(DecodeJob* job);
  // When it returns, the job's Fill is neither running nor called again.
  void Remove(DecodeJob* job);
  // Asks for a pass soon (after a seek, a load, a rate change).
  void Wake();
  // Runs one pass over every job on the calling thread.
  void RunPass();

 private:
  void ThreadMain();

  std::mutex passMutex_;  // held for a whole pass; guards jobs_
  std::vector<DecodeJob*> jobs_;
  std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  bool wakeRequested_ = false;
  bool stopRequested_ = false;
  std::thread thread_;
};

}  // namespace tavrine
