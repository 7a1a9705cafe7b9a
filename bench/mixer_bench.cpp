// Cost of one 10 ms period: the mixer summing N voices (and one voice the limiter acts on), N looping players
// through the whole path (decode worker pass, optional time-stretch, gains, mix), rendered offline, and the
// players' mixing alone (decoding done outside the timed part), steady or in a fade.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/library_context.h"
#include "fixtures.h"
#include "support/text.h"
#include "tavrine.h"

namespace {

using tavrine::LibraryContext;

// A voice that adds a constant buffer, so the mixer itself is measured.
class ConstantVoice : public tavrine::MixerVoice {
 public:
  void MixInto(float* out, int frames) override {
    for (int i = 0; i < 2 * frames; ++i)
      out[i] += 0.001f * (i & 7);
  }
};

void BM_MixerCore(benchmark::State& state) {
  tavrine::Mixer mixer;
  std::vector<ConstantVoice> voices(static_cast<size_t>(state.range(0)));
  for (auto& v : voices)
    mixer.AddVoice(&v);
  std::vector<float> out(2 * LibraryContext::kPeriodFrames);
  for (auto _ : state) {
    mixer.Render(out.data(), LibraryContext::kPeriodFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * LibraryContext::kPeriodFrames);
}
BENCHMARK(BM_MixerCore)->Arg(1)->Arg(8)->Arg(32);

// A voice over full scale all the time (a 441 Hz sine of amplitude 1.5), so every period goes
// through the limiter's gain envelope rather than straight through its delay.
class OverVoice : public tavrine::MixerVoice {
 public:
  void MixInto(float* out, int frames) override {
    for (int i = 0; i < frames; ++i, ++at_) {
      const float s = 1.5f * std::sin(6.283185307f * 441.0f * static_cast<float>(at_ % 48000) / 48000.0f);
      out[2 * i] += s;
      out[2 * i + 1] += s;
    }
  }

 private:
  long at_ = 0;
};

void BM_MixerCoreLimiting(benchmark::State& state) {
  tavrine::Mixer mixer;
  OverVoice voice;
  mixer.AddVoice(&voice);
  std::vector<float> out(2 * LibraryContext::kPeriodFrames);
  for (auto _ : state) {
    mixer.Render(out.data(), LibraryContext::kPeriodFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * LibraryContext::kPeriodFrames);
}
BENCHMARK(BM_MixerCoreLimiting);

void PlayersPeriod(benchmark::State& state, float rate) {
  tavrine::InitOffline();
  std::u16string path = tavrine::Utf8ToUtf16(tavrine::fixtures::Path(tavrine::fixtures::kStereoTone));
  for (int i = 0; i < state.range(0); ++i) {
    OpusPlayer* p = OpusPlayer_Create();
    OpusPlayer_LoadFile(p, path.c_str());
    OpusPlayer_SetLoop(p, 1);
    OpusPlayer_SetPlaybackRateHQ(p, rate, 1);
    OpusPlayer_Play(p);
  }
  std::vector<float> out(2 * LibraryContext::kPeriodFrames);
  for (auto _ : state) {
    LibraryContext::Current()->RenderOffline(out.data(), LibraryContext::kPeriodFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * LibraryContext::kPeriodFrames);
  Opus_FinalizeAll();
}

// N looping players, decoded ahead outside the timing, so only the audio thread's work counts:
// ring reads, ramps, gains, fades, the sum and the limiter.
void PlayersMixOnly(benchmark::State& state, int fadeMs) {
  tavrine::InitOffline();
  LibraryContext& context = *LibraryContext::Current();
  std::u16string path = tavrine::Utf8ToUtf16(tavrine::fixtures::Path(tavrine::fixtures::kStereoTone));
  for (int i = 0; i < state.range(0); ++i) {
    OpusPlayer* p = OpusPlayer_Create();
    OpusPlayer_LoadFile(p, path.c_str());
    OpusPlayer_SetLoop(p, 1);
    OpusPlayer_SetVolume(p, 0.1f);
    if (fadeMs > 0) OpusPlayer_StartFadeIn(p, fadeMs);
    OpusPlayer_Play(p);
  }
  std::vector<float> out(2 * LibraryContext::kPeriodFrames);
  for (auto _ : state) {
    state.PauseTiming();
    context.decoder().RunPass();
    state.ResumeTiming();
    context.mixer().Render(out.data(), LibraryContext::kPeriodFrames);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * LibraryContext::kPeriodFrames);
  Opus_FinalizeAll();
}

void BM_PlayersMixSteady(benchmark::State& state) {
  PlayersMixOnly(state, 0);
}
void BM_PlayersMixFading(benchmark::State& state) {
  PlayersMixOnly(state, 3600 * 1000);  // an hour: fading for the whole run
}
BENCHMARK(BM_PlayersMixSteady)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayersMixFading)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

void BM_PlayersDirect(benchmark::State& state) {
  PlayersPeriod(state, 1.0f);
}
void BM_PlayersStretched(benchmark::State& state) {
  PlayersPeriod(state, 1.25f);
}
BENCHMARK(BM_PlayersDirect)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlayersStretched)->Arg(1)->Arg(8)->Unit(benchmark::kMicrosecond);

}  // namespace
