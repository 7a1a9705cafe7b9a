// Cost of the varispeed resampler alone: 64 stereo voices, each reading a long clip at its own
// position, mixed into one 10 ms period (480 frames) per iteration. Items are voice-frames.
// The argument is the pitch x 100; BM_ResamplerSlewing moves every voice's pitch each period.
//
// Targets, instructions per stereo voice-frame (callgrind, below): at most 80 with the AVX2
// kernel for pitch <= 2^(1/4) (playing down and the usual small random variations: 64 voices
// then cost about 2.5 M instructions a 10 ms period), at most 250 at any pitch up to 4, and at
// most 160 with the SSE2 kernel (BM_ResamplerPortable) for pitch <= 1.
//
// Instructions per voice-frame, counted by callgrind over Resampler::Mix alone (the program
// prints the voice-frames it mixed; divide the collected Ir by it), one benchmark at a time:
//   valgrind --tool=callgrind --toggle-collect='*Resampler::Mix*' --callgrind-out-file=rs.out
//   build/default/bin/resampler_bench --benchmark_filter='BM_ResamplerMix/80$'
//   --benchmark_min_time=0.05
//   callgrind_annotate rs.out | grep 'PROGRAM TOTALS'
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "core/resampler.h"

namespace {

constexpr int kPeriod = 480;
constexpr int kVoices = 64;
constexpr int64_t kClipFrames = 10 * 48000;
uint64_t g_voiceFrames = 0;  // over every run, the figure callgrind's count is divided by

const std::vector<float>& Clip() {
  static const std::vector<float> clip = [] {
    std::vector<float> s(2 * kClipFrames);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> noise(-0.25f, 0.25f);
    for (int64_t i = 0; i < kClipFrames; ++i) {
      const float tone = 0.5f * std::sin(0.05f * static_cast<float>(i));
      s[2 * i] = tone + noise(rng);
      s[2 * i + 1] = tone - noise(rng);
    }
    return s;
  }();
  return clip;
}

void Run(benchmark::State& state, float pitch, bool slewing, bool portable) {
  const tavrine::ResamplerSource src{Clip().data(), kClipFrames, false};
  std::vector<tavrine::Resampler> voices(kVoices, tavrine::Resampler(2, portable));
  std::mt19937 rng(2);
  std::uniform_real_distribution<float> pick(0.5f, 2.0f);
  for (int v = 0; v < kVoices; ++v) {
    voices[v].SetPitchNow(pitch);
    voices[v].SetPosition(v * (kClipFrames / kVoices / 8));
  }
  std::vector<float> out(2 * kPeriod);
  for (auto _ : state) {
    for (int v = 0; v < kVoices; ++v) {
      tavrine::Resampler& r = voices[v];
      // Kept well inside the clip, so every frame is a steady one.
      if (r.Frame() > kClipFrames - 4 * 4 * kPeriod) r.SetPosition(v);
      if (slewing) r.SetPitch(pick(rng));
      r.Mix(src, out.data(), kPeriod, 0.5f, 0.5f);
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  g_voiceFrames += static_cast<uint64_t>(state.iterations()) * kVoices * kPeriod;
  state.SetItemsProcessed(state.iterations() * kVoices * kPeriod);
}

void BM_ResamplerMix(benchmark::State& state) {
  Run(state, static_cast<float>(state.range(0)) / 100, false, false);
}
BENCHMARK(BM_ResamplerMix)->Arg(100)->Arg(25)->Arg(80)->Arg(110)->Arg(125)->Arg(200)->Arg(300)->Arg(400);

void BM_ResamplerSlewing(benchmark::State& state) {
  Run(state, 1, true, false);
}
BENCHMARK(BM_ResamplerSlewing);

// The SSE2 kernel, which processors without AVX2 run.
void BM_ResamplerPortable(benchmark::State& state) {
  Run(state, static_cast<float>(state.range(0)) / 100, false, true);
}
BENCHMARK(BM_ResamplerPortable)->Arg(80)->Arg(110)->Arg(200)->Arg(400);

}  // namespace

int main(int argc, char** argv) {
  Clip();  // built before any timing or counting
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("voice-frames mixed: %llu\n", static_cast<unsigned long long>(g_voiceFrames));
  return 0;
}
