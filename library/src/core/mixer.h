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
// Threads: Render runs on the audio thread (or the caller of an offline render); it takes no
// lock. Every change reaches it as a command (Post): the voices' setters copy what they change
// into a command, the audio thread runs the commands at the start of its next period, so what
// a voice mixes is the audio thread's alone. Callers that need to see the result wait for that
// period (at most one); setters of plain values do not wait. AddVoice, RemoveVoice, Publish and
// Post are for any other thread; WakeAtFrame for any, the audio thread included. A publish scope
// is recursive so that code holding it (to change several voices in the same period) may call
// voice setters that post themselves.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>

#include "core/mix_bus.h"
#include "support/wake_signal.h"

namespace tavrine {

class Mixer;

// Where the sounds of a voice that routes each of its sounds itself (the SE pool) go in one
// block: the sum of each bus, or the mix itself for the master. Audio thread only.
class MixTargets {
 public:
  // The sum a sound of bus `slot` (0..MixBus::kMaxBuses) adds into: its bus's, or the mix for the
  // master and for a slot with no bus; null while that bus is frozen (paused and ramped out): the
  // sound then waits where it is, unmixed.
  float* For(int slot) const {
    MixBus* bus = buses_[slot];
    if (!bus) return out_;
    if (bus->Frozen()) return nullptr;
    bus->mixed = true;
    return bus->sum.data();
  }
  // Every sound into `out`, whatever its bus (a voice mixed on its own: tests, benchmarks).
  explicit MixTargets(float* out) : buses_(kNoBuses), out_(out) {}
  // Whether bus `slot` is frozen (paused and ramped out): its sounds wait, unmixed.
  bool Frozen(int slot) const {
    const MixBus* bus = buses_[slot];
    return bus && bus->Frozen();
  }
  // A sound of bus `slot` plays (for the ducks that bus triggers).
  void MarkSounding(int slot) const {
    if (MixBus* bus = buses_[slot]) bus->sounding = true;
  }

 private:
  friend class Mixer;
  MixTargets(MixBus* const* buses, float* out) : buses_(buses), out_(out) {}
  static constexpr MixBus* kNoBuses[MixBus::kMaxBuses + 1] = {};
  MixBus* const* buses_;
  float* out_;
};

// One source of sound in the mix (a player, a crossfade deck, the sound-effect pool).
class MixerVoice {
 public:
  virtual ~MixerVoice() = default;
  // Adds `frames` interleaved stereo frames of this voice into `out`. Audio thread only (or the
  // thread that holds the mixer's consumer part): no heap allocation, no I/O, no lock, no user
  // callback.
  virtual void MixInto(float* out, int frames) = 0;
  // Whether it plays now (started, not paused, not ended), as the ducks of its bus see it. Audio
  // thread only, after MixInto.
  virtual bool Sounding() const { return true; }
  // Whether mixing moves it on: something of it plays, ramps out or waits for a scheduled start,
  // on a bus that is not frozen (`targets` says which are; the mixer skips a voice that does not
  // route itself when its bus is frozen). While no voice needs time, the output may rest (the
  // device is closed after a quiet second, LibraryContext). Same thread as Sounding, after the
  // period's commands.
  virtual bool NeedsTime(const MixTargets& targets) const {
    (void)targets;
    return Sounding();
  }
  // A voice made with `routesItself` mixes through these instead of MixInto: each of its sounds
  // into its own bus (targets.For), marking the buses whose ducks its sounds trigger. Same rules.
  virtual void MixIntoBuses(MixTargets& targets, int frames) {
    (void)targets;
    (void)frames;
  }
  // Audio thread, in the command that takes bus `slot` out of the mix: a voice that routes
  // itself sends its sounds there to the master.
  virtual void BusDetached(int slot) { (void)slot; }

 protected:
  explicit MixerVoice(bool routesItself = false) : routesItself_(routesItself) {}

