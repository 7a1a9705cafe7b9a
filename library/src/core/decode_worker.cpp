#include "core/decode_worker.h"

#include <algorithm>

namespace tavrine {

void DecodeWorker::StartThread() {
  stopRequested_.store(false);
  thread_ = std::thread([this] { ThreadMain(); });
}

void DecodeWorker::StopThread() {
  if (!thread_.joinable()) return;
  stopRequested_.store(true);
  wake_.Post();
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
    bool jobHasMore = false;
    try {
      jobHasMore = job->Fill();
    } catch (...) {
      // Out of memory while decoding (a stretcher, a loop cache): the job stays short of data
      // and underruns until its next refill request, and the host's process goes on.
      failedFills_.fetch_add(1, std::memory_order_relaxed);
    }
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
  NameThisThread("tavrine-decode");
  for (;;) {
    wake_.Wait();
    if (stopRequested_.load()) return;
    // Every job gets its turn until none has more to do; the wake-ups posted meanwhile are
    // folded into one, which runs the passes again.
    while (RunOnePass()) {
      if (stopRequested_.load()) return;
    }
  }
}

}  // namespace tavrine
