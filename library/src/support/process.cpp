/*
 * Reads the process id from the system and counts forks in one atomic counter, which each child
 * inherits and raises by one.
 */
#include "support/process.h"

#ifndef _WIN32
#include <pthread.h>
#include <unistd.h>
#endif

#include <atomic>

namespace tavrine {
namespace {
std::atomic<uint64_t> g_forks{0};
}  // namespace

long CurrentProcessId() noexcept {
#ifdef _WIN32
  return 0;
#else
  return static_cast<long>(getpid());
#endif
}

void WatchForks() noexcept {
#ifndef _WIN32
  // Registered once per process; a second handler would count each fork twice.
  static const bool watching = [] {
    return pthread_atfork(nullptr, nullptr, [] { g_forks.fetch_add(1, std::memory_order_relaxed); }) == 0;
  }();
  (void)watching;
#endif
}

uint64_t ForkCount() noexcept {
  return g_forks.load(std::memory_order_relaxed);
}

}  // namespace tavrine
