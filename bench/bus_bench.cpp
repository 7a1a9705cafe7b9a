// Cost of the bus stage: 64 sound-effect voices (one pool, every voice sounding a long clip,
// steady) rendered straight on the master, and the same spread over four buses (16 sounds on
// each, bus volumes below 1, so each bus is a gain pass over its sum).
// One 10 ms period (480 frames) per iteration; items are voice-frames. Target: the buses' row at
// most 1.1x the master's.
//
// Times on a shared machine wander by 20 % from run to run; instructions do not. Per period,
// counted by callgrind over the steady periods (the program prints how many it measured; divide the
// collected Ir by it), for buses:0 and buses:4:
//   valgrind --tool=callgrind --toggle-collect='*RenderPeriod*' --callgrind-out-file=bus.out
//   build/default/bin/bus_bench --benchmark_filter='BM_SixtyFourVoices/buses:4$'
//   --benchmark_min_time=0.05; callgrind_annotate bus.out | grep 'PROGRAM TOTALS'
//
// And the meters' getter: OpusBus_GetLevels through the C API (a live offline library), for a
// bus and for the master, and the mixer's own read of a bus's meter.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/audio_format.h"
#include "core/buses.h"
#include "core/library_context.h"
#include "core/mix_bus.h"
#include "core/mixer.h"
#include "core/se_pool.h"
#include "fixtures.h"
#include "support/text.h"
#include "tavrine.h"

namespace {

constexpr int kPeriod = 480;
constexpr int kBuses = 4, kVoicesPerBus = 16;
uint64_t g_renders = 0;  // the periods measured, over every run

// One steady period: what callgrind counts (--toggle-collect), the setup's renders left out.
__attribute__((noinline)) void RenderPeriod(tavrine::Mixer& mixer, float* out) {
  mixer.Render(out, kPeriod);
  ++g_renders;
}

void BM_SixtyFourVoices(benchmark::State& state) {
  const bool onBuses = state.range(0) != 0;
  tavrine::Mixer mixer;
  tavrine::Buses buses(mixer);
  tavrine::FileBytesCache files;
  std::string cause;
  const std::u16string path = tavrine::Utf8ToUtf16(tavrine::fixtures::Path(tavrine::fixtures::kLongTone));
  bool ok = false;
  tavrine::SePool pool(mixer, files, kBuses * kVoicesPerBus, tavrine::SePool::kDefaultCacheBytes, &ok, &cause,
                       nullptr, &buses);
  if (!ok) {
    state.SkipWithError(cause.c_str());
    return;
  }
  std::array<tavrine::Handle, kBuses> busHandles{};
  if (onBuses) {
    for (int b = 0; b < kBuses; ++b) {
      busHandles[b] = buses.Create(&cause);
      buses.SetVolume(busHandles[b], 0.5f + 0.1f * static_cast<float>(b));
    }
  }
  const long periodsPerPlay = tavrine::fixtures::kLongToneFrames / kPeriod - 1;
  std::vector<float> out(2 * kPeriod);
  long periodsLeft = 0;
  for (auto _ : state) {
    if (periodsLeft == 0) {
      state.PauseTiming();
      pool.StopAll();
      for (int i = 0; i < 8; ++i)
        mixer.Render(out.data(), kPeriod);  // the stopped sounds ramp out, the buses settle
      for (int v = 0; v < kBuses * kVoicesPerBus; ++v) {
        tavrine::SeParams params;
        // Started together, the sounds add in phase: 64 x 0.025 of the clip's 0.5 peaks at 0.8, so
        // the limiter passes the mix through in both cases (limiting costs as much as the mix).
        params.volume = 0.025f;
        params.bus = busHandles[v % kBuses];  // null without buses: the master
        params.busGiven = onBuses;
        if (pool.Play(path.c_str(), params, &cause) < 0) {
          state.SkipWithError(cause.c_str());
          return;
        }
      }
      mixer.Render(out.data(), kPeriod);
      periodsLeft = periodsPerPlay - 1;
      state.ResumeTiming();
    }
    RenderPeriod(mixer, out.data());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    --periodsLeft;
  }
  state.SetItemsProcessed(state.iterations() * kBuses * kVoicesPerBus * kPeriod);
}
BENCHMARK(BM_SixtyFourVoices)->Arg(0)->Arg(4)->ArgName("buses");

void BM_GetLevels(benchmark::State& state) {
  if (!tavrine::InitOffline()) {
    state.SkipWithError("no offline library");
    return;
  }
  OpusBus* bus = state.range(0) ? OpusBus_Create() : nullptr;
  OpusLevels levels;
  for (auto _ : state) {
    benchmark::DoNotOptimize(OpusBus_GetLevels(bus, &levels));
    benchmark::ClobberMemory();
  }
  Opus_FinalizeAll();
}
BENCHMARK(BM_GetLevels)->Arg(0)->Arg(1)->ArgName("bus");

void BM_ReadMeter(benchmark::State& state) {
  tavrine::MixBus bus;
  float peak[2], rms[2];
  for (auto _ : state) {
    tavrine::Mixer::ReadLevels(bus, peak, rms);
    benchmark::DoNotOptimize(peak);
    benchmark::DoNotOptimize(rms);
  }
}
BENCHMARK(BM_ReadMeter);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("periods rendered: %llu\n", static_cast<unsigned long long>(g_renders));
  return 0;
}
