#include "core/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrine {

float SoftLimit(float x) {
  if (std::isnan(x)) return 0.0f;
  const double a = std::fabs(static_cast<double>(x));
  if (a <= kLimiterKnee) return x;
  const double room = 1.0 - kLimiterKnee;  // exact: the knee is a float
  const double y = kLimiterKnee + room * std::tanh((a - kLimiterKnee) / room);
  return std::copysign(static_cast<float>(y), x);
}

bool Mixer::AddVoice(MixerVoice* voice) {
  PublishLock lock(lock_);
  if (voiceCount_ >= kMaxVoices) return false;
  voices_[voiceCount_++] = voice;
  return true;
}

void Mixer::RemoveVoice(MixerVoice* voice) {
  PublishLock lock(lock_);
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
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  PublishLock lock(lock_);
  for (int i = 0; i < voiceCount_; ++i)
    voices_[i]->MixInto(out, frames);
  // A branch-free scan first (it vectorises): most periods never reach the knee.
  int over = 0;
  for (int i = 0; i < 2 * frames; ++i)
    over += !(std::fabs(out[i]) <= kLimiterKnee);  // also counts NaN
  if (over > 0) {
    ++limitedPeriods_;
    for (int i = 0; i < 2 * frames; ++i)
      out[i] = SoftLimit(out[i]);
  }
  renderedFrames_ += static_cast<uint64_t>(frames);
}

int Mixer::VoiceCount() const {
  PublishLock lock(lock_);
  return voiceCount_;
}

uint64_t Mixer::LimitedPeriods() const {
  PublishLock lock(lock_);
  return limitedPeriods_;
}

uint64_t Mixer::RenderedFrames() const {
  PublishLock lock(lock_);
  return renderedFrames_;
}

}  // namespace tavrine
