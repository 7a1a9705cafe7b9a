// Cost of mixing the sound-effect pool: N voices sounding a long clip at once, one 10 ms period
// (480 frames) per iteration, steady (no ramps). Items are voice-frames.
//
// Instructions per voice-frame, counted by callgrind over the pool's mix alone (the program
// prints the voice-frames it mixed; divide the collected Ir by it):
//   valgrind --tool=callgrind --toggle-collect='*SePool::MixIntoBuses*' --callgrind-out-file=se.out
//   build/default/bin/se_bench --benchmark_filter='BM_SeMix/64$' --benchmark_min_time=0.05 callgrind_annotate
//   se.out | grep 'PROGRAM TOTALS'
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

void BM_SeMix(benchmark::State& state) {
  const int voices = static_cast<int>(state.range(0));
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
  // Periods the clip lasts; every voice is fired again before it would end, so each period
  // mixes `voices` whole steady sounds.
  const long periodsPerPlay = tavrine::fixtures::kLongToneFrames / kPeriod - 1;
  std::vector<float> out(2 * kPeriod);
  long periodsLeft = 0;
  for (auto _ : state) {
    if (periodsLeft == 0) {
      state.PauseTiming();
      pool.StopAll();
      for (int i = 0; i < 8; ++i)
        pool.MixInto(out.data(), kPeriod);  // let the stopped sounds ramp out
      for (int v = 0; v < voices; ++v) {
        if (pool.Play(path.c_str(), 0.5f + 0.4f * static_cast<float>(v) / voices, &cause) < 0) {
          state.SkipWithError(cause.c_str());
          return;
        }
      }
      periodsLeft = periodsPerPlay;
      state.ResumeTiming();
    }
    pool.MixInto(out.data(), kPeriod);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    --periodsLeft;
  }
  g_voiceFrames += static_cast<uint64_t>(state.iterations()) * static_cast<uint64_t>(voices) * kPeriod;
  state.SetItemsProcessed(state.iterations() * voices * kPeriod);
}
BENCHMARK(BM_SeMix)->Arg(8)->Arg(64);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("voice-frames mixed: %llu\n", static_cast<unsigned long long>(g_voiceFrames));
  return 0;
}
