// The library's decode thread: keeps every job's buffer filled ahead of the audio thread.
//
// Work is handed out in blocks: a pass gives every job one call of Fill, which decodes at most
// one block (about 85 ms of audio) and says whether it has more to do; passes repeat until no
// job has. So a job whose decoding cannot keep up (a slow machine, a costly stretch) takes its
// turn like the others and underruns alone, and Add and Remove wait for one block at most.
//
// Threads: Add/Remove/Wake from any thread except the audio thread and the worker. Fill runs on
// the worker thread, or on the caller of RunPass in offline mode. Never call Add, Remove or
// RunPass while holding the mixer's publish lock (Fill takes that lock briefly).
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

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
  // Starts the thread; it runs passes when woken and at least every few milliseconds.
  void StartThread();
  void StopThread();

  void Add(DecodeJob* job);
  // When it returns, the job's Fill is neither running nor called again.
  void Remove(DecodeJob* job);
  // Asks for a pass soon (after a seek, a load, a rate change).
  void Wake();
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

  std::mutex wakeMutex_;
  std::condition_variable wakeCv_;
  bool wakeRequested_ = false;
  bool stopRequested_ = false;
  std::thread thread_;
};

}  // namespace tavrine