 private:
  friend class Mixer;
  const bool routesItself_;
  int bus_ = 0;  // the audio thread's: the bus slot it is mixed into, 0 the master
};

// The master stage: a look-ahead peak limiter that keeps the sum of the voices within [-1, 1].
//
// The mix leaves it kLookAheadFrames later. Every sample's need, kCeiling / max(|L|, |R|) when
// that peak is over full scale and 1 otherwise, is held as the minimum over the last
// kWindowFrames (10 ms), released towards 1 along a one-pole curve (kReleaseSeconds), then
// smoothed by two running means of kAttackFrames each. Each mean only averages values at or below
// the need of every sample still inside the delay, so by the time a sample leaves the delay the
// gain has come down to what it needs, along an S-shaped attack over the whole look-ahead, with
// no step of more than 1 / kAttackFrames of the reduction between samples. One gain serves both
// channels (the stereo image stays put); the samples are only ever scaled, never reshaped.
//
// While the mix stays within full scale and the gain is 1, samples pass bit for bit (a period
// then costs a scan and a copy through the delay line). The release snaps to exactly 1 once it
// is within kSnap of it, so after an over the stage becomes bit-transparent again. NaN enters as
// 0 and magnitudes are bounded by kMaxInput (infinities included) before anything is measured,
// so no value of a voice can poison the state. A final bound at full scale guarantees |y| <= 1;
// it only acts on what the envelope could not catch, and counts what it touches.
//
// Measured against the knee this replaced (y = x up to 0.9, a tanh curve from there to full
// scale) by bench/limiter_bench.cpp, on two full-scale tones summed (440 + 660 Hz, 2 s, peak
// 1.91), two 0.6 tones (peak 1.14), music-like material peaking at 0.97 alone and the same at
// gain 1.6 (peak 1.55; tests/fixtures/music_like.h, 4 s); energies in dB relative to the
// output's power, "ideal" the input scaled by its least-squares gain, "reference" the input:
//                          knee / limiter
//                          tones, peak 1.91   tones, peak 1.14   music, peak 0.97   music x1.6, peak 1.55
//   peak                   1.0000 / 1.0000    0.9985 / 1.0000    0.9604 / 0.9700    1.0000 / 1.0000
//   distortion products    -12.4 / -100.7 dB  -25.7 / -100.7 dB  -71.1 dB / none    -19.6 / -15.5 dB
//   products at >= 5 kHz   -37.3 / -160.3 dB  -48.7 / -159.8 dB
//   aliased (inharmonic)   -68.7 / -100.7 dB  -90.8 / -100.7 dB
//   products at >= 13 kHz  -54.8 / -151.5 dB  -72.0 / -151.7 dB  -87.8 / -142.4 dB  -56.0 / -136.4 dB
//   error >= 5 kHz, ideal  -37.5 / -150.9 dB  -48.7 / -152.5 dB  -76.9 dB / none    -39.8 / -44.2 dB
//   SNR against reference  9.5 / 6.5 dB       23.9 / 18.0 dB     71.0 dB / exact    18.7 / 12.4 dB
//   largest error          0.91 / 0.91        0.15 / 0.14        0.0096 / 0         0.55 / 0.55
// The tones are measured over their second second (the limiter settled), products there as the
// power off the two tones, on the 220 Hz grid from 5 kHz, and off that grid; for the music, as
// what the ideal leaves. Nothing in the inputs lies at or above 13 kHz. The final bound acted on
// none of these signals.
//
// The knee bends every sample above 0.9, so it changes music that never reaches full scale, and
// its products spread over the whole spectrum. The limiter's only product is the slow change of
// its gain: on steady tones it holds still (nothing aliased, nothing high), music within full
// scale is not touched at all. On loud music its error is the level it takes away around the
// overs, for tens of milliseconds where the knee flattens only the tops of the waves: more of it
// against one scale of the input and against the unscaled reference, but less at 5 kHz and up
// and none at 13 kHz and up, where the knee's harmonics land.
class LookAheadLimiter {
 public:
  static constexpr int kAttackFrames = 49;                        // each of the two means
  static constexpr int kLookAheadFrames = 2 * kAttackFrames - 2;  // 96 frames, 2 ms
  // A need is held this long (10 ms, more than a look-ahead and a cycle of a 100 Hz tone), so the
  // gain does not ripple from one cycle of a steady tone to the next.
  static constexpr int kWindowFrames = 480;
  static_assert(kWindowFrames > kLookAheadFrames, "a need is held until its sample has left");
  static constexpr float kCeiling = 1.0f - 1.0f / 65536;  // what an over is brought to
  static constexpr float kMaxInput = 1048576.0f;          // 2^20: 120 dB over full scale
  static constexpr double kReleaseSeconds = 0.05;         // time constant of the release
  static constexpr double kSnap = 1e-5;                   // the release ends at 1 from here

