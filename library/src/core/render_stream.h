// The library's output as the host pulls it (Opus_Render, in the HOST and OFFLINE modes): the
// mixer rendered in periods of a fixed size at 48 kHz, converted to the host's rate when that
// differs, handed out in whatever counts the host asks for.
//
// Fixed periods make the output independent of how the host cuts it: the mixer sees the same
// periods (the same command boundaries, the same blocks for the converter) whether the host asks
// for 1 frame at a time or 8192, so the bytes are the same. The cost is up to one period of
// latency (the rest of a period waits for the host's next call), which is what a device's period
// costs too. At 48 kHz a request that covers a whole period while none is waiting is rendered
// straight into the host's buffer.
//
// The conversion is speexdsp's resampler (a windowed-sinc polyphase filter, exact for the ratio
// of the two rates) at quality 5: what is not the tone lies over 109 dB below a 1 kHz tone at
// every rate measured (tests/library/host_render_test), and 92 % of the output's band passes. It
// was picked over libsamplerate's sinc (as clean at 1.7 times the cost at 44.1 kHz, ten times at
// 96 kHz) and soxr (which allocates while it runs and converts in bursts). With the filter's
// leading zeros skipped it is centred, so output frame n carries the mix at time n / rate
// exactly (OutputClock::MixFrameOf). Its state and every buffer are made by Create: Render
// allocates nothing, takes no lock and calls no user code (with an inline decoder, the decode
// pass before each period does all three: OFFLINE mode is not real-time).
//
// Threads: one thread renders at a time (the caller keeps it so); Description from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct SpeexResamplerState_;  // speexdsp's resampler

namespace tavrine {

class DecodeWorker;
class Mixer;
class OutputClock;

class RenderStream {
 public:
  // Periods of `periodFrames` of `mixer`'s output, converted to `rate`, counted on `clock` as they
  // are handed out. `inlineDecoder` (OFFLINE): its jobs are decoded on the rendering thread
  // before each period. Null with `cause` when the converter cannot be made.
  static std::unique_ptr<RenderStream> Create(Mixer& mixer, DecodeWorker* inlineDecoder, int rate,
                                              int periodFrames, OutputClock& clock, std::string* cause);
  ~RenderStream();
  RenderStream(const RenderStream&) = delete;
  RenderStream& operator=(const RenderStream&) = delete;

  // Fills `frames` (> 0) interleaved stereo frames at the output's rate, then advances the clock.
  void Render(float* out, int frames) noexcept;
  // e.g. ", resampled from the 48000 Hz mix by speexdsp 1.2.1 (quality 5)"; empty at 48 kHz.
  std::string Description() const;

 private:
  RenderStream(Mixer& mixer, DecodeWorker* inlineDecoder, int rate, int periodFrames, OutputClock& clock);
  // One period of the mix into `out` (a decode pass first, with an inline decoder).
  void MixPeriod(float* out) noexcept;
  // Makes frames ready at the output's rate (at least one): a period of the mix as it is, or
  // converted, mixing new periods as the converter needs them.
  void Refill() noexcept;

  Mixer& mixer_;
  DecodeWorker* const decoder_;
  OutputClock& clock_;
  const int rate_;
  const int period_;
  SpeexResamplerState_* converter_ = nullptr;  // null at 48 kHz
  // A period of the mix (2 * period_ floats); with a converter, its frames from mixAt_ on
  // (mixLeft_ of them) are not converted yet.
  std::vector<float> mix_;
  int mixAt_ = 0, mixLeft_ = 0;
  // Frames ready for the host: readyLeft_ of them from readyAt_, in mix_ at 48 kHz, else in
  // converted_.
  std::vector<float> converted_;
  float* ready_ = nullptr;
  int readyAt_ = 0, readyLeft_ = 0;
};

}  // namespace tavrine
