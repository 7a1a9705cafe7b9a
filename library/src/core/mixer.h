// The mixer core: sums every voice into interleaved stereo float frames, with no device.
//
// Render mixes with denormals flushed to zero (FTZ and DAZ on x86-64, FZ on aarch64): a fade or
// a filter tail decaying into the denormal range would otherwise cost many times the normal
// time per operation. The caller's floating-point control register is put back afterwards.
//
// Render also serves as the library's frame clock for work that waits on the audio: once the
// rendered-frame count reaches the earliest frame asked for with WakeAtFrame, it posts the
// frame signal (lock-free), so the waiting thread sleeps until then, with no timer.
//
// Threads: Render runs on the audio thread (or the caller of an offline render). AddVoice,
// RemoveVoice and Publish are for any other thread; WakeAtFrame for any, the audio thread
// included. The publish lock is recursive so that code holding it (to change several voices in
// the same period) may call voice setters that take it themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <mutex>

namespace tavrine {

class WakeSignal;

// One source of sound in the mix (a player, a crossfade deck, a sound-effect voice).
class MixerVoice {
 public:
  virtual ~MixerVoice() = default;
  // Adds `frames` interleaved stereo frames of this voice into `out`. Audio thread only, called
  // with the publish lock held: no heap allocation, no I/O, no other lock, no user callback.
  virtual void MixInto(float* out, int frames) = 0;
};

// The limiter that keeps the sum of the voices within [-1, 1] without wrap-around. Samples with
// |x| <= kLimiterKnee pass bit for bit; above, y = knee + (1 - knee) tanh((|x| - knee) / (1 - knee))
// with x's sign: value and slope are continuous at the knee, the curve rises monotonically and
// approaches full scale without passing it (+-inf give +-1). NaN becomes 0.
//
// Why not a hard clamp at 1: both were measured on two full-scale tones summed (440 + 660 Hz,
// 1 s, peak 1.91) and on two 0.6 tones (peak 1.14), energies relative to the output's power:
//                          hard clamp      soft, knee 0.9
//   peak                   1.0000/1.0000   1.0000/0.9985
//   largest sample step    0.144/0.086     0.144/0.086   (set by the zero crossings)
//   distortion products    -12.4/-25.8 dB  -12.4/-25.7 dB
//   products at >= 5 kHz   -36.0/-45.2 dB  -37.3/-48.7 dB
//   aliased (inharmonic)   -57.1/-64.8 dB  -68.7/-90.8 dB
// Same total distortion, but the soft knee puts less of it in the harsh high harmonics and far
// less in aliases, which fold back as tones unrelated to the music. A lower knee softens more
// (knee 0.5: aliases -96 dB) but bends material that never came near full scale.
constexpr float kLimiterKnee = 0.9f;
float SoftLimit(float x);

// The calling thread's floating-point control register (MXCSR on x86-64, FPCR on aarch64, 0
// elsewhere), and whether it flushes denormals to zero (tests, debug texts).
uint64_t FloatControlWord();
bool DenormalsFlushed();

class Mixer {
 public:
  static constexpr int kMaxVoices = 256;
  using PublishLock = std::unique_lock<std::recursive_mutex>;

  // Registers a voice; false when kMaxVoices are registered already. The voice is mixed from the
  // next period on. Not on the audio thread.
  bool AddVoice(MixerVoice* voice);
  // Unregisters a voice. When it returns, MixInto of that voice is neither running nor called
  // again, so the caller may free it (on its own thread). Not on the audio thread.
  void RemoveVoice(MixerVoice* voice);

  // Excludes Render while held: every change made under one lock is heard from the same frame
  // on. Hold it only to publish state that is already built (no decoding, no file I/O).
  PublishLock Publish() { return PublishLock(lock_); }

  // Renders `frames` interleaved stereo frames (2 * frames floats) of all voices, summed and
  // passed through SoftLimit. Counts the periods in which the limiter acted (LimitedPeriods).
  void Render(float* out, int frames);

  int VoiceCount() const;
  uint64_t LimitedPeriods() const;
  // Frames rendered so far, lock-free. Inside Render (a voice's MixInto) it is the mixer frame
  // of the period's first frame: the count moves on once the period is mixed.
  uint64_t RenderedFrames() const;
  // The frame the next Render starts with, read under the publish lock (so never in the middle
  // of a period): what a start issued now is timed from. Not on the audio thread.
  uint64_t NextFrame() const;

  // The signal Render posts when a frame asked for with WakeAtFrame has been rendered. Set once,
  // before the first Render; null (the default) posts nothing.
  void SetFrameSignal(WakeSignal* signal) { frameSignal_ = signal; }
  // Asks for the frame signal once `frame` frames have been rendered in all (at once when they
  // have been already, at the end of the next Render). Requests fold into the earliest; each
  // post answers every request made before it, so the woken thread asks again for what is left.
  // Lock-free.
  void WakeAtFrame(uint64_t frame);
  // True (once) when Render posted the frame signal since the last call.
  bool TakeFrameWake() { return frameWakeDue_.exchange(false, std::memory_order_acq_rel); }

 private:
  static constexpr uint64_t kNoWake = std::numeric_limits<uint64_t>::max();
  mutable std::recursive_mutex lock_;
  std::array<MixerVoice*, kMaxVoices> voices_{};
  int voiceCount_ = 0;
  // Written by Render only (one at a time, under the lock), read by anyone without the lock.
  std::atomic<uint64_t> limitedPeriods_{0};
  std::atomic<uint64_t> renderedFrames_{0};
  WakeSignal* frameSignal_ = nullptr;
  std::atomic<uint64_t> wakeAtFrame_{kNoWake};
  std::atomic<bool> frameWakeDue_{false};
};

}  // namespace tavrine
