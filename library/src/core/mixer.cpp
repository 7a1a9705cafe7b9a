#include "core/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio_format.h"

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

namespace {

// The release's step towards its target per frame: 1 - e^(-1 / (time constant in frames)).
const double kReleaseStep = -std::expm1(-1.0 / (LookAheadLimiter::kReleaseSeconds * kSampleRate));

// NaN enters as silence; every other value, infinities included, within +-kMaxInput.
inline float Sanitized(float x) {
  return x == x ? std::clamp(x, -LookAheadLimiter::kMaxInput, LookAheadLimiter::kMaxInput) : 0.0f;
}

}  // namespace

bool LookAheadLimiter::Process(float* io, int frames) {
  if (frames <= 0) return false;
  if (Idle()) {
    // A branch-free scan (it vectorises): most periods hold no over at all.
    int over = 0;
    for (int i = 0; i < 2 * frames; ++i)
      over += !(std::fabs(io[i]) <= 1.0f);  // also counts NaN
    if (over == 0) {
      PassThrough(io, frames);
      return false;
    }
  }
  return Limit(io, frames);
}

// Gain 1 and no over in the window: the frames only go through the delay line, in runs up to
// its wrap, each sample exchanged with the one that entered kLookAheadFrames before it.
void LookAheadLimiter::PassThrough(float* io, int frames) {
  needsHead_ = needsTail_;  // nothing in the window can need a reduction
  frame_ += static_cast<uint64_t>(frames);
  while (frames > 0) {
    const int run = std::min(frames, kLookAheadFrames - delayAt_);
    std::swap_ranges(io, io + 2 * run, delay_.data() + 2 * delayAt_);
    delayAt_ += run;
    if (delayAt_ == kLookAheadFrames) delayAt_ = 0;
    io += 2 * run;
    frames -= run;
  }
}

bool LookAheadLimiter::Limit(float* io, int frames) {
  constexpr unsigned kMask = kQueueSize - 1;
  static_assert((kQueueSize & kMask) == 0 && kQueueSize >= kWindowFrames);
  bool reduced = false;
  for (int f = 0; f < frames; ++f, ++frame_) {
    float* frame = io + 2 * f;
    const float left = Sanitized(frame[0]), right = Sanitized(frame[1]);
    // This frame's need joins the queue; needs it undercuts can never be the minimum again.
    const float peak = std::max(std::fabs(left), std::fabs(right));
    if (peak > 1.0f) {
      const double need = static_cast<double>(kCeiling) / peak;
      while (needsTail_ != needsHead_ && needs_[(needsTail_ - 1) & kMask].gain >= need)
        --needsTail_;
      needs_[needsTail_++ & kMask] = Need{frame_, need};
    }
    while (needsHead_ != needsTail_ && needs_[needsHead_ & kMask].frame + kWindowFrames <= frame_)
      ++needsHead_;
    const double held = needsHead_ != needsTail_ ? needs_[needsHead_ & kMask].gain : 1.0;

    // Down at once to the held need, back up along the release curve, exactly 1 at its end.
    if (held <= release_) {
      release_ = held;
    } else {
      release_ += (held - release_) * kReleaseStep;
      if (held == 1.0 && release_ > 1.0 - kSnap) release_ = 1.0;
    }

    // The two running means. A mean with no value below 1 in it is exactly 1 (and its sum is
    // set back to exact, so rounding never accumulates across limited passages).
    const double old1 = stage1_[stageAt_];
    stage1_[stageAt_] = release_;
    below1_ += (release_ < 1.0) - (old1 < 1.0);
    sum1_ = below1_ ? sum1_ + (release_ - old1) : kAttackFrames;
    const double mean1 = below1_ ? std::min(1.0, sum1_ / kAttackFrames) : 1.0;
    const double old2 = stage2_[stageAt_];
    stage2_[stageAt_] = mean1;
    below2_ += (mean1 < 1.0) - (old2 < 1.0);
    sum2_ = below2_ ? sum2_ + (mean1 - old2) : kAttackFrames;
    const double mean2 = below2_ ? std::min(1.0, sum2_ / kAttackFrames) : 1.0;
    if (++stageAt_ == kAttackFrames) stageAt_ = 0;
    gain_ = static_cast<float>(mean2);
    reduced |= gain_ < 1.0f;

    // The frame that entered kLookAheadFrames ago leaves, scaled; this one takes its place.
    float* delayed = delay_.data() + 2 * delayAt_;
    float out[2] = {delayed[0] * gain_, delayed[1] * gain_};
    delayed[0] = left;
    delayed[1] = right;
    if (++delayAt_ == kLookAheadFrames) delayAt_ = 0;
    for (float& y : out) {
      if (!(std::fabs(y) <= 1.0f)) {  // the envelope missed: bound it, and count it
        y = std::copysign(1.0f, y);
        ++bounded_;
      }
    }
    frame[0] = out[0];
    frame[1] = out[1];
  }
  return reduced;
}

Mixer::~Mixer() = default;

