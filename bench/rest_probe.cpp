// The library at rest, counted from inside: every thread's voluntary context switches (its
// wake-ups) in /proc/self/task over a window, with a player and a sound effect played, then
// paused and stopped.
//
// host: Opus_InitEx(TAVRINE_OUTPUT_HOST); a thread of the probe's plays the host's audio thread,
//   calling Opus_Render for 480 frames every 10 ms of its own clock. After a second of rest the
//   library's threads are counted: every thread but that render thread and the probe's main one.
// device: Opus_InternalInit (the device SDL opens, under whatever SDL_AUDIODRIVER says); after
//   the rest seconds with nothing audible, the whole process is counted but the probe's main
//   thread (which only sleeps through the window). The driver is the one the debug text names.
//   Then the first start after a rest, five times: from the call to the device's first period out.
//
// Run: rest_probe [--seconds S] [--rest S] [host] [device]   (both by default; S: the window, 3)
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fixtures.h"
#include "host_probe.h"
#include "tavrine.h"

namespace {

namespace fx = tavrine::fixtures;

constexpr int kPeriod = 480;
constexpr int kWakeRounds = 5;

// What the host's thread saw: the last output frame that was not silent.
struct Heard {
  std::atomic<int64_t> lastAudible{-1};
  std::atomic<int64_t> delivered{0};
};

void OnRendered(const float* stereo, int frames, int64_t firstFrame, double, void* user) {
  auto* heard = static_cast<Heard*>(user);
  for (int i = frames - 1; i >= 0; --i) {
    if (stereo[2 * i] != 0.0f || stereo[2 * i + 1] != 0.0f) {
      heard->lastAudible.store(firstFrame + i);
      break;
    }
  }
  heard->delivered.store(firstFrame + frames);
}

// A player of the long tone and a looping sound effect, played for `seconds`, then the player
// paused and the sound stopped. False, with the library's error, when a step fails.
bool PlayThenRest(double seconds, OpusPlayer** player) {
  const std::u16string tone = probe::Utf16(fx::Path(fx::kLongTone));
  const std::u16string ping = probe::Utf16(fx::Path(fx::kSePing));
  *player = OpusPlayer_Create();
  if (*player == nullptr || OpusPlayer_LoadFile(*player, tone.c_str()) != 1 || OpusPlayer_Play(*player) != 1)
    return false;
  if (OpusSePool_Init(8) != 1) return false;
  OpusSeParams params;
  OpusSePool_DefaultParams(&params);
  params.flags = TAVRINE_SE_LOOP;
  const int32_t voice = OpusSePool_PlayEx(ping.c_str(), &params);
  if (voice < 0) return false;
  probe::SleepSeconds(seconds);
  return OpusPlayer_Pause(*player, 1) == 1 && OpusSePool_Stop(voice) == 1;
}

void PrintThreads(const char* mode, const std::vector<probe::ThreadWakeups>& counts) {
  for (const auto& t : counts)
    std::printf("%s rest: thread %s (tid %d): %ld wake-ups\n", mode, t.name.c_str(), t.tid, t.wakeups);
}

long Sum(const std::vector<probe::ThreadWakeups>& counts) {
  long sum = 0;
  for (const auto& t : counts)
    sum += t.wakeups;
  return sum;
}

int Host(double window) {
  OpusInitOptions options{};
  options.size = sizeof options;
  options.output = TAVRINE_OUTPUT_HOST;
  options.periodFrames = kPeriod;
  if (Opus_InitEx(&options) != 1) {
    std::printf("host rest: init failed: %s\n", Opus_GetLastError());
    return 1;
  }
  Heard heard;
  probe::HostRenderThread render(kPeriod, OnRendered, &heard);
  OpusPlayer* player = nullptr;
  if (!PlayThenRest(0.3, &player)) {
    std::printf("host rest: setup failed: %s\n", Opus_GetLastError());
    render.Stop();
    Opus_FinalizeAll();
    return 1;
  }
  probe::SleepSeconds(1.0);  // the stop ramps and the end event, then rest
  const auto first = probe::ReadThreads();
  const int64_t firstFrame = heard.delivered.load();
  const double from = probe::Now();
  probe::SleepSeconds(window);
  const auto last = probe::ReadThreads();
  const double span = probe::Now() - from;
  const int64_t lastFrame = heard.delivered.load();
  const bool silent = heard.lastAudible.load() < firstFrame;
  const auto counts = probe::Between(first, last, {probe::Tid(), render.tid()});
  render.Stop();
  PrintThreads("host", counts);
  const long sum = Sum(counts);
  std::printf("host rest: period %d frames, %lld frames rendered in the window, output silent: %s%s\n",
              kPeriod, static_cast<long long>(lastFrame - firstFrame), silent ? "yes" : "no",
              render.failed() ? ", an Opus_Render failed" : "");
  std::printf("host rest: library threads %ld wake-ups in %.2f s = %.2f/s\n", sum, span, sum / span);
  OpusPlayer_Destroy(player);
  Opus_FinalizeAll();
  return silent && !render.failed() ? 0 : 1;
}

// The driver's name from the debug text's first line ("library: output dummy, 48000 Hz, ...").
std::string DriverName() {
  const std::string text = Opus_DebugDumpAll();
  const char* const line = "library: output ";
  const size_t at = text.find(line);
  if (at == std::string::npos) return "unknown";
  const size_t from = at + std::strlen(line);
  const size_t end = text.find_first_of(",\n", from);
  return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

int Device(double window, double rest) {
  if (Opus_InternalInit() != 1) {
    std::printf("device rest: init failed: %s\n", Opus_GetLastError());
    return 1;
  }
  std::printf("device rest: driver %s\n", DriverName().c_str());
  OpusPlayer* player = nullptr;
  if (!PlayThenRest(0.3, &player)) {
    std::printf("device rest: setup failed: %s\n", Opus_GetLastError());
    Opus_FinalizeAll();
    return 1;
  }
  probe::SleepSeconds(rest);
  const auto first = probe::ReadThreads();
  const double from = probe::Now();
  probe::SleepSeconds(window);
  const auto last = probe::ReadThreads();
  const double span = probe::Now() - from;
  const auto counts = probe::Between(first, last, {probe::Tid()});
  PrintThreads("device", counts);
  const long sum = Sum(counts);
  std::printf(
      "device rest: whole process but the probe's main thread %ld wake-ups in %.2f s = %.2f/s, "
      "from %.1f s after the last sound\n",
      sum, span, sum / span, rest);
  // The first start after a rest: the wall time from the call to the end of the device's first
  // period (the output clock moves on when a callback has handed its frames out), each time
  // after the device rested again.
  const std::u16string click = probe::Utf16(fx::Path(fx::kOnsetClick));
  std::vector<double> wakes;
  for (int round = 0; round < kWakeRounds; ++round) {
    const double deadline = probe::Now() + 30.0;
    while (std::string(Opus_DebugDumpAll()).find("at rest") == std::string::npos && probe::Now() < deadline)
      probe::SleepSeconds(0.05);
    const int64_t stood = Opus_GetOutputFrame();
    const double called = probe::Now();
    if (OpusSePool_Play(click.c_str(), 1.0f) <= 0) {
      std::printf("device rest: the start failed: %s\n", Opus_GetLastError());
      break;
    }
    while (Opus_GetOutputFrame() == stood && probe::Now() < called + 10.0)
      probe::SleepSeconds(0.0002);
    wakes.push_back((probe::Now() - called) * 1000.0);
  }
  std::sort(wakes.begin(), wakes.end());
  if (!wakes.empty())
    std::printf(
        "device rest: first start after a rest, call to the end of the first period: median %.2f ms, "
        "max %.2f ms over %zu rests (period %d frames)\n",
        wakes[wakes.size() / 2], wakes.back(), wakes.size(), kPeriod);
  OpusPlayer_Destroy(player);
  Opus_FinalizeAll();
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  double window = 3.0, rest = 2.0;
  bool host = false, device = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      window = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "--rest") == 0 && i + 1 < argc) {
      rest = std::atof(argv[++i]);
    } else if (std::strcmp(argv[i], "host") == 0) {
      host = true;
    } else if (std::strcmp(argv[i], "device") == 0) {
      device = true;
    } else {
      std::fprintf(stderr, "usage: rest_probe [--seconds S] [--rest S] [host] [device]\n");
      return 2;
    }
  }
  if (!host && !device) host = device = true;
  int failed = 0;
  if (host) failed |= Host(window);
  std::fflush(stdout);
  if (device) failed |= Device(window, rest);
  return failed;
}
