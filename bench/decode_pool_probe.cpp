// How many players the decode threads keep fed in real time: N players of N different 128 kb/s
// stereo Opus files (music-like material, each file its own), looping, started together,
// played through the real device path (set SDL_AUDIODRIVER=dummy: it plays in real time, without
// sound). For each N it runs a fresh process, lets it settle, then counts the library's underruns
// over the run, and the CPU of the decode threads (utime + stime of the threads named
// "tavrine-decode*" in /proc/self/task) and of the whole process, against the time rendered.
//
// Run: SDL_AUDIODRIVER=dummy decode_pool_probe [--seconds S] [--dir D] N...
//      (taskset -c 0 in front for one core). Files are made once in D (default: the temp dir).
// Prints one line per N; "largest N without underrun" at the end.
#include <sched.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/library_context.h"
#include "music_like.h"
#include "opus_writer.h"
#include "support/text.h"
#include "tavrine.h"

namespace {

namespace fs = std::filesystem;
constexpr long kRate = 48000;
constexpr long kFileSeconds = 20;

std::string FilePath(const std::string& dir, int i) {
  char name[64];
  std::snprintf(name, sizeof name, "decode_pool_%03d.opus", i);
  return (fs::path(dir) / name).string();
}

// File i: the music-like bed rotated by i * 0.37 s, with a tone of its own on top, so that no
// two files share their packets.
bool MakeFile(const std::string& path, int i, const std::vector<float>& bed) {
  const long frames = static_cast<long>(bed.size() / 2);
  const long shift = (static_cast<long>(i) * 17760) % frames;
  const double hz = 180.0 + 23.0 * i;
  std::vector<float> pcm(bed.size());
  for (long f = 0; f < frames; ++f) {
    const long g = (f + shift) % frames;
    const float tone = static_cast<float>(0.1 * std::sin(2 * M_PI * hz * f / kRate));
    pcm[2 * f] = 0.8f * bed[2 * g] + tone;
    pcm[2 * f + 1] = 0.8f * bed[2 * g + 1] - tone;
  }
  tavrine::OpusWriteOptions options;
  options.bitrate = 128000;
  std::string error;
  if (!tavrine::WriteOpusFile(path, pcm, 2, {{"TITLE", "decode pool " + std::to_string(i)}}, options,
                              &error)) {
    std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
    return false;
  }
  return true;
}

bool MakeFiles(const std::string& dir, int count) {
  std::vector<int> missing;
  for (int i = 0; i < count; ++i)
    if (!fs::exists(FilePath(dir, i))) missing.push_back(i);
  if (missing.empty()) return true;
  std::printf("encoding %zu files of %ld s into %s ...\n", missing.size(), kFileSeconds, dir.c_str());
  std::fflush(stdout);
  const std::vector<float> bed = tavrine::audio::MusicLike(kFileSeconds * kRate, 0.9);
  std::vector<std::thread> encoders;
  std::atomic<size_t> next{0};
  std::atomic<bool> ok{true};
  for (int t = 0; t < 4; ++t)
    encoders.emplace_back([&] {
      for (size_t k; (k = next.fetch_add(1)) < missing.size();) {
        const std::string path = FilePath(dir, missing[k]);
        if (!MakeFile(path + ".part", missing[k], bed))
          ok = false;
        else
          fs::rename(path + ".part", path);
      }
    });
  for (std::thread& t : encoders)
    t.join();
  return ok;
}

struct Cpu {
  double decode = 0;  // seconds, all decode threads
  int decodeThreads = 0;
  double process = 0;
};

// utime + stime of /proc/self/task/<tid>/stat, in seconds; the name in `comm`.
bool TaskCpu(const fs::path& task, std::string* comm, double* seconds) {
  std::ifstream in(task / "stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  const size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos) return false;
  *comm = line.substr(open + 1, close - open - 1);
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int k = 3; k <= 15 && rest >> field; ++k) {  // fields 14 and 15: utime, stime
    if (k == 14) utime = std::stoull(field);
    if (k == 15) stime = std::stoull(field);
  }
  *seconds = static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
  return true;
}

Cpu ReadCpu() {
  Cpu cpu;
  for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
    std::string comm;
    double seconds = 0;
    if (!TaskCpu(task.path(), &comm, &seconds)) continue;
    cpu.process += seconds;
    if (comm.rfind("tavrine-decode", 0) == 0) {
      cpu.decode += seconds;
      ++cpu.decodeThreads;
    }
  }
  return cpu;
}

// The busiest decode thread's CPU over the run needs per-thread deltas: kept by tid.
struct ThreadTimes {
  std::vector<std::pair<std::string, double>> byTask;  // task dir name, seconds
  static ThreadTimes Read() {
    ThreadTimes t;
    for (const fs::directory_entry& task : fs::directory_iterator("/proc/self/task")) {
      std::string comm;
      double seconds = 0;
      if (TaskCpu(task.path(), &comm, &seconds) && comm.rfind("tavrine-decode", 0) == 0)
        t.byTask.emplace_back(task.path().filename().string(), seconds);
    }
    return t;
  }
};