  // Replaces `frames` interleaved stereo frames in place with the limited output, which lags
  // kLookAheadFrames behind. True when the gain was below 1 on any of them.
  bool Process(float* io, int frames);
  // The gain applied to the last frame that left (1 when transparent).
  float Gain() const { return gain_; }
  // Samples the final bound has changed so far.
  uint64_t BoundedSamples() const { return bounded_; }
  // True when the gain is 1 and no need is held: no over in the last kWindowFrames.
  bool Idle() const { return release_ == 1.0 && below1_ == 0 && below2_ == 0; }

 private:
  void PassThrough(float* io, int frames);
  bool Limit(float* io, int frames);

  struct Need {
    uint64_t frame;
    double gain;
  };
  static constexpr unsigned kQueueSize = 512;  // holds a window's needs, one per frame at most

  std::array<float, 2 * kLookAheadFrames> delay_{};
  int delayAt_ = 0;
  // The needs that can still be the window's minimum, in rising order (a monotonic queue).
  std::array<Need, kQueueSize> needs_{};
  unsigned needsHead_ = 0, needsTail_ = 0;
  uint64_t frame_ = 0;
  double release_ = 1.0;
  // The two running means: the last kAttackFrames inputs of each, their sums and how many of
  // them are below 1 (none: the mean is exactly 1, whatever the sum's rounding).
  std::array<double, kAttackFrames> stage1_ = Ones(), stage2_ = Ones();
  int stageAt_ = 0;
  double sum1_ = kAttackFrames, sum2_ = kAttackFrames;
  int below1_ = 0, below2_ = 0;
  float gain_ = 1.0f;
  uint64_t bounded_ = 0;

  static constexpr std::array<double, kAttackFrames> Ones() {
    std::array<double, kAttackFrames> ones{};
    for (double& v : ones)
      v = 1.0;
    return ones;
  }
};

// The calling thread's floating-point control register (MXCSR on x86-64, FPCR on aarch64, 0
// elsewhere), and whether it flushes denormals to zero (tests, debug texts).
uint64_t FloatControlWord();
bool DenormalsFlushed();

// A change for the audio thread: a small callable, copied in whole with what it captured, that
// the mixer runs once at the start of a period, before any voice is mixed.
class MixerCommand {
 public:
  static constexpr size_t kCapacity = 112;
  template <class F>
  void Set(const F& f) {
    static_assert(sizeof(F) <= kCapacity && alignof(F) <= 16, "a command's captures must fit its slot");
    static_assert(std::is_trivially_copyable_v<F> && std::is_trivially_destructible_v<F>,
                  "a command captures plain values (pointers, numbers): it is copied and never destroyed");
    new (storage_) F(f);
    run_ = [](void* p) { (*static_cast<F*>(p))(); };
  }
  void Run() { run_(storage_); }

 private:
  void (*run_)(void*) = nullptr;
  alignas(16) unsigned char storage_[kCapacity];
};

class Mixer {
 public:
  static constexpr int kMaxVoices = 256;
  // Commands that may wait to be taken; producers beyond it wait for the audio thread.
  static constexpr uint32_t kQueueSize = 1024;
  // How long a caller waits for a period before it takes the changes in itself: the device's
  // callback has stopped coming (a suspended process, a driver that hangs).
  static constexpr int64_t kStallMs = 250;

  ~Mixer();

  // A publish scope: commands posted while one is held on this thread are taken by one period,
  // together, once the outermost scope ends; that end waits until the audio thread has taken
  // them when any of them asked to be waited for. Recursive. The audio thread never takes it:
  // it only serialises the threads that post.
  class PublishLock {
   public:
    explicit PublishLock(Mixer& mixer) : mixer_(&mixer) { mixer_->BeginPublish(); }
    PublishLock(PublishLock&& other) noexcept : mixer_(other.mixer_) { other.mixer_ = nullptr; }
    PublishLock(const PublishLock&) = delete;
    PublishLock& operator=(const PublishLock&) = delete;
    PublishLock& operator=(PublishLock&&) = delete;
    ~PublishLock() { unlock(); }
    void unlock() noexcept {
      if (mixer_) std::exchange(mixer_, nullptr)->EndPublish();
    }

   private:
    Mixer* mixer_;
  };

  // Registers a voice; false when kMaxVoices are registered already. The voice is mixed from the
  // next period on. Not on the audio thread.
  bool AddVoice(MixerVoice* voice);
  // Unregisters a voice. When it returns, MixInto of that voice is neither running nor called
  // again, so the caller may free it (on its own thread). Not on the audio thread, and not
  // inside a publish scope (it waits for the period that takes it).
  void RemoveVoice(MixerVoice* voice);

