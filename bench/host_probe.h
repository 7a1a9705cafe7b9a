// What the host probes (rest_probe, start_latency_probe) share: the threads of this process and
// their voluntary context switches, a host's audio thread calling Opus_Render on a clock of its
// own, and texts for the C API. Linux only (/proc/self/task, gettid).
#pragma once

#include <dirent.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tavrine.h"

namespace probe {

inline int Tid() {
  return static_cast<int>(syscall(SYS_gettid));
}

inline double Now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

inline void SleepSeconds(double seconds) {
  if (seconds <= 0) return;
  timespec left{static_cast<time_t>(seconds),
                static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  while (nanosleep(&left, &left) != 0) {
  }
}

// UTF-8 to the API's UTF-16.
inline std::u16string Utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    uint32_t cp = n == 1 ? c : n == 2 ? c & 0x1F : n == 3 ? c & 0x0F : c & 0x07;
    for (int k = 1; k < n && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += n;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

struct ThreadState {
  std::string name;
  long voluntary = 0;  // times the thread went to sleep and was woken
};

// Every thread of this process now, by tid.
inline std::map<int, ThreadState> ReadThreads() {
  std::map<int, ThreadState> threads;
  const std::string base = "/proc/" + std::to_string(getpid()) + "/task/";
  std::vector<int> tids;
  if (DIR* d = opendir(base.c_str())) {
    while (dirent* e = readdir(d))
      if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(std::atoi(e->d_name));
    closedir(d);
  }
  for (int tid : tids) {
    ThreadState state;
    std::ifstream comm(base + std::to_string(tid) + "/comm");
    std::getline(comm, state.name);
    std::ifstream status(base + std::to_string(tid) + "/status");
    bool read = false;
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        state.voluntary = std::atol(line.c_str() + line.find(':') + 1);
        read = true;
      }
    }
    if (read) threads[tid] = state;  // else the thread ended while being read
  }
  return threads;
}

// Wake-ups of each thread between two snapshots; a thread born in between counts all of its own.
// Threads in `skip` (the probe's own) are left out.
struct ThreadWakeups {
  int tid;
  std::string name;
  long wakeups;
};
inline std::vector<ThreadWakeups> Between(const std::map<int, ThreadState>& first,
                                          const std::map<int, ThreadState>& last,
                                          const std::vector<int>& skip) {
  std::vector<ThreadWakeups> out;
  for (const auto& [tid, state] : last) {
    bool skipped = false;
    for (int s : skip)
      skipped = skipped || s == tid;
    if (skipped) continue;
    const auto before = first.find(tid);
    out.push_back(
        {tid, state.name, state.voluntary - (before == first.end() ? 0 : before->second.voluntary)});
  }
  return out;
}

// The host's audio thread: Opus_Render of `period` frames on a clock of its own (one period of
// 48 kHz frames after the last deadline, slept to with an absolute deadline, so lateness does
// not accumulate), then `onRendered` with the buffer, the output frame it started on and the
// time the call ended. The buffer and everything else are made before the thread starts.
class HostRenderThread {
 public:
  using OnRendered = void (*)(const float* stereo, int frames, int64_t firstFrame, double endedAt,
                              void* user);

  HostRenderThread(int period, OnRendered onRendered, void* user)
      : period_(period), onRendered_(onRendered), user_(user), buffer_(2 * static_cast<size_t>(period)) {
    thread_ = std::thread([this] { Run(); });
    while (tid_.load() == 0)
      SleepSeconds(0.001);
  }
  ~HostRenderThread() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  int tid() const { return tid_.load(); }
  bool failed() const { return failed_.load(); }

 private:
  void Run() {
    tid_.store(Tid());
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const long step = static_cast<long>(1e9 * period_ / 48000.0);
    while (!stop_.load()) {
      next.tv_nsec += step;
      while (next.tv_nsec >= 1000000000L) {
        next.tv_nsec -= 1000000000L;
        ++next.tv_sec;
      }
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr) != 0) {
      }
      const int64_t first = Opus_GetOutputFrame();
      if (Opus_Render(buffer_.data(), period_) != 1) failed_.store(true);
      if (onRendered_) onRendered_(buffer_.data(), period_, first, Now(), user_);
    }
  }

  const int period_;
  const OnRendered onRendered_;
  void* const user_;
  std::vector<float> buffer_;
  std::atomic<bool> stop_{false}, failed_{false};
  std::atomic<int> tid_{0};
  std::thread thread_;
};

}  // namespace probe
