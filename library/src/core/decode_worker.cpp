#include "core/decode_worker.h"

#include <algorithm>
#include <chrono>

namespace tavrine {

void DecodeWorker::StartThread() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stopRequested_ = false;
  }
  thread_ = std::thread([this] { ThreadMain(); });
}

void DecodeWorker::StopThread() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stopRequested_ = true;
  }
  wakeCv_.notify_all();
  thread_.join();
}

void DecodeWorker::Add(DecodeJob* job) {
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    jobs_.push_back(job);
  }
  Wake();
}

void DecodeWorker::Remove(DecodeJob* job) {
  std::unique_lock<std::mutex> lock(jobsMutex_);
  jobs_.erase(std::remove(jobs_.begin(), jobs_.end(), job), jobs_.end());
  jobDone_.wait(lock, [&] { return running_ != job; });
}

void DecodeWorker::Wake() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    wakeRequested_ = true;
  }
  wakeCv_.notify_one();
}

bool DecodeWorker::RunOnePass() {
  std::lock_guard<std::mutex> pass(passMutex_);
  {
    std::lock_guard<std::mutex> lock(jobsMutex_);
    pass_ = jobs_;  // reuses pass_'s capacity
  }
  bool more = false;
  for (DecodeJob* job : pass_) {
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      if (std::find(jobs_.begin(), jobs_.end(), job) == jobs_.end()) continue;  // removed meanwhile
      running_ = job;
    }
    const bool jobHasMore = job->Fill();
    {
      std::lock_guard<std::mutex> lock(jobsMutex_);
      running_ = nullptr;
    }
    jobDone_.notify_all();
    more = more || jobHasMore;
  }
  return more;
}

void DecodeWorker::RunPass() {
  while (RunOnePass()) {
  }
}

void DecodeWorker::ThreadMain() {
  // The audio thread never signals (that could block it); the worker polls often enough to
  // keep the 170 ms rings full and runs at once when an API call wakes it.
  constexpr auto kPoll = std::chrono::milliseconds(4);
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(wakeMutex_);
      wakeCv_.wait_for(lock, kPoll, [this] { return wakeRequested_ || stopRequested_; });
      if (stopRequested_) return;
      wakeRequested_ = false;
    }
    while (RunOnePass()) {
      std::lock_guard<std::mutex> lock(wakeMutex_);
      if (stopRequested_) return;
    }
  }
}

}  // namespace tavrine
