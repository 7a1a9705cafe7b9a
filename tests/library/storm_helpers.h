// Helpers of the misuse, thread-storm and soak tests: a watchdog that turns a hang into a failure
// with a name, unusual files (a directory, a FIFO, a character device, a file over the size
// limit), a seeded random source, a start line for threads and the process's resident memory.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "io/opus_source.h"  // kMaxFileBytes

namespace tavrine::testing {

// Aborts the process, naming what hung, when it is not destroyed within `limit`: a call that never
// returns fails its test with a message instead of stalling the whole run.
class Watchdog {
 public:
  Watchdog(std::string what, std::chrono::seconds limit) : what_(std::move(what)) {
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      if (!cv_.wait_for(lock, limit, [this] { return done_; })) {
        std::fprintf(stderr, "\nWATCHDOG: %s did not finish within %lld s: hung\n", what_.c_str(),
                     static_cast<long long>(limit.count()));
        std::fflush(stderr);
        std::abort();
      }
    });
  }
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  std::string what_;
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;
};

// Files the library must refuse without reading: made once per process in a fresh temporary
// directory, removed at exit.
struct UnusualFiles {
  std::filesystem::path dir;
  std::string directory;  // a directory
  std::string fifo;       // a named pipe with no writer (opening it for reading blocks)
  std::string device;     // /dev/null
  std::string tooLarge;   // a sparse regular file one byte over kMaxFileBytes
  std::string empty;      // a regular file of 0 bytes

  static const UnusualFiles& Get() {
    static UnusualFiles files;
    return files;
  }

 private:
  UnusualFiles() {
    dir = std::filesystem::temp_directory_path() / ("tavrine_misuse_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "a directory.opus");
    directory = (dir / "a directory.opus").string();
    fifo = (dir / "pipe.opus").string();
    if (::mkfifo(fifo.c_str(), 0600) != 0) std::perror("mkfifo");
    device = "/dev/null";
    tooLarge = (dir / "too_large.opus").string();
    { std::ofstream f(tooLarge, std::ios::binary); }
    std::filesystem::resize_file(tooLarge, kMaxFileBytes + 1);
    empty = (dir / "empty.opus").string();
    { std::ofstream f(empty, std::ios::binary); }
  }
  ~UnusualFiles() {
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

// A small seeded generator (splitmix64): the same seed gives the same storm on every machine.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t Next() {
    uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
  // Uniform in [lo, hi].
  int64_t Between(int64_t lo, int64_t hi) {
    return lo + static_cast<int64_t>(Next() % static_cast<uint64_t>(hi - lo + 1));
  }
  float Unit() { return static_cast<float>(Next() >> 40) / static_cast<float>(1u << 24); }
  bool OneIn(uint32_t n) { return Below(n) == 0; }

 private:
  uint64_t state_;
};

// Holds threads until all `count` have arrived, so their calls overlap.
class StartLine {
 public:
  explicit StartLine(int count) : waiting_(count) {}
  void ArriveAndWait() {
    waiting_.fetch_sub(1);
    while (waiting_.load() > 0)
      std::this_thread::yield();
  }

 private:
  std::atomic<int> waiting_;
};

// Resident set size of this process in KiB (Linux /proc), 0 when unknown.
inline long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

// An unsigned count from the environment, `fallback` when unset or not a number.
inline long EnvNumber(const char* name, long fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  return (*end == '\0' && value > 0) ? value : fallback;
}

}  // namespace tavrine::testing