bool Mixer::Publishing() const {
  return publisher_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void Mixer::BeginPublish() {
  publishMutex_.lock();
  if (publishDepth_++ == 0) publisher_.store(std::this_thread::get_id(), std::memory_order_relaxed);
}

void Mixer::EndPublish() noexcept {
  if (--publishDepth_ > 0) {
    publishMutex_.unlock();
    return;
  }
  const uint64_t end = pushed_;
  const bool wait = std::exchange(waitWanted_, false);
  committed_.store(end, std::memory_order_release);
  publisher_.store(std::thread::id(), std::memory_order_relaxed);
  publishMutex_.unlock();
  // Without an audio thread the commands are taken in here, so that a caller sees its change at
  // once, as the only renderer would at its next period.
  if (wait || !audioThread_.load(std::memory_order_acquire)) AwaitTaken(end);
}

MixerCommand* Mixer::Reserve() {
  if (pushed_ - taken_.load(std::memory_order_acquire) >= kQueueSize) {
    // Full: what is written goes out now (a scope this large is not taken as one), and the
    // caller waits for room.
    committed_.store(pushed_, std::memory_order_release);
    AwaitTaken(pushed_ - kQueueSize + 1);
  }
  return &queue_[pushed_ % kQueueSize];
}

void Mixer::AwaitTaken(uint64_t end) noexcept {
  for (;;) {
    if (taken_.load(std::memory_order_acquire) >= end) return;
    if (!audioThread_.load(std::memory_order_acquire)) {
      // No audio thread: take them in (waiting for an offline render in progress).
      if (AcquireConsumer(true)) {
        TakeCommands();
        ReleaseConsumer();
      }
      continue;
    }
    // Counted before the last look, so the period that takes them posts for this thread. A post
    // owed to a thread that found its commands taken wakes some later waiter early; it looks again.
    waiters_.fetch_add(1);
    if (taken_.load() >= end) return;
    if (!takenSignal_.WaitFor(kStallMs) && taken_.load(std::memory_order_acquire) < end &&
        AcquireConsumer(false)) {
      // No period for kStallMs: the device's callback has stopped coming. Take them in here;
      // a period that comes meanwhile finds the consumer's part held and plays silence.
      TakeCommands();
      ReleaseConsumer();
    }
  }
}

bool Mixer::AcquireConsumer(bool wait) noexcept {
  for (;;) {
    bool expected = false;
    if (consuming_.compare_exchange_weak(expected, true, std::memory_order_acquire,
                                         std::memory_order_relaxed))
      return true;
    if (!wait && expected) return false;
    if (expected) std::this_thread::yield();
  }
}

void Mixer::TakeCommands() noexcept {
  const uint64_t end = committed_.load(std::memory_order_acquire);
  uint64_t at = taken_.load(std::memory_order_relaxed);
  if (at == end) return;
  for (; at < end; ++at)
    queue_[at % kQueueSize].Run();
  taken_.store(end);  // before the waiters are counted: one counted after sees it taken
  for (int n = waiters_.exchange(0); n > 0; --n)
    takenSignal_.Post();
}

void Mixer::SetAudioThread(bool running) {
  audioThread_.store(running, std::memory_order_release);
  if (!running) {
    // Whatever the last periods did not take is taken in now.
    PublishLock lock(*this);
  }
}

bool Mixer::AddVoice(MixerVoice* voice) {
  PublishLock lock(*this);
  if (hostVoices_ >= kMaxVoices) return false;
  ++hostVoices_;
  Post(
      [this, voice] {
        if (voiceCount_ < kMaxVoices) voices_[voiceCount_++] = voice;
      },
      false);
  return true;
}

void Mixer::RemoveVoice(MixerVoice* voice) {
  PublishLock lock(*this);
  --hostVoices_;
  Post(
      [this, voice] {
        for (int i = 0; i < voiceCount_; ++i) {
          if (voices_[i] == voice) {
            // Keep the order of the others: a voice's place in the sum does not change under it.
            std::move(voices_.begin() + i + 1, voices_.begin() + voiceCount_, voices_.begin() + i);
            voices_[--voiceCount_] = nullptr;
            return;
          }
        }
      },
      true);
}

void Mixer::Render(float* out, int frames) {
  DenormalsOff denormalsOff;
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  const bool audioThread = audioThread_.load(std::memory_order_relaxed);
  if (!AcquireConsumer(!audioThread)) {
    // A caller is taking the commands in after a stall: this period is silence.
    skippedPeriods_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const uint64_t first = renderedFrames_.load(std::memory_order_relaxed);
  TakeCommands();
  nextFrame_.store(first + static_cast<uint64_t>(frames), std::memory_order_release);
  for (int i = 0; i < voiceCount_; ++i)
    voices_[i]->MixInto(out, frames);
  if (limiter_.Process(out, frames))
    limitedPeriods_.store(limitedPeriods_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  boundedSamples_.store(limiter_.BoundedSamples(), std::memory_order_relaxed);
  const uint64_t rendered = first + static_cast<uint64_t>(frames);
  renderedFrames_.store(rendered, std::memory_order_release);
  ReleaseConsumer();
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

void Mixer::PeekPending(float* out) {
  DenormalsOff denormalsOff;
  AcquireConsumer(true);
  LookAheadLimiter copy = limiter_;
  ReleaseConsumer();
  std::fill(out, out + 2 * kLookAheadFrames, 0.0f);
  copy.Process(out, kLookAheadFrames);
}

int Mixer::VoiceCount() const {
  auto* self = const_cast<Mixer*>(this);
  PublishLock lock(*self);
  return hostVoices_;
}

uint64_t Mixer::LimitedPeriods() const {
  return limitedPeriods_.load(std::memory_order_relaxed);
}

uint64_t Mixer::BoundedSamples() const {
  return boundedSamples_.load(std::memory_order_relaxed);
}

uint64_t Mixer::RenderedFrames() const {
  return renderedFrames_.load(std::memory_order_acquire);
}

uint64_t Mixer::NextFrame() const {
  return nextFrame_.load(std::memory_order_acquire);
}

}  // namespace tavrine
