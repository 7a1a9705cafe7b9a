// How soon a start is heard in the output the host renders (TAVRINE_OUTPUT_HOST): a thread of
// the probe's plays the host's audio thread, calling Opus_Render one period at a time on a clock
// of its own; the main thread, at a random moment within a period, reads Opus_GetOutputFrame and
// calls OpusSePool_PlayEx of a click loud on its first sample (fixtures' onset_click.opus), or
// OpusPlayer_Play of a player that holds it loaded. The render thread logs, for each call, the
// first and last frame that was not silent and when the call ended. Per start:
//   frames: from the output frame read at the call to the first frame of the click in the output;
//   wall:   from the call to the end of the Opus_Render that delivered that frame.
// Each start waits for the output to have been silent for a while, so the first frame that is
// not silent is the click's. A call whose thread was preempted between reading the clock and
// the call's return is counted apart (the machine's other work, not the library, held it up). Before the
// timed starts, one of each is scheduled on a frame (PlayAt) to check that the click's first frame is found
// on it.
//
// Run: start_latency_probe [--calls N] [--player-calls M] [--seed S] [period...]
//      (N 200, M 100, periods 128 480 by default)
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "fixtures.h"
#include "host_probe.h"
#include "tavrine.h"

namespace {

namespace fx = tavrine::fixtures;

constexpr int kQuietFrames = 64;  // of silence after a click before the next start
constexpr int kPlayers = 4;       // used in turn, so each is decoded again before its next start

struct RenderLog {
  int64_t first;         // the output frame the call started on
  int64_t firstAudible;  // -1: silent
  int64_t lastAudible;
  double endedAt;
};

// Written by the render thread only (the log up to `count`, the atomics); read by the main thread.
struct Recorder {
  std::vector<RenderLog> log;
  std::atomic<size_t> count{0};
  std::atomic<int64_t> lastAudible{-1};
  std::atomic<int64_t> delivered{0};
};

void OnRendered(const float* stereo, int frames, int64_t firstFrame, double endedAt, void* user) {
  auto* r = static_cast<Recorder*>(user);
  int64_t firstAudible = -1, lastAudible = -1;
  for (int i = 0; i < frames; ++i) {
    if (stereo[2 * i] != 0.0f || stereo[2 * i + 1] != 0.0f) {
      if (firstAudible < 0) firstAudible = firstFrame + i;
      lastAudible = firstFrame + i;
    }
  }
  const size_t n = r->count.load(std::memory_order_relaxed);
  if (n < r->log.size()) {
    r->log[n] = {firstFrame, firstAudible, lastAudible, endedAt};
    r->count.store(n + 1, std::memory_order_release);
  }
  if (lastAudible >= 0) r->lastAudible.store(lastAudible);
  r->delivered.store(firstFrame + frames);
}

// Waits (polling, 0.2 ms) until `done` holds or `seconds` have passed; false on the timeout.
template <typename Done>
bool WaitFor(Done done, double seconds) {
  const double deadline = probe::Now() + seconds;
  while (!done()) {
    if (probe::Now() > deadline) return false;
    probe::SleepSeconds(0.0002);
  }
  return true;
}

// The first audible output frame in [from, until), with the end time of the call that delivered
// it; -1 when none was logged there, or when the call holding `from` was audible before it.
int64_t FirstAudible(const Recorder& r, int64_t from, int64_t until, double* endedAt) {
  const size_t n = r.count.load(std::memory_order_acquire);
  for (size_t i = 0; i < n; ++i) {
    const RenderLog& e = r.log[i];
    if (e.firstAudible < 0 || e.lastAudible < from) continue;
    if (e.firstAudible >= until || e.firstAudible < from) return -1;
    if (endedAt) *endedAt = e.endedAt;
    return e.firstAudible;
  }
  return -1;
}

struct Start {
  int64_t callFrame;
  double calledAt;
  bool preempted;  // the calling thread lost its core between the clock's read and the call's return
};

// Of the calls whose thread kept its core through the call (the others are counted apart: the
// frames a preempted caller waits for the machine are not the library's).
struct Figures {
  int calls = 0, unheard = 0, preempted = 0;
  std::vector<double> frames, wallMs;
  double preemptedMaxFrames = 0;
};

// The calling thread's involuntary context switches so far.
long Preemptions() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nivcsw;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : 0.5 * (v[m - 1] + v[m]);
}

