// The output clock: how many frames have left the library, at the output's rate. A frame leaves
// when the device's callback hands it to SDL, or when Opus_Render copies it into the host's
// buffer; what the mixer has rendered ahead (a host's partly used period) has not left yet.
//
// The frames counted are the limiter's output, so output frame f of a 48 kHz output carries
// mixer frame f - kLookAheadFrames of the mix. At another rate the conversion keeps the timing
// (its filter is centred: no lag of its own), so output frame f carries the mix at mixer frame
// f * 48000 / rate - kLookAheadFrames. A period the mixer skipped (it plays silence while a caller
// takes the changes in after a stalled output, Mixer::SkippedPeriods) leaves without moving the
// mix on: its frames are counted here too, and later output frames carry the mix that much
// later. MixFrameOf says which mixer frame leaves as a given output frame from now on: what a
// start timed against the clock is placed at.
//
// The instance owns it, not the output, so it counts on for the life of an init whatever the
// frames leave through. Threads: Advance by the one thread that hands frames out at a time (the
// device's callback, or the caller of Opus_Render); Next, Rate and MixFrameOf from any thread,
// lock-free.
#pragma once

#include <atomic>
#include <cstdint>

#include "core/audio_format.h"
#include "core/mixer.h"

namespace tavrine {

class OutputClock {
 public:
  // Before any frame leaves (Init, before the output runs).
  void SetRate(int rate) noexcept { rate_ = rate; }
  int Rate() const noexcept { return rate_; }
  // `frames` more have left.
  void Advance(uint64_t frames) noexcept {
    frames_.store(frames_.load(std::memory_order_relaxed) + frames, std::memory_order_release);
  }
  // The index of the next frame to leave: the frames that have left so far.
  uint64_t Next() const noexcept { return frames_.load(std::memory_order_acquire); }
  // A period of `mixFrames` mixer frames was silence the mixer did not render (the writer, as it
  // hands those frames out).
  void SkippedMix(uint64_t mixFrames) noexcept {
    skipped_.store(skipped_.load(std::memory_order_relaxed) + mixFrames, std::memory_order_release);
  }
  // The mixer frame (fractional at a rate other than 48 kHz) whose mix leaves as output frame
  // `frame`, for frames after the last skipped period; negative for the first frames, which
  // carry the limiter's initial silence.
  double MixFrameOf(uint64_t frame) const noexcept {
    return static_cast<double>(frame) * kSampleRate / rate_ - Mixer::kLookAheadFrames -
           static_cast<double>(skipped_.load(std::memory_order_acquire));
  }

 private:
  int rate_ = kSampleRate;
  std::atomic<uint64_t> frames_{0};
  std::atomic<uint64_t> skipped_{0};  // mixer frames of the periods skipped
};

}  // namespace tavrine
