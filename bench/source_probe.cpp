// Sources: how long an asynchronous create takes to return (a 30-minute file and a 3-second one),
// the peak memory a memory source of the 30-minute file adds, and the loader thread's wake-ups
// once everything is loaded.
//
// Run: build/default/bin/source_probe [file]   (default: load_probe_30min.opus in the temp dir,
// the file load_probe encodes; made here when missing)
#include <dirent.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "opus_writer.h"
#include "tavrine.h"

namespace {

constexpr long kRate = 48000;

long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  return -1;
}

bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// Encodes `minutes` of a sweep in a child process, so that its PCM never counts here.
bool Generate(const std::string& path, double minutes) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const long frames = static_cast<long>(minutes * 60 * kRate);
    std::vector<float> pcm(2 * static_cast<size_t>(frames));
    for (long i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / kRate;
      pcm[2 * i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (220 + 2 * std::fmod(t, 300)) * t));
      pcm[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 330 * t));
    }
    tavrine::OpusWriteOptions options;
    options.bitrate = 128000;
    options.complexity = 0;
    std::string error;
    const bool ok = tavrine::WriteOpusFile(path, pcm, 2, {{"TITLE", "source probe"}}, options, &error);
    if (!ok) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Context switches of this process's thread named `name` (voluntary + involuntary); -1 if none.
long ThreadSwitches(const char* name) {
  DIR* dir = ::opendir("/proc/self/task");
  if (!dir) return -1;
  long total = -1;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string base = std::string("/proc/self/task/") + entry->d_name;
    std::ifstream comm(base + "/comm");
    std::string threadName;
    std::getline(comm, threadName);
    if (threadName != name) continue;
    std::ifstream status(base + "/status");
    std::string line;
    long switches = 0;
    while (std::getline(status, line)) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        switches += std::stol(line.substr(line.find(':') + 1));
    }
    total = switches;
  }
  ::closedir(dir);
  return total;
}

struct Loaded {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;
  static void On(OpusSource*, int32_t, void* user) {
    auto* self = static_cast<Loaded*>(user);
    std::lock_guard<std::mutex> lock(self->mutex);
    ++self->count;
    self->cv.notify_all();
  }
  bool WaitFor(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(60), [&] { return count >= n; });
  }
};

// The slowest and the median return of `rounds` asynchronous creates of `path`, in µs; each
// source is loaded and destroyed before the next create.
bool TimeAsyncCreates(const std::string& path, Loaded& loaded, int rounds, double* worst, double* median) {
  std::vector<double> us;
  for (int i = 0; i < rounds; ++i) {
    const int before = loaded.count;
    const auto start = std::chrono::steady_clock::now();
    OpusSource* source = OpusSource_CreateFromFileUtf8(path.c_str(), TAVRINE_SOURCE_ASYNC);
    const auto end = std::chrono::steady_clock::now();
    if (!source) {
      std::fprintf(stderr, "create: %s\n", Opus_GetLastError());
      return false;
    }
    us.push_back(std::chrono::duration<double, std::micro>(end - start).count());
    if (!loaded.WaitFor(before + 1) || OpusSource_GetState(source) != 1) {
      std::fprintf(stderr, "load of %s: %s\n", path.c_str(), OpusSource_GetError(source));
      return false;
    }
    OpusSource_Destroy(source);
  }
  std::sort(us.begin(), us.end());
  *worst = us.back();
  *median = us[us.size() / 2];
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string longPath =
      argc > 1 ? argv[1] : (fs::temp_directory_path() / "load_probe_30min.opus").string();
  const std::string shortPath = (fs::temp_directory_path() / "source_probe_3s.opus").string();
  if (!fs::exists(longPath)) {
    std::printf("encoding 30 minutes to %s ...\n", longPath.c_str());
    std::fflush(stdout);
    if (!Generate(longPath, 30)) return 1;
  }
  if (!fs::exists(shortPath) && !Generate(shortPath, 0.05)) return 1;
  if (Opus_InternalInit() != 1) {
    std::fprintf(stderr, "init: %s\n", Opus_GetLastError());
    return 1;
  }
  Loaded loaded;
  Opus_SetSourceCallback(&Loaded::On, &loaded);
  const long fileKib = static_cast<long>(fs::file_size(longPath) >> 10);
  std::printf("file: %s, %ld KiB\n", longPath.c_str(), fileKib);

  // A memory source of the long file: the host's buffer is read before the peak is reset, so
  // the rise is the source's own (its copy, the check of the stream, the opened decoder).
  // First, in a fresh heap: memory freed by the loads below would be reused unseen.
  std::vector<unsigned char> host(static_cast<size_t>(fs::file_size(longPath)));
  {
    std::ifstream in(longPath, std::ios::binary);
    in.read(reinterpret_cast<char*>(host.data()), static_cast<std::streamsize>(host.size()));
  }
  const bool reset = ResetPeak();
  if (!reset) std::printf("(cannot reset the peak: figures include earlier peaks)\n");
  const long before = StatusKib("VmHWM");
  OpusSource* memory = OpusSource_CreateFromMemory(host.data(), static_cast<int64_t>(host.size()), 0);
  if (!memory) {
    std::fprintf(stderr, "memory source: %s\n", Opus_GetLastError());
    return 1;
  }
  const long after = StatusKib("VmHWM");
  std::printf("memory source, 30-minute file: peak RSS rose %ld KiB = %.3fx the file (%.1f min)\n",
              after - before, static_cast<double>(after - before) / static_cast<double>(fileKib),
              static_cast<double>(OpusSource_GetTotalSamples(memory)) / kRate / 60);

  double worst = 0, median = 0;
  constexpr int kRounds = 20;
  // Each load reads the file afresh (no player holds its bytes), so the page cache is warm.
  if (!TimeAsyncCreates(longPath, loaded, kRounds, &worst, &median)) return 1;
  std::printf("async create, 30-minute file: returns in %.0f us at most, %.0f us median (%d creates)\n",
              worst, median, kRounds);
  if (!TimeAsyncCreates(shortPath, loaded, kRounds, &worst, &median)) return 1;
  std::printf("async create, 3-second file: returns in %.0f us at most, %.0f us median (%d creates)\n", worst,
              median, kRounds);

  // At rest: everything loaded, the loader thread asleep.
  const long restStart = ThreadSwitches("tavrine-loader");
  const auto restBegan = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long restEnd = ThreadSwitches("tavrine-loader");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - restBegan).count();
  if (restStart < 0 || restEnd < 0) {
    std::fprintf(stderr, "no thread named tavrine-loader\n");
    return 1;
  }
  std::printf("loader thread at rest: %ld wake-ups in %.1f s = %.2f/s\n", restEnd - restStart, seconds,
              static_cast<double>(restEnd - restStart) / seconds);
  OpusSource_Destroy(memory);
  Opus_FinalizeAll();
  return 0;
}
