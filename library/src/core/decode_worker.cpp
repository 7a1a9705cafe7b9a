#include "core/decode_worker.h"

#include <algorithm>
#include <string>

#ifdef __linux__
#include <sched.h>
#endif

namespace tavrine {

int DecodeWorker::DefaultThreadCount() noexcept {
  int cores = static_cast<int>(std::thread::hardware_concurrency());
#ifdef __linux__
  // The cores this process may run on (taskset, a container's cpuset), not all the machine has.
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) cores = CPU_COUNT(&set);
#endif
  return std::clamp(cores - 1, 1, kMaxThreads);
}

void DecodeWorker::StartThread(int count) {
  if (!threads_.empty()) return;
  if (count <= 0) count = DefaultThreadCount();
  count = std::clamp(count, 1, kMaxThreads);
  stopRequested_.store(false);
  for (int i = 0; i < count; ++i)
    threads_.emplace_back([this, i] { ThreadMain(i); });
}

void DecodeWorker::StopThread() {
  if (threads_.empty()) return;
  stopRequested_.store(true);
  {
    std::lock_guard<std::mutex> lock(mutex_);  // a thread about to sleep sees the flag first
    helpers_.notify_all();
  }
  wake_.Post();
  for (std::thread& t : threads_)
    t.join();
  threads_.clear();
}

void DecodeWorker::Add(DecodeJob* job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(Slot{job});
  }
  Wake();
}

DecodeWorker::Slot* DecodeWorker::Find(DecodeJob* job) {
  for (Slot& s : jobs_)
    if (s.job == job) return &s;
  return nullptr;
}

void DecodeWorker::Remove(DecodeJob* job) {
  std::unique_lock<std::mutex> lock(mutex_);
  Slot* slot = Find(job);
  if (!slot) return;
  slot->removing = true;  // no thread picks it from now on
  jobDone_.wait(lock, [&] { return !Find(job)->running; });
  jobs_.erase(jobs_.begin() + (Find(job) - jobs_.data()));
}

bool DecodeWorker::RunFill(DecodeJob* job) {
  try {
    return job->Fill();
  } catch (...) {
    // Out of memory while decoding (a stretcher, a loop cache): the job stays short of data
    // and underruns until its next refill request, and the host's process goes on.
    failedFills_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
}

void DecodeWorker::Finished(DecodeJob* job, bool hasMore) {
  Slot* slot = Find(job);  // still there: Remove waits for this
  slot->running = false;
  if (!hasMore) slot->doneInRound = slot->pickedInRound;
  jobDone_.notify_all();
}

// The job whose buffer runs dry first; among equals the one picked longest ago. A scan of every
// job's Urgency (a few atomic loads each), so the order follows the rings as they drain.
DecodeWorker::Slot* DecodeWorker::Pick(bool* more) {
  const uint64_t posts = wake_.Posts();
  if (posts != seenPosts_) {  // posted while busy: a buffer asks now, not after this round
    seenPosts_ = posts;
    ++round_;
  }
  Slot* best = nullptr;
  uint32_t bestUrgency = DecodeJob::kNoWork;
  int shortOnes = 0;  // jobs below the help mark, the one picked among them
  for (Slot& s : jobs_) {
    if (s.running || s.removing || s.doneInRound == round_) continue;
    const uint32_t urgency = s.job->Urgency();
    if (urgency == DecodeJob::kNoWork) continue;
    if (urgency < helpBelow_) ++shortOnes;
    if (!best || urgency < bestUrgency || (urgency == bestUrgency && s.lastPick < best->lastPick)) {
      best = &s;
      bestUrgency = urgency;
    }
  }
  // The best is the most urgent: it is short whenever any other is, so two short ones mean
  // another job runs short while this thread decodes.
  *more = shortOnes > 1;
  if (best) {
    best->running = true;
    best->lastPick = ++picks_;
    best->pickedInRound = round_;
  }
  return best;
}

void DecodeWorker::ThreadMain(int index) {
  // "tavrine-decode1" ...: 15 bytes, all of which Linux shows.
  const std::string name = "tavrine-decode" + std::to_string(index + 1);
  NameThisThread(name.c_str());
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopRequested_.load()) return;
    bool more = false;
    Slot* slot = Pick(&more);
    if (!slot) {
      // Nothing to do: sleep until a buffer runs low or a request comes (a post made while every
      // thread was busy is taken at once), or until another thread has more than it takes.
      if (!listening_) {
        listening_ = true;
        lock.unlock();
        wake_.Wait();
        lock.lock();
        listening_ = false;
        ++round_;
      } else {
        ++helpersAsleep_;
        helpers_.wait(lock);
        --helpersAsleep_;
        helperWakeups_.fetch_add(1, std::memory_order_relaxed);
      }
      continue;
    }
    // Another job runs short while this one decodes: one more thread. A post made meanwhile
    // is seen by the next Pick here (and by the listener, if one sleeps on wake_).
    if (more && helpersAsleep_ > 0) helpers_.notify_one();
    DecodeJob* job = slot->job;
    lock.unlock();
    const bool hasMore = RunFill(job);
    lock.lock();
    Finished(job, hasMore);
  }
}

bool DecodeWorker::RunOnePass() {
  std::lock_guard<std::mutex> pass(passMutex_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pass_.clear();  // reuses pass_'s capacity
    for (const Slot& s : jobs_)
      pass_.push_back(s.job);
  }
  bool more = false;
  for (DecodeJob* job : pass_) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Slot* slot = Find(job);
      if (!slot || slot->removing || slot->running) continue;  // removed meanwhile
      slot->running = true;
    }
    const bool jobHasMore = RunFill(job);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      Find(job)->running = false;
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

}  // namespace tavrine
