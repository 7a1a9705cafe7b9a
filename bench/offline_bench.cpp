// Cost of one 10 ms period of output for the paths the engine's targets name, rendered offline
// through the C API: a player beside a playing crossfade deck, N SE voices fired again and
// again, and the baseline for the stretched player, libopusfile decoding and SoundTouch
// stretching at 1.25x with the player's high-quality settings and nothing else.
#include <benchmark/benchmark.h>
#include <opusfile.h>
#include <soundtouch/SoundTouch.h>

#include <string>
#include <vector>

#include "core/library_context.h"
#include "fixtures.h"
#include "support/text.h"
#include "tavrine.h"

namespace {

using tavrine::LibraryContext;
constexpr int kPeriod = LibraryContext::kPeriodFrames;

std::u16string Fixture(const char* name) {
  return tavrine::Utf8ToUtf16(tavrine::fixtures::Path(name));
}

void RenderPeriods(benchmark::State& state) {
  std::vector<float> out(2 * kPeriod);
  for (auto _ : state) {
    LibraryContext::Current()->RenderOffline(out.data(), kPeriod);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPeriod);
}

// One looping player and the crossfade manager playing the same file, as the demo runs them.
void BM_PlayerAndCrossfadeDeck(benchmark::State& state) {
  tavrine::InitOffline();
  const std::u16string path = Fixture(tavrine::fixtures::kStereoTone);
  OpusPlayer* p = OpusPlayer_Create();
  OpusPlayer_LoadFile(p, path.c_str());
  OpusPlayer_SetLoop(p, 1);
  OpusPlayer_Play(p);
  OpusCrossfade* c = OpusCrossfade_Create();
  OpusCrossfade_Play(c, Fixture(tavrine::fixtures::kLongTone).c_str(), 0);
  RenderPeriods(state);
  Opus_FinalizeAll();
}
BENCHMARK(BM_PlayerAndCrossfadeDeck)->Unit(benchmark::kMicrosecond);

// N voices of the pool all sounding the 250 ms ping, each fired again when it has ended.
void BM_SeVoicesFiring(benchmark::State& state) {
  tavrine::InitOffline();
  const int voices = static_cast<int>(state.range(0));
  OpusSePool_Init(voices);
  const std::u16string ping = Fixture(tavrine::fixtures::kSePing);
  constexpr int kPeriodsPerPing = 25;  // 250 ms
  std::vector<float> out(2 * kPeriod);
  int period = 0;
  for (auto _ : state) {
    if (period++ % kPeriodsPerPing == 0) {
      for (int v = 0; v < voices; ++v)
        OpusSePool_Play(ping.c_str(), 0.1f);
    }
    LibraryContext::Current()->RenderOffline(out.data(), kPeriod);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPeriod);
  Opus_FinalizeAll();
}
BENCHMARK(BM_SeVoicesFiring)->Arg(8)->Arg(64)->Unit(benchmark::kMicrosecond);

// libopusfile and SoundTouch alone: what the 1.25x high-quality player cannot do for less.
void BM_DecodeStretchBaseline(benchmark::State& state) {
  int error = 0;
  OggOpusFile* file = op_open_file(tavrine::fixtures::Path(tavrine::fixtures::kStereoTone).c_str(), &error);
  if (file == nullptr) {
    state.SkipWithError("cannot open the fixture");
    return;
  }
  soundtouch::SoundTouch stretcher;
  stretcher.setSampleRate(48000);
  stretcher.setChannels(2);
  stretcher.setPitch(1.0);
  stretcher.setRate(1.0);
  stretcher.setTempo(1.25);
  stretcher.setSetting(SETTING_USE_QUICKSEEK, 0);
  stretcher.setSetting(SETTING_USE_AA_FILTER, 1);
  std::vector<float> in(2 * kPeriod);
  std::vector<float> out(2 * kPeriod);
  for (auto _ : state) {
    int made = 0;
    while (made < kPeriod) {
      made += static_cast<int>(stretcher.receiveSamples(out.data() + 2 * made, kPeriod - made));
      if (made >= kPeriod) break;
      int got = op_read_float_stereo(file, in.data(), 2 * kPeriod);
      if (got <= 0) {
        op_pcm_seek(file, 0);
        continue;
      }
      stretcher.putSamples(in.data(), static_cast<unsigned>(got));
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kPeriod);
  op_free(file);
}
BENCHMARK(BM_DecodeStretchBaseline)->Unit(benchmark::kMicrosecond);

}  // namespace
