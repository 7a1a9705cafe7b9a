// A wake-up for a thread that sleeps until it has work: Post from any thread, the audio thread
// included (lock-free, no allocation, no system call when a wake-up is pending already), Wait on
// the threads that own it (a post wakes one of them). Posts made while the owners are busy fold
// into one wake-up, so an owner must look for all of the work after each wake-up; what was
// written before a post is seen by the owner that wakes for it or for a post folded into it.
//
// A counting semaphore of the system underneath (POSIX sem_t, a Windows semaphore): posting
// one is safe where a mutex is not, and it never loses a post made before the Wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace tavrine {

class WakeSignal {
 public:
  WakeSignal();
  ~WakeSignal();
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void Post() noexcept;
  // Sleeps until posted (returns at once when a post is pending), then clears the pending post.
  void Wait() noexcept;
  // As Wait, but gives up after `timeout`; true when it was posted.
  bool WaitFor(std::chrono::milliseconds timeout) noexcept;
  // Wake-ups taken by Wait and WaitFor so far, timeouts included (debug texts, benchmarks).
  uint64_t Wakeups() const noexcept { return wakeups_.load(std::memory_order_relaxed); }
  // Posts that were not folded into a pending one so far: a change tells an owner busy with
  // other work that a wake-up is waiting.
  uint64_t Posts() const noexcept { return posts_.load(std::memory_order_acquire); }

 private:
  bool WaitSystem(int64_t timeoutMs) noexcept;  // < 0: forever

  std::atomic<bool> pending_{false};
  std::atomic<uint64_t> wakeups_{0};
  std::atomic<uint64_t> posts_{0};
  alignas(16) unsigned char storage_[64];  // the system semaphore, built in place
};

// A counting semaphore of the system, for any number of waiters: Post from any thread, the audio
// thread included (one system call, no lock of ours), WaitFor on any thread. The mixer wakes the
// callers waiting for their changes to be taken with it.
class CountingSemaphore {
 public:
  CountingSemaphore();
  ~CountingSemaphore();
  CountingSemaphore(const CountingSemaphore&) = delete;
  CountingSemaphore& operator=(const CountingSemaphore&) = delete;

  void Post() noexcept;
  // Sleeps until a post is there to take, at most `timeoutMs` (< 0: forever); true when it took one.
  bool WaitFor(int64_t timeoutMs) noexcept;

 private:
  alignas(16) unsigned char storage_[64];
};

// Names the calling thread for debuggers and profilers ("tavrine-events"); at most 15 bytes
// show on Linux. Does nothing where the system cannot.
void NameThisThread(const char* name) noexcept;

}  // namespace tavrine
