// Cost of the gain loop alone (MixGains, a stereo source, 480-frame periods): steady gains
// against fades running all the time. A fade should cost little more than steady gains.
//
// Instructions per frame, counted by callgrind over MixGains alone (the program prints the
// frames it passed to MixGains; divide the collected Ir by it), one benchmark at a time:
//   valgrind --tool=callgrind --toggle-collect='*MixGains*' --callgrind-out-file=gain.out
//   build/default/bin/gain_bench --benchmark_filter='BM_GainFading$' --benchmark_min_time=0.05
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/gain.h"

namespace {

constexpr int kFrames = 480;
uint64_t g_frames = 0;  // every frame passed to MixGains, the figure callgrind's count is divided by

struct Buffers {
  std::vector<float> in = std::vector<float>(2 * kFrames), out = std::vector<float>(2 * kFrames);
  Buffers() {
    for (int i = 0; i < 2 * kFrames; ++i)
      in[i] = 0.5f * std::sin(0.01f * static_cast<float>(i));
  }
};

void Run(benchmark::State& state, bool fading) {
  Buffers b;
  tavrine::GainState gains;
  tavrine::GainTargets targets;
  targets.run = true;
  targets.level = 0.5f;
  targets.pan = 0.25f;
  // Past the run ramp and the level slew first: only the steady or fading loop is timed.
  tavrine::MixGains(b.in.data(), 2, b.out.data(), kFrames, gains, targets);
  g_frames += kFrames;
  // Two-second fades, in and out by turns (one start every 200 periods, as in a crossfade).
  constexpr int64_t kFadeFrames = 2 * 48000;
  bool in = true;
  if (fading) gains.StartFadeIn(kFadeFrames);
  for (auto _ : state) {
    if (fading && !gains.Fading()) {
      in = !in;
      if (in)
        gains.StartFadeIn(kFadeFrames);
      else
        gains.StartFadeOut(kFadeFrames);
    }
    tavrine::MixGains(b.in.data(), 2, b.out.data(), kFrames, gains, targets);
    benchmark::DoNotOptimize(b.out.data());
    benchmark::ClobberMemory();
  }
  g_frames += static_cast<uint64_t>(state.iterations()) * kFrames;
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_GainSteady(benchmark::State& state) {
  Run(state, false);
}
void BM_GainFading(benchmark::State& state) {
  Run(state, true);
}
BENCHMARK(BM_GainSteady);
BENCHMARK(BM_GainFading);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("frames mixed: %llu\n", static_cast<unsigned long long>(g_frames));
  return 0;
}