double BusiestDelta(const ThreadTimes& a, const ThreadTimes& b) {
  double busiest = 0;
  for (const auto& [tid, seconds] : b.byTask) {
    double before = 0;
    for (const auto& [tidA, secondsA] : a.byTask)
      if (tidA == tid) before = secondsA;
    busiest = std::max(busiest, seconds - before);
  }
  return busiest;
}

// One run in this process: prints "N underruns decode-busy ..." and returns the underruns.
int RunPlayers(const std::string& dir, int count, double seconds) {
  if (Opus_InternalInit() != 1) {
    std::fprintf(stderr, "init: %s\n", Opus_GetLastError());
    return -1;
  }
  tavrine::LibraryContext& context = *tavrine::LibraryContext::Current();
  std::vector<OpusPlayer*> players;
  for (int i = 0; i < count; ++i) {
    OpusPlayer* p = OpusPlayer_Create();
    const std::u16string path = tavrine::Utf8ToUtf16(FilePath(dir, i));
    if (p == nullptr || OpusPlayer_LoadFile(p, path.c_str()) != 1) {
      std::fprintf(stderr, "load %d: %s\n", i, Opus_GetLastError());
      return -1;
    }
    OpusPlayer_SetLoop(p, 1);
    players.push_back(p);
  }
  for (OpusPlayer* p : players)
    OpusPlayer_Play(p);
  auto waitFrames = [&](double s) {
    const uint64_t until = context.mixer().RenderedFrames() + static_cast<uint64_t>(s * kRate);
    while (context.mixer().RenderedFrames() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  };
  waitFrames(1.0);  // settled: every player has been refilled at least once
  const uint64_t underrunsFrom = context.Underruns();
  const uint64_t framesFrom = context.mixer().RenderedFrames();
  const uint64_t wakeupsFrom = context.decoder().Wakeups();
  const Cpu cpuFrom = ReadCpu();
  const ThreadTimes threadsFrom = ThreadTimes::Read();
  const auto wallFrom = std::chrono::steady_clock::now();
  waitFrames(seconds);
  const Cpu cpuTo = ReadCpu();
  const ThreadTimes threadsTo = ThreadTimes::Read();
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallFrom).count();
  const double audio = static_cast<double>(context.mixer().RenderedFrames() - framesFrom) / kRate;
  const uint64_t underruns = context.Underruns() - underrunsFrom;
  const uint64_t wakeups = context.decoder().Wakeups() - wakeupsFrom;
  const int threads = std::max(cpuTo.decodeThreads, 1);
  std::printf(
      "N=%3d  underruns %5llu  decode threads %d: %.2f cores (busiest thread %.0f %%, all %.0f %% of "
      "theirs)  process %.2f cores  decode wake-ups %.0f/s  audio %.1f s in %.1f s\n",
      count, static_cast<unsigned long long>(underruns), cpuTo.decodeThreads,
      (cpuTo.decode - cpuFrom.decode) / wall, 100 * BusiestDelta(threadsFrom, threadsTo) / wall,
      100 * (cpuTo.decode - cpuFrom.decode) / (wall * threads), (cpuTo.process - cpuFrom.process) / wall,
      static_cast<double>(wakeups) / wall, audio, wall);
  std::fflush(stdout);
  for (OpusPlayer* p : players)
    OpusPlayer_Destroy(p);
  Opus_FinalizeAll();
  return static_cast<int>(std::min<uint64_t>(underruns, 1 << 30));
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = 10;
  std::string dir = fs::temp_directory_path().string();
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc)
      seconds = std::atof(argv[++i]);
    else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
      dir = argv[++i];
    else
      counts.push_back(std::atoi(argv[i]));
  }
  if (counts.empty()) counts = {32, 64, 96, 128, 160, 200, 256};
  const int most = *std::max_element(counts.begin(), counts.end());
  if (!MakeFiles(dir, most)) return 1;
  cpu_set_t cpus;
  const int cores = sched_getaffinity(0, sizeof cpus, &cpus) == 0 ? CPU_COUNT(&cpus) : 0;
  std::printf("%d cores usable, %.0f s a run, driver %s\n", cores, seconds,
              std::getenv("SDL_AUDIODRIVER") ? std::getenv("SDL_AUDIODRIVER") : "(default)");
  int largestClean = 0;
  for (int count : counts) {
    std::fflush(stdout);
    const pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) std::_Exit(RunPlayers(dir, count, seconds) == 0 ? 0 : 3);
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return 1;
    if (WEXITSTATUS(status) == 0) largestClean = std::max(largestClean, count);
  }
  std::printf("largest N without underrun: %d\n", largestClean);
  return 0;
}
