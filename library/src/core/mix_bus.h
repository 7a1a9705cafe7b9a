// The bus stage of the mixer: level meters, and the audio thread's state of one mix bus.
//
// A bus is a sum of voices that reaches the master through one gain: its volume (0 when muted),
// a run gain that ramps it out and in when it is paused and resumed, and the ducks other buses
// put on it. Each gain moves linearly frame by frame, so a change is never a step: the volume and
// the run by at most 1 / kRampFrames a frame (as a player's level: a full swing takes 5 ms), a
// duck over its attack and its release. Buses feed
// the master only; the master's own volume is one more such gain, before the limiter.
//
// Threads: a MixBus is made and freed on an API thread, and between the command that attaches it
// and the one that detaches it only the audio thread (the mixer's consumer) touches it, except
// its meter's published values, which any thread reads without a lock (LevelMeter::Read).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "core/audio_format.h"

namespace tavrine {

// Peak and RMS per channel over the last kWindowMs, measured in segments of kSegmentFrames. The
// audio thread adds frames; every closed segment republishes the window's values behind a
// sequence count, so a reader takes a handful of atomic loads and never waits.
class LevelMeter {
 public:
  static constexpr int kWindowMs = 300;
  static constexpr int kSegmentFrames = 10 * kSamplesPerMs;
  static constexpr int kSegments = kWindowMs * kSamplesPerMs / kSegmentFrames;

  // Audio thread: measures `count` interleaved stereo frames.
  void Add(const float* frames, int count);
  // Audio thread: adds `count` frames scaled by `gain` into `out` and measures them, zeroing
  // `frames` as it goes, in one pass.
  void AddScaled(float* frames, float* out, int count, float gain);
  // Audio thread: `count` frames of silence (no pass over a buffer).
  void AddSilence(int count);
  // Any thread, lock-free: the last published window.
  void Read(float peak[2], float rms[2]) const;
  // Audio thread: back to silence, published.
  void Reset();
  // Tests: the measuring pass every meter uses from now on, the processor's widest (AVX2 with
  // FMA where it has them) or the SSE2 one; returns whether the wide pass is in use.
  static bool UseWidePass(bool wide);
  // Whether the wide pass (AVX2 with FMA) is the one in use.
  static bool WidePass();

 private:
  void CloseSegment();
  template <bool kScale, bool kAdd>
  void Measure(float* frames, float* out, int count, float gain);

  // The audio thread's.
  std::array<std::array<float, 2>, kSegments> peaks_{};
  std::array<std::array<double, 2>, kSegments> sums_{};
  int segment_ = 0;
  int segmentFrames_ = 0;
  float peak_[2] = {0, 0};
  double sum_[2] = {0, 0};
  // Published: odd while being written.
  std::atomic<uint32_t> sequence_{0};
  std::array<std::atomic<float>, 2> shownPeak_{};
  std::array<std::atomic<float>, 2> shownRms_{};
};

// A gain that moves towards its target by at most `step` a frame, and lands on it exactly.
struct LinearGain {
  float value = 1.0f;
  float target = 1.0f;
  float step = 1.0f / kRampFrames;
  bool Steady() const { return value == target; }
  float Next() {
    if (value < target)
      value = value + step >= target ? target : value + step;
    else if (value > target)
      value = value - step <= target ? target : value - step;
    return value;
  }
};

// What one bus does to another while any member of the trigger plays.
struct Duck {
  float gain = 1.0f;    // the target's gain while the trigger plays
  float attack = 1.0f;  // per-frame steps down and up
  float release = 1.0f;
  float value = 1.0f;  // the envelope now
};

struct MixBus {
  static constexpr int kMaxBuses = 32;
  // A render with buses runs in blocks of at most this many frames (the sums' size).
  static constexpr int kBlockFrames = 1024;

  LinearGain level;  // volume, 0 when muted
  LinearGain run;    // 1 playing, 0 paused
  bool muted = false;
  float volume = 1.0f;
  bool paused = false;
  // Per trigger bus slot (1..kMaxBuses; 0 unused): the ducks this bus takes.
  std::array<Duck, kMaxBuses + 1> ducks{};
  uint32_t duckMask = 0;  // bit s-1: ducks[s] is in use (a removed one until it is back at 1)
  // Set in each block: a voice was mixed into `sum`, a member plays (for the ducks it triggers).
  bool mixed = false;
  bool sounding = false;
  // Audio thread (the command that attaches it): a fresh bus at volume 1, its meter silent.
  void Reset() {
    level = LinearGain{};
    run = LinearGain{};
    muted = paused = false;
    volume = 1.0f;
    ducks.fill(Duck{});
    duckMask = 0;
    mixed = sounding = false;
    meter.Reset();
    sum.fill(0.0f);
  }
  // Paused and ramped out: its members are not mixed (they keep their place).
  bool Frozen() const { return paused && run.value == 0.0f; }
  LevelMeter meter;
  // The voices' sum of the block being mixed; all zero between blocks (the pass that adds it to
  // the mix clears it), so a block starts without clearing it.
  alignas(16) std::array<float, 2 * kBlockFrames> sum{};
};

}  // namespace tavrine
