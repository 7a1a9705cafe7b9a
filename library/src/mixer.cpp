/*
 * Sums the registered voices into one buffer, then clamps it. The methods share one recursive
 * lock, so another thread cannot change the voice table during a mix. Voices fill the front of the
 * table without gaps, and their pointers are borrowed, not owned.
 */
#include "mixer.h"

#include <algorithm>
#include <cstring>

namespace tavrine {

bool Mixer::AddVoice(MixerVoice* voice) {
  PublishLock lock(lock_);
  if (voiceCount_ >= kMaxVoices) return false;
  voices_[voiceCount_++] = voice;
  return true;
}

void Mixer::RemoveVoice(MixerVoice* voice) {
  PublishLock lock(lock_);
  // A voice that is not registered leaves the table as it was.
  for (int i = 0; i < voiceCount_; ++i) {
    if (voices_[i] == voice) {
      // Keep the order of the others: a voice's place in the sum does not change under it.
      std::move(voices_.begin() + i + 1, voices_.begin() + voiceCount_, voices_.begin() + i);
      voices_[--voiceCount_] = nullptr;
      return;
    }
  }
}

void Mixer::Render(float* out, int frames) {
  // Voices add to the buffer, so it must start silent; with no voices the output is silence.
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  PublishLock lock(lock_);
  for (int i = 0; i < voiceCount_; ++i)
    voices_[i]->MixInto(out, frames);
  bool clipped = false;
  for (int i = 0; i < 2 * frames; ++i) {
    float s = out[i];
    if (!(s >= -1.0f && s <= 1.0f)) {  // also true for NaN
      clipped = true;
      out[i] = s > 1.0f ? 1.0f : (s < -1.0f ? -1.0f : 0.0f);
    }
  }
  if (clipped) ++clippedPeriods_;
  renderedFrames_ += static_cast<uint64_t>(frames);
}

int Mixer::VoiceCount() const {
  PublishLock lock(lock_);
  return voiceCount_;
}

uint64_t Mixer::ClippedPeriods() const {
  PublishLock lock(lock_);
  return clippedPeriods_;
}

uint64_t Mixer::RenderedFrames() const {
  PublishLock lock(lock_);
  return renderedFrames_;
}

}  // namespace tavrine
