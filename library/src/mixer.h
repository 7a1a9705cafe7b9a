// The mixer core: sums every voice into interleaved stereo float frames, with no device.
//
// Threads: Render runs on the audio thread (or the caller of an offline render). AddVoice,
// RemoveVoice and Publish are for any other thread. The publish lock is recursive so that code
// holding it (to change several voices in the same period) may call voice setters that take it
// themselves.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>

namespace tavrine {

// One source of sound in the mix (a player, a crossfade deck, a sound-effect voice).
class MixerVoice {
 public:
  virtual ~MixerVoice() = default;
  // Adds `frames` interleaved stereo frames of this voice into `out`. Audio thread only, called
  // with the publish lock held: no heap allocation, no I/O, no other lock, no user callback.
  virtual void MixInto(float* out, int frames) = 0;
};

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
  // hard-clamped to [-1, 1]. The clamp is bit-transparent below full scale; NaN becomes 0.
  // Counts the periods that needed clamping (ClippedPeriods).
  void Render(float* out, int frames);

  int VoiceCount() const;
  uint64_t ClippedPeriods() const;
  uint64_t RenderedFrames() const;

 private:
  mutable std::recursive_mutex lock_;
  std::array<MixerVoice*, kMaxVoices> voices_{};
  int voiceCount_ = 0;
  uint64_t clippedPeriods_ = 0;
  uint64_t renderedFrames_ = 0;
};

}  // namespace tavrine
