#include "core/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "support/wake_signal.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <pmmintrin.h>
#include <xmmintrin.h>
#define TAVRINE_MXCSR 1
#elif defined(__aarch64__)
#define TAVRINE_FPCR 1
#endif

namespace tavrine {
namespace {

#if TAVRINE_MXCSR
constexpr uint64_t kFlushBits = _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON;  // FTZ | DAZ
uint64_t ReadControl() {
  return _mm_getcsr();
}
void WriteControl(uint64_t word) {
  _mm_setcsr(static_cast<unsigned int>(word));
}
#elif TAVRINE_FPCR
constexpr uint64_t kFlushBits = uint64_t{1} << 24;  // FZ
uint64_t ReadControl() {
  uint64_t word;
  __asm__ __volatile__("mrs %0, fpcr" : "=r"(word));
  return word;
}
void WriteControl(uint64_t word) {
  __asm__ __volatile__("msr fpcr, %0" : : "r"(word));
}
#else
constexpr uint64_t kFlushBits = 0;
uint64_t ReadControl() {
  return 0;
}
void WriteControl(uint64_t) {}
#endif

// Denormals flushed to zero for the scope; the previous control word is put back after it,
// its sticky exception flags included, so the mix leaves no trace in the caller's register.
class DenormalsOff {
 public:
  DenormalsOff() : saved_(ReadControl()) {
    if (kFlushBits) WriteControl(saved_ | kFlushBits);
  }
  ~DenormalsOff() {
    if (kFlushBits) WriteControl(saved_);
  }
  DenormalsOff(const DenormalsOff&) = delete;
  DenormalsOff& operator=(const DenormalsOff&) = delete;

 private:
  const uint64_t saved_;
};

}  // namespace

uint64_t FloatControlWord() {
  return ReadControl();
}

bool DenormalsFlushed() {
  return kFlushBits != 0 && (ReadControl() & kFlushBits) == kFlushBits;
}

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
  DenormalsOff denormalsOff;
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  PublishLock lock(lock_);
  for (int i = 0; i < voiceCount_; ++i)
    voices_[i]->MixInto(out, frames);
  // A branch-free scan first (it vectorises): most periods never reach the knee.
  int over = 0;
  for (int i = 0; i < 2 * frames; ++i)
    over += !(std::fabs(out[i]) <= kLimiterKnee);  // also counts NaN
  if (over > 0) {
    limitedPeriods_.store(limitedPeriods_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    for (int i = 0; i < 2 * frames; ++i)
      out[i] = SoftLimit(out[i]);
  }
  const uint64_t rendered = renderedFrames_.load(std::memory_order_relaxed) + static_cast<uint64_t>(frames);
  renderedFrames_.store(rendered, std::memory_order_release);
  // The earliest frame asked for is due: clear the request, then wake its thread. A request
  // made meanwhile that is earlier still is due too, so the exchange may take it along.
  uint64_t due = wakeAtFrame_.load(std::memory_order_acquire);
  while (due <= rendered) {
    if (wakeAtFrame_.compare_exchange_weak(due, kNoWake, std::memory_order_acq_rel)) {
      frameWakeDue_.store(true, std::memory_order_release);
      if (frameSignal_) frameSignal_->Post();
      break;
    }
  }
}

void Mixer::WakeAtFrame(uint64_t frame) {
  uint64_t current = wakeAtFrame_.load(std::memory_order_relaxed);
  while (frame < current && !wakeAtFrame_.compare_exchange_weak(current, frame, std::memory_order_acq_rel)) {
  }
}

int Mixer::VoiceCount() const {
  PublishLock lock(lock_);
  return voiceCount_;
}

uint64_t Mixer::LimitedPeriods() const {
  return limitedPeriods_.load(std::memory_order_relaxed);
}

uint64_t Mixer::RenderedFrames() const {
  return renderedFrames_.load(std::memory_order_acquire);
}

uint64_t Mixer::NextFrame() const {
  PublishLock lock(lock_);
  return renderedFrames_.load(std::memory_order_relaxed);
}

}  // namespace tavrine