  // Every change posted under one scope is heard from the same frame on. Hold it only to post
  // (no decoding, no file I/O): other posting threads wait for it, the audio thread does not.
  PublishLock Publish() { return PublishLock(*this); }
  // True on a thread that holds a publish scope: what it posts is taken when the scope ends.
  bool Publishing() const;

  // Posts `command` for the audio thread. `wait`: the outermost scope's end returns only once a
  // period has taken it (so that what it changed is seen by the caller); else it returns at
  // once. Without an audio thread (offline, or before the device runs), the posting thread takes
  // the commands itself when the scope ends. Never on the audio thread.
  template <class F>
  void Post(const F& command, bool wait) {
    PublishLock lock(*this);
    MixerCommand* slot = Reserve();
    slot->Set(command);
    ++pushed_;
    waitWanted_ = waitWanted_ || wait;
  }

  // Set by the output device while its callback renders this mixer: posted commands are taken by
  // the audio thread, and posting threads wait for it. False (the default): they take them in.
  void SetAudioThread(bool running);

  // ---- Rest. Frames rendered in a row with no voice needing time and the limiter idle (0 once
  // one does); lock-free. The device's keeper rests the output on it.
  uint64_t QuietFrames() const { return quietFrames_.load(std::memory_order_acquire); }
  // Runs the commands posted so far and says whether any voice needs time now (a start, a
  // resume): what wakes a resting output. Not on the audio thread; meant for when there is none.
  bool NeedsTime();
  // While set, every outermost publish scope that ends with no audio thread posts `signal` after
  // taking its commands in, so the resting output's keeper looks at them. Null: none. Any thread.
  void SetPostSignal(WakeSignal* signal) { postSignal_.store(signal, std::memory_order_release); }

  // The master limiter's delay: Render's output is this many frames behind the mix.
  static constexpr int kLookAheadFrames = LookAheadLimiter::kLookAheadFrames;

  // Renders `frames` interleaved stereo frames (2 * frames floats): the commands posted so far
  // are run, then all voices summed, through the look-ahead limiter, so the output is
  // kLookAheadFrames behind the mix. Counts the periods in which the limiter's gain was below 1
  // (LimitedPeriods). Takes no lock and allocates nothing. False when the period was skipped
  // (silence, the mix not moved on: see SkippedPeriods); the output clock counts such frames
  // apart (OutputClock::SkippedMix).
  bool Render(float* out, int frames);
  // The kLookAheadFrames frames of the mix still inside the limiter's delay, as they would leave
  // it were nothing more mixed (2 * kLookAheadFrames floats); the mixer is not changed. For
  // offline renders that want all of a mix (tests). Not on the audio thread.
  void PeekPending(float* out);

  // ---- Buses. Slots 1..kMaxBuses; 0 is the master. Each posts a command (none waits, except
  // DetachBus); the caller keeps `bus` alive until DetachBus of its slot has returned, and
  // serialises attaching, detaching and routing (a voice is never routed to a slot being
  // detached). Not on the audio thread.
  static constexpr int kMaxBuses = MixBus::kMaxBuses;
  void AttachBus(int slot, MixBus* bus);
  // The bus leaves the mix: its voices go to the master, the ducks it takes or triggers go.
  // Waits for the period that takes it (not inside a publish scope), so the bus may be freed.
  void DetachBus(int slot);
  // Mixes `voice` into bus `slot` (0: the master) from the next period on.
  void SetVoiceBus(MixerVoice* voice, int slot);
  // Volume in [0, 1] (0 while muted), slewed at most 1 / kRampFrames a frame (as a player's level).
  void SetBusVolume(int slot, float volume, bool muted);
  // A paused bus ramps out (kRampFrames), then its voices are not mixed (they freeze).
  void SetBusPaused(int slot, bool paused);
  // While a voice of bus `trigger` sounds, bus `target` goes to `gain` (in [0, 1)) over
  // attackFrames and back to 1 over releaseFrames after the last stops; gain 1 removes it (the
  // envelope still goes back at its release rate).
  void SetDuck(int target, int trigger, float gain, int attackFrames, int releaseFrames);
  // The master's volume, in [0, 1], slewed as a bus's, before the limiter.
  void SetMasterVolume(float volume);
  // Levels of bus `bus`'s output, or of the mixer's output (after the limiter) for null; any
  // thread, lock-free.
  static void ReadLevels(const MixBus& bus, float peak[2], float rms[2]) { bus.meter.Read(peak, rms); }
  void ReadMasterLevels(float peak[2], float rms[2]) const { masterMeter_.Read(peak, rms); }
  // The limiter's gain on the last frame rendered; any thread, lock-free.
  float LimiterGain() const { return limiterGain_.load(std::memory_order_relaxed); }