class Session {
 public:
  Session(int period, unsigned seed) : period_(period), rng_(seed) {}

  bool Open() {
    OpusInitOptions options{};
    options.size = sizeof options;
    options.output = TAVRINE_OUTPUT_HOST;
    options.periodFrames = period_;
    if (Opus_InitEx(&options) != 1) return false;
    if (OpusSePool_Init(8) != 1) return false;
    click_ = probe::Utf16(fx::Path(fx::kOnsetClick));
    for (OpusPlayer*& p : players_) {
      p = OpusPlayer_Create();
      if (p == nullptr || OpusPlayer_LoadFile(p, click_.c_str()) != 1) return false;
    }
    // Room for the calls of two minutes.
    recorder_.log.resize(static_cast<size_t>(120.0 * 48000 / period_));
    render_ = std::make_unique<probe::HostRenderThread>(period_, OnRendered, &recorder_);
    return true;
  }

  void Close() {
    if (render_) render_->Stop();
    Opus_FinalizeAll();
  }

  bool RenderFailed() const { return render_ && render_->failed(); }

  // Schedules one click of each kind a few periods ahead: the offset of its first audible frame
  // from the frame asked for, or a text when it is not heard.
  std::string CheckScheduled(bool player) {
    if (!Quiet()) return "the output is not silent";
    const int64_t at = Opus_GetOutputFrame() + 3 * period_ + 37;
    OpusSeParams params;
    OpusSePool_DefaultParams(&params);
    const bool ok = player ? OpusPlayer_PlayAt(players_[0], at) == 1 : PlayAt(params, at);
    if (!ok) return std::string("the call failed: ") + Opus_GetLastError();
    if (!WaitFor([&] { return recorder_.delivered.load() > at + 2 * period_ + fx::kOnsetClickFrames; }, 5.0))
      return "the host's thread stopped";
    const int64_t heard = FirstAudible(recorder_, at - 2 * period_, at + 8 * period_, nullptr);
    if (player) OpusPlayer_Stop(players_[0]);
    if (heard < 0) return "not heard";
    return (heard >= at ? "+" : "") + std::to_string(heard - at);
  }

  Figures Run(bool player, int calls) {
    std::vector<Start> starts;
    std::uniform_real_distribution<double> moment(0.0, period_ / 48000.0);
    Figures f;
    for (int k = 0; k < calls; ++k) {
      if (!Quiet()) break;
      if (player && k > 0) OpusPlayer_Stop(players_[(k - 1) % kPlayers]);  // rewound, decoded again
      probe::SleepSeconds(moment(rng_));
      const long preemptions = Preemptions();
      const double calledAt = probe::Now();
      const int64_t callFrame = Opus_GetOutputFrame();
      const bool ok = player ? OpusPlayer_Play(players_[k % kPlayers]) == 1 : Play();
      const bool preempted = Preemptions() != preemptions;
      if (!ok) {
        std::printf("start failed: %s\n", Opus_GetLastError());
        break;
      }
      starts.push_back({callFrame, calledAt, preempted});
      // Heard (or given up on half a second after eight periods), then silent again.
      WaitFor([&] { return recorder_.lastAudible.load() >= callFrame; }, 8.0 * period_ / 48000.0 + 0.5);
    }
    Quiet();
    if (player && !starts.empty()) OpusPlayer_Stop(players_[(starts.size() - 1) % kPlayers]);
    for (size_t k = 0; k < starts.size(); ++k) {
      const int64_t until = k + 1 < starts.size() ? starts[k + 1].callFrame : INT64_MAX;
      double endedAt = 0;
      const int64_t heard = FirstAudible(recorder_, starts[k].callFrame, until, &endedAt);
      ++f.calls;
      if (heard < 0) {
        ++f.unheard;
        continue;
      }
      if (starts[k].preempted) {
        ++f.preempted;
        f.preemptedMaxFrames =
            std::max(f.preemptedMaxFrames, static_cast<double>(heard - starts[k].callFrame));
        continue;
      }
      f.frames.push_back(static_cast<double>(heard - starts[k].callFrame));
      f.wallMs.push_back(1000.0 * (endedAt - starts[k].calledAt));
    }
    return f;
  }

