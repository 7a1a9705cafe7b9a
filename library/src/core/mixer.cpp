#include "core/mixer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/audio_format.h"

#if defined(__SSE2__)
#include <immintrin.h>
// The meters' AVX2 pass is picked at run time. Not on Windows: GCC there does not align the stack
// for 32-byte spills.
#if defined(__GNUC__) && !defined(_WIN32)
#define TAVRINE_MIXER_AVX 1
#endif
#endif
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
  if (!audioThread_.load(std::memory_order_acquire))
    if (WakeSignal* signal = postSignal_.load(std::memory_order_acquire)) signal->Post();
}

bool Mixer::NeedsTime() {
  AcquireConsumer(true);
  TakeCommands();
  const bool needs = AnyVoiceNeedsTime();
  ReleaseConsumer();
  return needs;
}

bool Mixer::AnyVoiceNeedsTime() const {
  if (!limiter_.Idle()) return true;
  const MixTargets targets(buses_.data(), nullptr);
  for (int i = 0; i < voiceCount_; ++i) {
    const MixerVoice* voice = voices_[i];
    if (!voice->routesItself_ && targets.Frozen(voice->bus_)) continue;  // held where it is
    if (voice->NeedsTime(targets)) return true;
  }
  return false;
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

bool Mixer::Render(float* out, int frames) {
  DenormalsOff denormalsOff;
  std::memset(out, 0, sizeof(float) * 2 * static_cast<size_t>(frames));
  const bool audioThread = audioThread_.load(std::memory_order_relaxed);
  if (!AcquireConsumer(!audioThread)) {
    // A caller is taking the commands in after a stall: this period is silence.
    skippedPeriods_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const uint64_t first = renderedFrames_.load(std::memory_order_relaxed);
  TakeCommands();
  nextFrame_.store(first + static_cast<uint64_t>(frames), std::memory_order_release);
  if (busCount_ == 0) {
    MixTargets master(buses_.data(), out);  // every slot empty: all of it into `out`
    for (int i = 0; i < voiceCount_; ++i) {
      MixerVoice* voice = voices_[i];
      if (voice->routesItself_)
        voice->MixIntoBuses(master, frames);
      else
        voice->MixInto(out, frames);
    }
  } else {
    // Through the buses' sums, a block at a time; the frame count moves on with each block, so
    // that a voice reads its block's first frame from RenderedFrames as it does a period's.
    for (int done = 0; done < frames;) {
      const int n = std::min(frames - done, MixBus::kBlockFrames);
      MixThroughBuses(out + 2 * done, n);
      done += n;
      if (done < frames)
        renderedFrames_.store(first + static_cast<uint64_t>(done), std::memory_order_release);
    }
  }
  ApplyMaster(out, frames);
  if (limiter_.Process(out, frames))
    limitedPeriods_.store(limitedPeriods_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  boundedSamples_.store(limiter_.BoundedSamples(), std::memory_order_relaxed);
  limiterGain_.store(limiter_.Gain(), std::memory_order_relaxed);
  masterMeter_.Add(out, frames);
  quietFrames_.store(AnyVoiceNeedsTime() ? 0 : quietFrames_.load(std::memory_order_relaxed) + frames,
                     std::memory_order_release);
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
  return true;
}

void Mixer::MixThroughBuses(float* out, int frames) {
  for (int s = 1; s <= kMaxBuses; ++s) {
    if (!buses_[s]) continue;
    buses_[s]->mixed = false;
    buses_[s]->sounding = false;
  }
  MixTargets targets(buses_.data(), out);
  for (int i = 0; i < voiceCount_; ++i) {
    MixerVoice* voice = voices_[i];
    if (voice->routesItself_) {
      voice->MixIntoBuses(targets, frames);
      continue;
    }
    MixBus* bus = buses_[voice->bus_];
    if (!bus) {
      voice->MixInto(out, frames);
      continue;
    }
    if (bus->Frozen()) continue;  // a paused bus holds its voices where they are
    bus->mixed = true;
    voice->MixInto(bus->sum.data(), frames);  // zero at rest: see FinishBus
    bus->sounding = bus->sounding || voice->Sounding();
  }
  for (int s = 1; s <= kMaxBuses; ++s)
    if (buses_[s]) FinishBus(*buses_[s], out, frames);
}

void Mixer::FinishBus(MixBus& bus, float* out, int frames) {
  // A removed duck leaves once its envelope is back at 1.
  for (uint32_t mask = bus.duckMask; mask; mask &= mask - 1) {
    const int trigger = __builtin_ctz(mask) + 1;
    Duck& d = bus.ducks[trigger];
    if (d.gain >= 1.0f && d.value >= 1.0f) {
      d = Duck{};
      bus.duckMask &= ~(1u << (trigger - 1));
    }
  }
  // Each duck's envelope heads for its gain while a voice of its trigger sounds, else for 1.
  bool ducksSteady = true;
  float duck = 1.0f;
  for (uint32_t mask = bus.duckMask; mask; mask &= mask - 1) {
    const int trigger = __builtin_ctz(mask) + 1;
    Duck& d = bus.ducks[trigger];
    const MixBus* from = buses_[trigger];
    const float goal = from && from->sounding && d.gain < 1.0f ? d.gain : 1.0f;
    ducksSteady = ducksSteady && d.value == goal;
    duck = std::min(duck, d.value);
  }
  float* sum = bus.sum.data();
  if (ducksSteady && bus.level.Steady() && bus.run.Steady()) {
    if (!bus.mixed) {
      bus.meter.AddSilence(frames);
      return;
    }
    // One pass: scaled, added to the mix, measured, and the sum zeroed for the next block.
    bus.meter.AddScaled(sum, out, frames, bus.level.value * bus.run.value * duck);
    return;
  }
  // Ramping: every gain moves a step a frame (the sum is zero when nothing was mixed).
  for (int f = 0; f < frames; ++f) {
    float gain = bus.level.Next() * bus.run.Next();
    float duckNow = 1.0f;
    for (uint32_t mask = bus.duckMask; mask; mask &= mask - 1) {
      const int trigger = __builtin_ctz(mask) + 1;
      Duck& d = bus.ducks[trigger];
      const MixBus* from = buses_[trigger];
      const float goal = from && from->sounding && d.gain < 1.0f ? d.gain : 1.0f;
      if (d.value > goal)
        d.value = std::max(goal, d.value - d.attack);
      else if (d.value < goal)
        d.value = std::min(goal, d.value + d.release);
      duckNow = std::min(duckNow, d.value);
    }
    gain *= duckNow;
    sum[2 * f] *= gain;
    sum[2 * f + 1] *= gain;
    out[2 * f] += sum[2 * f];
    out[2 * f + 1] += sum[2 * f + 1];
  }
  bus.meter.Add(sum, frames);
  std::memset(sum, 0, sizeof(float) * 2 * static_cast<size_t>(frames));  // ready for the next block
}

void Mixer::ApplyMaster(float* out, int frames) {
  if (master_.Steady()) {
    const float gain = master_.value;
    if (gain == 1.0f) return;  // the mix passes bit for bit
    for (int i = 0; i < 2 * frames; ++i)
      out[i] *= gain;
    return;
  }
  for (int f = 0; f < frames; ++f) {
    const float gain = master_.Next();
    out[2 * f] *= gain;
    out[2 * f + 1] *= gain;
  }
}

void Mixer::AttachBus(int slot, MixBus* bus) {
  Post(
      [this, slot, bus] {
        if (!buses_[slot]) ++busCount_;
        bus->Reset();
        buses_[slot] = bus;
      },
      false);
}

void Mixer::DetachBus(int slot) {
  Post(
      [this, slot] {
        if (!buses_[slot]) return;
        for (int i = 0; i < voiceCount_; ++i) {
          if (voices_[i]->bus_ == slot) voices_[i]->bus_ = 0;
          if (voices_[i]->routesItself_) voices_[i]->BusDetached(slot);
        }
        for (MixBus* other : buses_) {
          if (!other) continue;
          other->ducks[slot] = Duck{};
          other->duckMask &= ~(1u << (slot - 1));
        }
        buses_[slot] = nullptr;
        --busCount_;
      },
      true);
}

void Mixer::SetVoiceBus(MixerVoice* voice, int slot) {
  Post([this, voice, slot] { voice->bus_ = buses_[slot] ? slot : 0; }, false);
}

void Mixer::SetBusVolume(int slot, float volume, bool muted) {
  Post(
      [this, slot, volume, muted] {
        if (MixBus* bus = buses_[slot]) bus->level.target = muted ? 0.0f : volume;
      },
      false);
}

void Mixer::SetBusPaused(int slot, bool paused) {
  Post(
      [this, slot, paused] {
        if (MixBus* bus = buses_[slot]) {
          bus->paused = paused;
          bus->run.target = paused ? 0.0f : 1.0f;
        }
      },
      false);
}

void Mixer::SetDuck(int target, int trigger, float gain, int attackFrames, int releaseFrames) {
  Post(
      [this, target, trigger, gain, attackFrames, releaseFrames] {
        MixBus* bus = buses_[target];
        if (!bus || !buses_[trigger]) return;
        Duck& d = bus->ducks[trigger];
        const uint32_t bit = 1u << (trigger - 1);
        if (gain >= 1.0f) {
          d.gain = 1.0f;  // goes back at its release rate, then leaves
          return;
        }
        if (!(bus->duckMask & bit)) d = Duck{};
        d.gain = gain;
        d.attack = (1.0f - gain) / static_cast<float>(std::max(attackFrames, 1));
        d.release = (1.0f - gain) / static_cast<float>(std::max(releaseFrames, 1));
        bus->duckMask |= bit;
      },
      false);
}

void Mixer::SetMasterVolume(float volume) {
  Post([this, volume] { master_.target = volume; }, false);
}

namespace {

// Over `floats` interleaved stereo samples of `y` (an even count), each scaled by `gain`
// (kScale): adds them into `out` and zeroes them in `y` (kAdd: a bus's sum, left ready for the
// next block), and folds their magnitudes and squares into the channels' peak and sum. One pass,
// sixteen samples a turn in four independent maxima and sums where SSE is there (lanes 0 and 2
// are the left channel), then four at a time, then one.
#if defined(__SSE2__)
// Folds four lanes of maxima and of sums of squares (left, right, left, right) into the channels'
// peak and sum.
inline void FoldLanes(__m128 p, __m128 q, float peak[2], float sum[2]) {
  p = _mm_max_ps(p, _mm_movehl_ps(p, p));  // lanes 0, 1: left, right
  q = _mm_add_ps(q, _mm_movehl_ps(q, q));
  peak[0] = std::max(peak[0], _mm_cvtss_f32(p));
  peak[1] = std::max(peak[1], _mm_cvtss_f32(_mm_shuffle_ps(p, p, 1)));
  sum[0] += _mm_cvtss_f32(q);
  sum[1] += _mm_cvtss_f32(_mm_shuffle_ps(q, q, 1));
}
#endif

template <bool kScale, bool kAdd>
void MeasureRun(float* y, float* out, int floats, float gain, float peak[2], float sum[2]) {
  int i = 0;
#if defined(__SSE2__)
  const __m128 g = _mm_set1_ps(gain);
  const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
  // The magnitude of four samples from y + at, scaled, after adding them into out and zeroing them.
  const auto four = [&](int at) {
    __m128 v = _mm_loadu_ps(y + at);
    if (kScale) v = _mm_mul_ps(v, g);
    if (kAdd) {
      _mm_storeu_ps(out + at, _mm_add_ps(_mm_loadu_ps(out + at), v));
      _mm_storeu_ps(y + at, _mm_setzero_ps());
    }
    return _mm_and_ps(v, magnitude);
  };
  // A NaN sample leaves the peak (max returns its second operand) and enters the sum.
  __m128 p0 = _mm_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
  __m128 q0 = _mm_setzero_ps(), q1 = q0, q2 = q0, q3 = q0;
  for (; i + 16 <= floats; i += 16) {
    const __m128 a0 = four(i), a1 = four(i + 4), a2 = four(i + 8), a3 = four(i + 12);
    p0 = _mm_max_ps(a0, p0);
    p1 = _mm_max_ps(a1, p1);
    p2 = _mm_max_ps(a2, p2);
    p3 = _mm_max_ps(a3, p3);
    q0 = _mm_add_ps(q0, _mm_mul_ps(a0, a0));
    q1 = _mm_add_ps(q1, _mm_mul_ps(a1, a1));
    q2 = _mm_add_ps(q2, _mm_mul_ps(a2, a2));
    q3 = _mm_add_ps(q3, _mm_mul_ps(a3, a3));
  }
  for (; i + 4 <= floats; i += 4) {
    const __m128 a = four(i);
    p0 = _mm_max_ps(a, p0);
    q0 = _mm_add_ps(q0, _mm_mul_ps(a, a));
  }
  FoldLanes(_mm_max_ps(_mm_max_ps(p0, p1), _mm_max_ps(p2, p3)),
            _mm_add_ps(_mm_add_ps(q0, q1), _mm_add_ps(q2, q3)), peak, sum);
#endif
  for (; i < floats; ++i) {
    float v = y[i];
    if (kScale) v *= gain;
    if (kAdd) {
      out[i] += v;
      y[i] = 0.0f;
    }
    peak[i & 1] = std::max(peak[i & 1], std::fabs(v));
    sum[i & 1] += v * v;
  }
}

#if TAVRINE_MIXER_AVX
// As MeasureRun's first step for eight samples from y + at (an inline function rather than a
// lambda: a lambda would not take the caller's target).
template <bool kScale, bool kAdd>
__attribute__((target("avx2,fma"), always_inline)) inline __m256 WideEight(float* y, float* out, int at,
                                                                           __m256 g, __m256 magnitude) {
  __m256 v = _mm256_loadu_ps(y + at);
  if (kScale) v = _mm256_mul_ps(v, g);
  if (kAdd) {
    _mm256_storeu_ps(out + at, _mm256_add_ps(_mm256_loadu_ps(out + at), v));
    _mm256_storeu_ps(y + at, _mm256_setzero_ps());
  }
  return _mm256_and_ps(v, magnitude);
}

// As MeasureRun, 32 samples a turn in four independent maxima and sums of eight lanes (with
// nothing to add, each eight is a masked load, a max and a fused multiply-add); the rest eight
// at a time, then MeasureRun's.
template <bool kScale, bool kAdd>
__attribute__((target("avx2,fma"))) void MeasureRunWide(float* y, float* out, int floats, float gain,
                                                        float peak[2], float sum[2]) {
  const __m256 g = _mm256_set1_ps(gain);
  const __m256 magnitude = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
  __m256 p0 = _mm256_setzero_ps(), p1 = p0, p2 = p0, p3 = p0;
  __m256 q0 = _mm256_setzero_ps(), q1 = q0, q2 = q0, q3 = q0;
  int i = 0;
  for (; i + 32 <= floats; i += 32) {
    const __m256 a0 = WideEight<kScale, kAdd>(y, out, i, g, magnitude);
    const __m256 a1 = WideEight<kScale, kAdd>(y, out, i + 8, g, magnitude);
    const __m256 a2 = WideEight<kScale, kAdd>(y, out, i + 16, g, magnitude);
    const __m256 a3 = WideEight<kScale, kAdd>(y, out, i + 24, g, magnitude);
    p0 = _mm256_max_ps(a0, p0);
    p1 = _mm256_max_ps(a1, p1);
    p2 = _mm256_max_ps(a2, p2);
    p3 = _mm256_max_ps(a3, p3);
    q0 = _mm256_fmadd_ps(a0, a0, q0);
    q1 = _mm256_fmadd_ps(a1, a1, q1);
    q2 = _mm256_fmadd_ps(a2, a2, q2);
    q3 = _mm256_fmadd_ps(a3, a3, q3);
  }
  for (; i + 8 <= floats; i += 8) {
    const __m256 a = WideEight<kScale, kAdd>(y, out, i, g, magnitude);
    p0 = _mm256_max_ps(a, p0);
    q0 = _mm256_fmadd_ps(a, a, q0);
  }
  const __m256 p8 = _mm256_max_ps(_mm256_max_ps(p0, p1), _mm256_max_ps(p2, p3));
  const __m256 q8 = _mm256_add_ps(_mm256_add_ps(q0, q1), _mm256_add_ps(q2, q3));
  FoldLanes(_mm_max_ps(_mm256_castps256_ps128(p8), _mm256_extractf128_ps(p8, 1)),
            _mm_add_ps(_mm256_castps256_ps128(q8), _mm256_extractf128_ps(q8, 1)), peak, sum);
  if (i < floats) MeasureRun<kScale, kAdd>(y + i, kAdd ? out + i : out, floats - i, gain, peak, sum);
}

// Whether the processor has the wide pass's instructions: read once at load, before any render.
const bool g_hasWide = [] {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2") != 0 && __builtin_cpu_supports("fma") != 0;
}();
#else
constexpr bool g_hasWide = false;
#endif
// The pass in use: the wide one where there is one (a test may pick the narrow one).
std::atomic<bool> g_wide{g_hasWide};

template <bool kScale, bool kAdd>
void MeasurePass(float* y, float* out, int floats, float gain, float peak[2], float sum[2]) {
#if TAVRINE_MIXER_AVX
  if (g_wide.load(std::memory_order_relaxed))
    return MeasureRunWide<kScale, kAdd>(y, out, floats, gain, peak, sum);
#endif
  MeasureRun<kScale, kAdd>(y, out, floats, gain, peak, sum);
}

}  // namespace

bool LevelMeter::UseWidePass(bool wide) {
  g_wide.store(wide && g_hasWide, std::memory_order_relaxed);
  return wide && g_hasWide;
}

bool LevelMeter::WidePass() {
  return g_wide.load(std::memory_order_relaxed);
}

void LevelMeter::Add(const float* frames, int count) {
  Measure<false, false>(const_cast<float*>(frames), nullptr, count, 1.0f);
}

void LevelMeter::AddScaled(float* frames, float* out, int count, float gain) {
  if (gain == 1.0f)
    Measure<false, true>(frames, out, count, gain);
  else
    Measure<true, true>(frames, out, count, gain);
}

template <bool kScale, bool kAdd>
void LevelMeter::Measure(float* frames, float* out, int count, float gain) {
  while (count > 0) {
    const int n = std::min(count, kSegmentFrames - segmentFrames_);
    float sum[2] = {0, 0};
    MeasurePass<kScale, kAdd>(frames, out, 2 * n, gain, peak_, sum);
    sum_[0] += sum[0];
    sum_[1] += sum[1];
    segmentFrames_ += n;
    frames += 2 * n;
    if (out) out += 2 * n;
    count -= n;
    if (segmentFrames_ == kSegmentFrames) CloseSegment();
  }
}

void LevelMeter::AddSilence(int count) {
  while (count > 0) {
    const int n = std::min(count, kSegmentFrames - segmentFrames_);
    segmentFrames_ += n;
    count -= n;
    if (segmentFrames_ == kSegmentFrames) CloseSegment();
  }
}

void LevelMeter::CloseSegment() {
  peaks_[segment_] = {peak_[0], peak_[1]};
  sums_[segment_] = {sum_[0], sum_[1]};
  segment_ = (segment_ + 1) % kSegments;
  segmentFrames_ = 0;
  peak_[0] = peak_[1] = 0;
  sum_[0] = sum_[1] = 0;
  // The window's peak and sum over every segment, the sums added in the segments' order.
  float peak[2] = {0, 0};
  double sum[2] = {0, 0};
#if defined(__SSE2__)
  static_assert(kSegments % 2 == 0 && sizeof(peaks_) == sizeof(float) * 2 * kSegments &&
                sizeof(sums_) == sizeof(double) * 2 * kSegments);
  __m128 peaks = _mm_setzero_ps();  // two segments' left, right
#pragma GCC unroll 16
  for (int s = 0; s < kSegments; s += 2)
    peaks = _mm_max_ps(_mm_loadu_ps(peaks_[s].data()), peaks);
  peaks = _mm_max_ps(peaks, _mm_movehl_ps(peaks, peaks));
  peak[0] = _mm_cvtss_f32(peaks);
  peak[1] = _mm_cvtss_f32(_mm_shuffle_ps(peaks, peaks, 1));
  __m128d sums = _mm_setzero_pd();  // left, right
#pragma GCC unroll 32
  for (int s = 0; s < kSegments; ++s)
    sums = _mm_add_pd(sums, _mm_loadu_pd(sums_[s].data()));
  _mm_storeu_pd(sum, sums);
#else
  for (int s = 0; s < kSegments; ++s) {
    for (int c = 0; c < 2; ++c) {
      peak[c] = std::max(peak[c], peaks_[s][c]);
      sum[c] += sums_[s][c];
    }
  }
#endif
  constexpr double kWindowFrames = double{kSegments} * kSegmentFrames;
  const uint32_t at = sequence_.load(std::memory_order_relaxed);
  // A seqlock without fences: each value is stored with release after the odd count, so a reader
  // that loads one (acquire) also sees the count odd or later, and reads again.
  sequence_.store(at + 1, std::memory_order_relaxed);
  for (int c = 0; c < 2; ++c) {
    shownPeak_[c].store(peak[c], std::memory_order_release);
    shownRms_[c].store(static_cast<float>(std::sqrt(sum[c] / kWindowFrames)), std::memory_order_release);
  }
  sequence_.store(at + 2, std::memory_order_release);
}

void LevelMeter::Reset() {
  peaks_ = {};
  sums_ = {};
  segment_ = segmentFrames_ = 0;
  peak_[0] = peak_[1] = 0;
  sum_[0] = sum_[1] = 0;
  const uint32_t at = sequence_.load(std::memory_order_relaxed);
  sequence_.store(at + 1, std::memory_order_relaxed);
  for (int c = 0; c < 2; ++c) {
    shownPeak_[c].store(0.0f, std::memory_order_release);
    shownRms_[c].store(0.0f, std::memory_order_release);
  }
  sequence_.store(at + 2, std::memory_order_release);
}

void LevelMeter::Read(float peak[2], float rms[2]) const {
  for (;;) {
    const uint32_t before = sequence_.load(std::memory_order_acquire);
    if (before & 1u) continue;  // being written (a few stores): look again
    for (int c = 0; c < 2; ++c) {
      peak[c] = shownPeak_[c].load(std::memory_order_acquire);
      rms[c] = shownRms_[c].load(std::memory_order_acquire);
    }
    if (sequence_.load(std::memory_order_relaxed) == before) return;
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