  int VoiceCount() const;
  uint64_t LimitedPeriods() const;
  // Output samples the limiter's final bound changed (0 unless its envelope missed an over).
  uint64_t BoundedSamples() const;
  // Frames mixed so far, lock-free; the output heard lags kLookAheadFrames behind. Inside Render
  // (a voice's MixInto or a command) it is the mixer frame of the period's first frame: the count
  // moves on once the period is mixed.
  uint64_t RenderedFrames() const;
  // The first frame of the next period to take commands: what a start issued now is timed from.
  // Lock-free. A command posted right after may still miss that period and be taken one later
  // (a start then catches up on its timeline).
  uint64_t NextFrame() const;
  // Periods skipped because another thread was taking the commands in (the audio thread had
  // stalled past kStallMs); their output is silence.
  uint64_t SkippedPeriods() const { return skippedPeriods_.load(std::memory_order_relaxed); }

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
  void BeginPublish();
  void EndPublish() noexcept;
  // A free slot for the next command (publish scope held); waits for room when the queue is full.
  MixerCommand* Reserve();
  // Waits until the commands before `end` have been taken, by the audio thread or, without one
  // or past a stall, by this thread.
  void AwaitTaken(uint64_t end) noexcept;
  // Takes the consumer's part: true when this thread may run commands and mix. `wait`: spins
  // until it has it (offline and posting threads); else one try (the audio thread).
  bool AcquireConsumer(bool wait) noexcept;
  void ReleaseConsumer() noexcept { consuming_.store(false, std::memory_order_release); }
  // Runs the committed commands (consumer's part held) and wakes the threads waiting for them.
  void TakeCommands() noexcept;
  // Mixes one block (at most MixBus::kBlockFrames) through the buses into `out`.
  void MixThroughBuses(float* out, int frames);
  // Bus `bus`'s sum, through its gains, added into `out`; measured by its meter.
  void FinishBus(MixBus& bus, float* out, int frames);
  // The master's volume over the mix.
  void ApplyMaster(float* out, int frames);
  // Whether any voice needs time or the limiter still holds a gain (consumer's part held).
  bool AnyVoiceNeedsTime() const;

  // ---- Posting threads: under publishMutex_.
  std::recursive_mutex publishMutex_;
  std::atomic<std::thread::id> publisher_{};  // the thread holding publishMutex_, if any
  int publishDepth_ = 0;
  bool waitWanted_ = false;
  uint64_t pushed_ = 0;  // commands written
  int hostVoices_ = 0;   // voices registered, counted where AddVoice decides

  // ---- Between the two sides: a single-producer ring (the producer is whoever holds
  // publishMutex_), taken by the consumer.
  std::array<MixerCommand, kQueueSize> queue_;
  alignas(64) std::atomic<uint64_t> committed_{0};  // commands visible to the consumer
  alignas(64) std::atomic<uint64_t> taken_{0};      // commands run
  std::atomic<bool> consuming_{false};              // a thread renders or runs commands (never two)
  std::atomic<bool> audioThread_{false};
  std::atomic<int> waiters_{0};  // threads sleeping on taken_, each owed a post
  CountingSemaphore takenSignal_;

  // ---- The consumer's (the audio thread's, or whoever holds consuming_).
  std::array<MixerVoice*, kMaxVoices> voices_{};
  int voiceCount_ = 0;
  LookAheadLimiter limiter_;
  std::array<MixBus*, kMaxBuses + 1> buses_{};  // by slot; [0] unused (the master)
  int busCount_ = 0;
  LinearGain master_;
  // Written by the consumer, read by anyone.
  LevelMeter masterMeter_;
  std::atomic<float> limiterGain_{1.0f};
  std::atomic<uint64_t> limitedPeriods_{0};
  std::atomic<uint64_t> boundedSamples_{0};
  std::atomic<uint64_t> renderedFrames_{0};
  std::atomic<uint64_t> nextFrame_{0};
  std::atomic<uint64_t> skippedPeriods_{0};
  std::atomic<uint64_t> quietFrames_{0};
  std::atomic<WakeSignal*> postSignal_{nullptr};
  WakeSignal* frameSignal_ = nullptr;
  std::atomic<uint64_t> wakeAtFrame_{kNoWake};
  std::atomic<bool> frameWakeDue_{false};
};

}  // namespace tavrine
