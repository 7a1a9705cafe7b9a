// Cost of the gain loop alone (MixGains, a stereo source, 480-frame periods): steady gains
// against fades running all the time. A fade should cost little more than steady gains.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "core/gain.h"

namespace {

constexpr int kFrames = 480;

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