 private:
  bool Play() {
    OpusSeParams params;
    OpusSePool_DefaultParams(&params);
    return OpusSePool_PlayEx(click_.c_str(), &params) >= 0;
  }
  bool PlayAt(const OpusSeParams& params, int64_t at) {
    return OpusSePool_PlayAt(click_.c_str(), &params, at) >= 0;
  }
  // Waits until the output has been silent for kQuietFrames since the last click.
  bool Quiet() {
    return WaitFor(
        [&] {
          const int64_t last = recorder_.lastAudible.load();
          return recorder_.delivered.load() >= last + 1 + kQuietFrames;
        },
        2.0);
  }

  const int period_;
  std::mt19937 rng_;
  std::u16string click_;
  OpusPlayer* players_[kPlayers] = {};
  Recorder recorder_;
  std::unique_ptr<probe::HostRenderThread> render_;
};

void Report(const char* what, int period, const Figures& f) {
  std::vector<double> frames = f.frames, wall = f.wallMs;
  const double maxFrames = frames.empty() ? 0 : *std::max_element(frames.begin(), frames.end());
  const double maxWall = wall.empty() ? 0 : *std::max_element(wall.begin(), wall.end());
  std::printf(
      "latency %s period %d: %d calls, frames median %.0f max %.0f (2 periods: %d), wall ms median %.2f "
      "max %.2f, unheard %d, preempted %d (frames max %.0f)\n",
      what, period, f.calls, Median(frames), maxFrames, 2 * period, Median(wall), maxWall, f.unheard,
      f.preempted, f.preemptedMaxFrames);
}

}  // namespace

int main(int argc, char** argv) {
  int calls = 200, playerCalls = 100;
  unsigned seed = 19;
  std::vector<int> periods;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--calls") == 0 && i + 1 < argc) {
      calls = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--player-calls") == 0 && i + 1 < argc) {
      playerCalls = std::atoi(argv[++i]);
    } else if (std::strcmp(argv[i], "--seed") == 0 && i + 1 < argc) {
      seed = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (std::atoi(argv[i]) >= 64) {
      periods.push_back(std::atoi(argv[i]));
    } else {
      std::fprintf(stderr,
                   "usage: start_latency_probe [--calls N] [--player-calls M] [--seed S] [period...]\n");
      return 2;
    }
  }
  if (periods.empty()) periods = {128, 480};
  int failed = 0;
  for (int period : periods) {
    Session s(period, seed + static_cast<unsigned>(period));
    if (!s.Open()) {
      std::printf("period %d: setup failed: %s\n", period, Opus_GetLastError());
      s.Close();
      failed = 1;
      continue;
    }
    const std::string se = s.CheckScheduled(false), player = s.CheckScheduled(true);
    std::printf("start check period %d: se PlayAt first heard at %s, player PlayAt first heard at %s\n",
                period, se.c_str(), player.c_str());
    Report("se", period, s.Run(false, calls));
    if (playerCalls > 0) Report("player", period, s.Run(true, playerCalls));
    if (s.RenderFailed()) {
      std::printf("period %d: an Opus_Render failed\n", period);
      failed = 1;
    }
    s.Close();
    std::fflush(stdout);
  }
  return failed;
}
