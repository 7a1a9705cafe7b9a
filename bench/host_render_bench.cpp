// What Opus_Render costs its caller.
//
// BM_HostRender: the host's audio thread in TAVRINE_OUTPUT_HOST, against the floor of the same mix
// (eight looping sound effects on two buses, which need no decode thread) rendered straight by
// the mixer, period by period, with nothing of the API around it. The host's rows add the
// library's lock-free hold, the period buffer's copy and at 44.1 kHz the rate converter. One
// iteration is 10 ms of output; items are output frames.
//
// BM_OfflineTenMinutes: TAVRINE_OUTPUT_OFFLINE, ten minutes of one looping player (and of a player
// beside a crossfade deck: two streams, as the demo plays) decoded and mixed on the calling
// thread in calls of 8192 frames; the counter is seconds (wall clock, of the calls alone) per
// minute of audio.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "core/library_context.h"
#include "fixtures.h"
#include "support/text.h"
#include "tavrine.h"

namespace {

using tavrine::LibraryContext;

std::u16string Fixture(const char* name) {
  return tavrine::Utf8ToUtf16(tavrine::fixtures::Path(name));
}

bool Init(int32_t output, int32_t rate) {
  OpusInitOptions options{};
  options.size = sizeof options;
  options.output = output;
  options.sampleRate = rate;
  return Opus_InitEx(&options) == 1;
}

// Eight looping sound effects of the long tone, four on each of two buses.
bool MakeMix() {
  if (OpusSePool_Init(8) != 1) return false;
  OpusBus* buses[2] = {OpusBus_Create(), OpusBus_Create()};
  const std::u16string path = Fixture(tavrine::fixtures::kLongTone);
  for (int v = 0; v < 8; ++v) {
    OpusSeParams params;
    OpusSePool_DefaultParams(&params);
    params.volume = 0.1f;
    params.pan = -0.5f + 0.125f * static_cast<float>(v);
    params.flags = TAVRINE_SE_LOOP;
    params.bus = buses[v % 2];
    if (OpusSePool_PlayEx(path.c_str(), &params) < 0) return false;
  }
  return true;
}

// Arguments: the output (0 the mixer alone, the floor; else TAVRINE_OUTPUT_HOST + 1), the rate,
// the frames of each call (one 10 ms of output is made of calls of that size).
void BM_HostRender(benchmark::State& state) {
  const bool floor = state.range(0) == 0;
  const int rate = static_cast<int>(state.range(1));
  const int call = static_cast<int>(state.range(2));
  if (!(floor ? Init(TAVRINE_OUTPUT_OFFLINE, 0) : Init(TAVRINE_OUTPUT_HOST, rate)) || !MakeMix()) {
    state.SkipWithError(Opus_GetLastError());
    Opus_FinalizeAll();
    return;
  }
  const int perIteration = rate / 100;
  std::vector<float> out(2 * static_cast<size_t>(perIteration));
  tavrine::Mixer& mixer = LibraryContext::Current()->mixer();
  for (auto _ : state) {
    if (floor) {
      mixer.Render(out.data(), perIteration);
    } else {
      for (int done = 0; done < perIteration; done += call)
        Opus_Render(out.data() + 2 * done, std::min(call, perIteration - done));
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * perIteration);
  Opus_FinalizeAll();
}
BENCHMARK(BM_HostRender)
    ->ArgNames({"host", "rate", "call"})
    ->Args({0, 48000, 480})
    ->Args({1, 48000, 480})
    ->Args({1, 48000, 128})
    ->Args({1, 44100, 441})
    ->Unit(benchmark::kMicrosecond);

void BM_OfflineTenMinutes(benchmark::State& state) {
  constexpr long kFrames = 10L * 60 * 48000;
  const bool twoStreams = state.range(0) == 2;
  std::vector<float> out(2 * TAVRINE_MAX_RENDER_FRAMES);
  double seconds = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (!Init(TAVRINE_OUTPUT_OFFLINE, 0)) {
      state.SkipWithError(Opus_GetLastError());
      return;
    }
    OpusPlayer* p = OpusPlayer_Create();
    OpusPlayer_LoadFile(p, Fixture(tavrine::fixtures::kLongTone).c_str());
    OpusPlayer_SetLoop(p, 1);
    OpusPlayer_Play(p);
    if (twoStreams) {
      OpusCrossfade* c = OpusCrossfade_Create();
      OpusCrossfade_Play(c, Fixture(tavrine::fixtures::kStereoTone).c_str(), 1);
    }
    state.ResumeTiming();
    const auto start = std::chrono::steady_clock::now();
    for (long done = 0; done < kFrames; done += TAVRINE_MAX_RENDER_FRAMES)
      Opus_Render(out.data(),
                  static_cast<int32_t>(std::min<long>(TAVRINE_MAX_RENDER_FRAMES, kFrames - done)));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    benchmark::DoNotOptimize(out.data());
    state.PauseTiming();
    Opus_FinalizeAll();
    state.ResumeTiming();
  }
  state.counters["s_per_audio_minute"] = seconds / static_cast<double>(state.iterations()) / 10.0;
}
BENCHMARK(BM_OfflineTenMinutes)
    ->ArgName("streams")
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
