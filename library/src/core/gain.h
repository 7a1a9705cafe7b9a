// The gains of one voice, as a pure function over its samples: no player, no lock, no
// allocation, so that the audio thread's hottest loop can be tested and measured on its own.
//
// Per frame: out += in * run * level * fade * pan, where
//   run    0..1, ramped over kRampFrames towards 1 while the voice runs, towards 0 when not;
//   level  the volume (0 when muted), slewed at most 1/kRampFrames per frame;
//   fade   sin(phase), phase moving linearly in [0, pi/2] over the fade's frames: a fade-in
//          from the phase it starts at (0 for a silent voice) to pi/2, a fade-out from the phase
//          it starts at to 0. A fade ends exactly at
//          1 or 0, so a finished fade is bit-transparent. Evaluated without a sine per frame:
//          exact points every few frames (a rotating phasor in double, renormalised once a
//          call), joined linearly; the points lie close enough that the joins stay within
//          kFadeTolerance of the sine;
//   pan    balance for stereo sources (pan > 0 lowers the left only: 1 - pan), equal power
//          with unity at the centre for mono sources (L = sqrt2 cos t, R = sqrt2 sin t,
//          t = (pan + 1) pi / 4), each side slewed like the level.
#pragma once

#include <cstdint>

namespace tavrine {

constexpr double kHalfPi = 1.57079632679489661923;
// The most a fade's gain departs from sin(phase) between its exact points: -100 dB, below one
// step of 16-bit audio, and loose enough that a fade of two seconds or more has about one exact
// point a period (each costs as much as some dozens of frames of the line).
constexpr double kFadeTolerance = 1e-5;

// The gains of the two output sides for `pan` in [-1, 1] (see above).
void PanGains(float pan, int channels, float* left, float* right);

struct GainTargets {
  bool run = false;    // the run gain ramps to 1 (true) or 0
  float level = 1.0f;  // volume, 0 when muted
  float pan = 0.0f;
};

// The gains a voice carries from one call to the next. Audio thread only.
// A gain slewed at most 1/kRampFrames per frame, in a whole number of frames: a full-range
// change takes exactly kRampFrames, and the last frame lands exactly on the target.
class Slew {
 public:
  float Value() const { return value_; }
  bool Moving() const { return done_ < frames_; }
  void Retarget(float target);
  void Jump(float target) { value_ = to_ = from_ = target, done_ = frames_ = 0; }
  void Step() {
    ++done_;
    value_ = done_ >= frames_
                 ? to_
                 : from_ + (to_ - from_) * (static_cast<float>(done_) / static_cast<float>(frames_));
  }
  float Target() const { return to_; }
  int FramesLeft() const { return frames_ - done_; }

 private:
  float value_ = 0.0f, from_ = 0.0f, to_ = 0.0f;
  int done_ = 0, frames_ = 0;
};

// The gains a voice carries from one call to the next. Audio thread only.
class GainState {
 public:
  GainState() { panL_.Jump(1.0f), panR_.Jump(1.0f); }
  // Fade-in from the current fade gain to 1 over `frames`, from 0 when the voice is silent (its
  // run gain 0); fade-out from the current gain to 0 over `frames`. Either takes the whole
  // `frames` from wherever it starts, replaces a fade running, and jumps at once for <= 0.
  void StartFadeIn(int64_t frames);
  void StartFadeOut(int64_t frames);
  // Back to no fade at unity (after a stop).
  void ResetFade();

  bool Fading() const { return fadeLeft_ > 0; }
  bool FadingIn() const { return fadeLeft_ > 0 && fadeStep_ > 0; }
  float FadeGain() const { return fade_; }
  // The run gain now: 0 means the voice is silent (and its other gains may jump).
  float Run() const { return run_.Value(); }
  // Frames until the run gain reaches 0 once it ramps out.
  int FramesToSilence() const;
  // The run gain drops to 0 at once (no data to play).
  void Silence() { run_.Jump(0.0f); }

  friend void MixGains(const float* in, int channels, float* out, int frames, GainState& state,
                       const GainTargets& targets);

 private:
  // Sets the pan's side gains for `pan` and `channels`; true when the channel count changed.
  bool PanTargets(float pan, int channels);
  // The fade's phase at the next frame to mix (at rest: 0 or pi/2).
  double Phase() const;
  bool Ramping() const { return run_.Moving() || level_.Moving() || panL_.Moving() || panR_.Moving(); }
  void StartFade(double fromPhase, double step, int64_t frames);
  // Starts the next line between exact points, at the current one.
  void NextFadeSegment();
  // Advances the fade by `frames` frames on its line, short of its last frame.
  void AdvanceFade(int frames);
  // The fade's last frame: exactly on its end point, at rest there.
  void EndFade();
  // Advances the fade by one frame; its gain there.
  float FadeFrame();
  // Mixes `frames` frames (fewer than the segment has left) on the fade's line, steady gains.
  void MixFadeLine(const float* in, float* out, int frames);

  Slew run_, level_, panL_, panR_;
  // The pan's side gains for panFor_/channelsFor_, computed once per change.
  float panFor_ = 0.0f;
  int channelsFor_ = 0;
  float panLTarget_ = 1.0f, panRTarget_ = 1.0f;

  float fade_ = 1.0f;                         // the fade gain of the last frame mixed
  int64_t fadeLeft_ = 0;                      // frames until the fade ends; 0: no fade running
  double fadeStep_ = 0;                       // phase per frame (> 0 fading in)
  double segmentPhase_ = kHalfPi;             // phase at the current segment's start (at rest: 0 or pi/2)
  int segmentLength_ = 1;                     // frames between exact points
  double rotCos_ = 1, rotSin_ = 0;            // rotation of the phasor by one segment
  double pointSin_ = 1, pointCos_ = 0;        // the phasor at the segment's start
  double nextSin_ = 1, nextCos_ = 0;          // ... and at its end
  float lineFrom_ = 1.0f, lineSlope_ = 0.0f;  // gain at the segment's frame j: from + slope * j
  int segmentDone_ = 0, segmentFrames_ = 0;
};

// Adds `frames` frames of `in` (interleaved stereo, `channels` the source's channel count, which
// sets the pan law) times the gains into `out`, moving the gains towards `targets`. A channel
// count other than the last call's (a chained stream's next link) sets the new law's pan gains
// at once, from the first frame.
void MixGains(const float* in, int channels, float* out, int frames, GainState& state,
              const GainTargets& targets);

}  // namespace tavrine
