// Driving the library through Opus_InitEx and Opus_Render in tests: bring-up with options, the
// host's render paced against the decode threads (so a HOST render never runs a player dry,
// whatever the machine's load), and voices of exact test signals mixed in beside the players.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "core/library_context.h"
#include "core/mixer.h"
#include "core/player.h"
#include "core/sample_ring.h"
#include "tavrine.h"

namespace tavrine::testing {

inline OpusInitOptions Options(int32_t output, int32_t rate = 0, int32_t period = 0) {
  OpusInitOptions options{};
  options.size = sizeof options;
  options.output = output;
  options.sampleRate = rate;
  options.periodFrames = period;
  return options;
}

// Brings the library up through the C API; false (with the test failed) when it does not come up.
inline bool InitEx(int32_t output, int32_t rate = 0, int32_t period = 0) {
  const OpusInitOptions options = Options(output, rate, period);
  const int32_t up = Opus_InitEx(&options);
  EXPECT_EQ(up, 1) << Opus_GetLastError();
  return up == 1;
}

// Waits until the ring of every player holds `chunks` chunks of its current request ahead of the
// audio (or the rest of its stream), failing the test after a minute.
inline void WaitForDecodeAhead(uint32_t chunks) {
  LibraryContext& context = *LibraryContext::Current();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  for (;;) {
    bool ahead = true;
    for (auto& [handle, player] : context.players().Snapshot())
      ahead = ahead && player->Urgency() >= chunks;
    if (ahead) return;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the decode threads did not get " << chunks << " chunks ahead within a minute";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// `frames` frames of Opus_Render at `rate`, in calls of `chunk` frames (the last one shorter).
// In HOST mode the calls wait, whenever what they may mix next could reach past what the decode
// threads must keep ahead (the refill mark), until they are that far ahead again; a real host's
// calls come at the pace of its device, which the decode threads outrun.
inline std::vector<float> RenderInChunks(long frames, int chunk, int rate, int period) {
  const bool host = LibraryContext::Current()->mode() == OutputMode::kHost;
  // The ring's head chunk may be partly played: one chunk less than the refill mark is sure.
  constexpr uint32_t kAhead = ChunkRing::kRefillMark - 1;
  std::vector<float> out(2 * static_cast<size_t>(frames));
  long since = 0;  // output frames rendered since the last wait
  for (long done = 0; done < frames;) {
    const int n = static_cast<int>(std::min<long>(chunk, frames - done));
    const double mixedAhead = static_cast<double>(since + n) * kSampleRate / rate + period + 64;
    if (host && mixedAhead > (kAhead - 1) * 256.0) {
      WaitForDecodeAhead(kAhead);
      since = 0;
    }
    if (Opus_Render(out.data() + 2 * done, n) != 1) {
      ADD_FAILURE() << "Opus_Render of " << n << " frames at " << done << ": " << Opus_GetLastError();
      break;
    }
    done += n;
    since += n;
  }
  return out;
}

// A voice of an exact sine (double precision, from the mixer's frame count) on both channels.
class SineVoice : public MixerVoice {
 public:
  SineVoice(Mixer& mixer, double hz, float amplitude) : mixer_(mixer), hz_(hz), amplitude_(amplitude) {}
  void MixInto(float* out, int frames) override {
    const uint64_t first = mixer_.RenderedFrames();
    for (int f = 0; f < frames; ++f) {
      // The phase reduced in whole cycles before the sine, so it stays exact however long it runs.
      const double cycles =
          std::fmod(hz_ * static_cast<double>(first + static_cast<uint64_t>(f)), kSampleRate);
      const float v = amplitude_ * static_cast<float>(std::sin(2 * M_PI * cycles / kSampleRate));
      out[2 * f] += v;
      out[2 * f + 1] += v;
    }
  }

 private:
  Mixer& mixer_;
  const double hz_;
  const float amplitude_;
};

// A voice of one impulse of `value` on both channels at mixer frame `at`.
class ImpulseVoice : public MixerVoice {
 public:
  ImpulseVoice(Mixer& mixer, uint64_t at, float value) : mixer_(mixer), at_(at), value_(value) {}
  void MixInto(float* out, int frames) override {
    const uint64_t first = mixer_.RenderedFrames();
    if (at_ >= first && at_ < first + static_cast<uint64_t>(frames)) {
      out[2 * (at_ - first)] += value_;
      out[2 * (at_ - first) + 1] += value_;
    }
  }

 private:
  Mixer& mixer_;
  const uint64_t at_;
  const float value_;
};

}  // namespace tavrine::testing
