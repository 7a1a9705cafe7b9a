// Cost of mixing the sound-effect pool: N voices sounding a long clip at once, one 10 ms period
// (480 frames) per iteration, steady (no ramps). Items are voice-frames. BM_SeMix plays at pitch
// 1 (the clip read as it is); BM_SeMixPitch/N/pitch_pct:P at pitch P / 100, through each sound's
// resampler (targets: at most 100 instructions per voice-frame at 1.1, 260 at 4).
//
// Instructions per voice-frame, counted by callgrind over the pool's mix of the steady periods
// alone (the program prints the voice-frames they mixed; divide the collected Ir by it):
//   valgrind --tool=callgrind --toggle-collect='*MixSteadyPeriod*' --callgrind-out-file=se.out
//   build/default/bin/se_bench --benchmark_filter='BM_SeMix/64$' --benchmark_min_time=0.05 callgrind_annotate
//   se.out | grep 'PROGRAM TOTALS'
// The periods left out: the sounds stopped ramping out, and the first period of each play (the
// resampler builds its tables on its first use).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/audio_format.h"
#include "core/mixer.h"
#include "core/se_pool.h"
#include "fixtures.h"
#include "support/text.h"

namespace {

constexpr int kPeriod = 480;
uint64_t g_voiceFrames = 0;  // over every run, the figure callgrind's count is divided by

// One steady period of `voices` sounds: what callgrind counts (--toggle-collect).
__attribute__((noinline)) void MixSteadyPeriod(tavrine::SePool& pool, float* out, int voices) {
  pool.MixInto(out, kPeriod);
  g_voiceFrames += static_cast<uint64_t>(voices) * kPeriod;
}

// `voices` sounds of the long clip at `pitch`, each fired again before it would end, so every
// measured period mixes `voices` whole steady sounds.
void MixSteady(benchmark::State& state, int voices, float pitch) {
  tavrine::Mixer mixer;
  tavrine::FileBytesCache files;
  bool ok = false;
  std::string cause;
  tavrine::SePool pool(mixer, files, voices, tavrine::SePool::kDefaultCacheBytes, &ok, &cause);
  if (!ok) {
    state.SkipWithError(cause.c_str());
    return;
  }
  const std::u16string path = tavrine::Utf8ToUtf16(tavrine::fixtures::Path(tavrine::fixtures::kLongTone));
  // Periods the clip lasts at this pitch, less one: the sounds are fired again before they end.
  const long periodsPerPlay =
      static_cast<long>(static_cast<double>(tavrine::fixtures::kLongToneFrames) / (kPeriod * pitch)) - 1;
  std::vector<float> out(2 * kPeriod);
  long periodsLeft = 0;
  for (auto _ : state) {
    if (periodsLeft == 0) {
      state.PauseTiming();
      pool.StopAll();
      for (int i = 0; i < 8; ++i)
        pool.MixInto(out.data(), kPeriod);  // let the stopped sounds ramp out
      for (int v = 0; v < voices; ++v) {
        tavrine::SeParams params;
        params.volume = 0.5f + 0.4f * static_cast<float>(v) / voices;
        params.pitch = pitch;
        if (pool.Play(path.c_str(), params, &cause) < 0) {
          state.SkipWithError(cause.c_str());
          return;
        }
      }
      pool.MixInto(out.data(), kPeriod);
      periodsLeft = periodsPerPlay - 1;
      state.ResumeTiming();
    }
    MixSteadyPeriod(pool, out.data(), voices);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    --periodsLeft;
  }
  state.SetItemsProcessed(state.iterations() * voices * kPeriod);
}

void BM_SeMix(benchmark::State& state) {
  MixSteady(state, static_cast<int>(state.range(0)), 1.0f);
}
BENCHMARK(BM_SeMix)->Arg(8)->Arg(64);

void BM_SeMixPitch(benchmark::State& state) {
  MixSteady(state, static_cast<int>(state.range(0)), static_cast<float>(state.range(1)) / 100.0f);
}
BENCHMARK(BM_SeMixPitch)->ArgsProduct({{8, 64}, {110, 400}})->ArgNames({"", "pitch_pct"});

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("voice-frames mixed: %llu\n", static_cast<unsigned long long>(g_voiceFrames));
  return 0;
}
