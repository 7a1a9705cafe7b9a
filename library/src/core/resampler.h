// Varispeed for sound-effect voices: reads a clip held in memory at a fractional, time-varying
// step (the pitch, 0.25..4: speed and pitch together) and produces 48 kHz frames, the position
// and pitch carried from one call to the next.
//
// Method: a Kaiser-windowed sinc (beta 8), polyphase. The prototype has 32 taps at source rate,
// passband to 16 kHz, stopband from 24 kHz: the image of anything below the source's Nyquist
// lands in the stopband when playing down (pitch < 1), so nothing images back into the audible
// band even at pitch 0.25, where an image of 20 kHz content would otherwise sound at 7 kHz.
// Playing up (pitch > 1) the cutoff must fall with the pitch or what lies above 24 kHz / pitch
// aliases: for that there are eight more prototypes, stretched by q = 2^(k/4) (k = 1..8, q up to
// 4) with 32 q taps each (rounded up to 8), and a frame uses the first one with q >= pitch, so
// nothing aliases and the output stays flat to 16 kHz / 2^(1/4) = 13.4 kHz. Each prototype is a
// table of 128 / q phases (its kernel is q times smoother), and a frame's coefficients are the
// linear blend of the two rows around its phase, which keeps the phase error below the stopband.
// Measured (resampler_test): images and aliases at or below -84 dB for tones placed where they
// would show, at pitches 0.25..4; flat within 0.001 dB to 16 kHz playing down, to 13 kHz (at the
// output) playing up. The tables, 150 KB, are built once per process by the first constructor.
//
// Cost is the taps of the frame's prototype: 32 for pitch <= 1, 40 up to 2^(1/4), 128 at 4. Stereo
// runs 8 taps at a time with AVX2 and FMA where the processor has them (chosen at run time; the
// two narrowest prototypes unrolled), otherwise 4 at a time with SSE2 (resampler_bench: about 63
// and 155 instructions per stereo frame at pitch <= 1). A windowed sinc was chosen over
// polynomial interpolation (cubic, Hermite), whose images of high content stay far above
// -70 dB, and over two-stage designs, which need history buffers per voice: here a voice is 64
// bytes and the clip is read in place.
//
// Pitch changes are slewed: a new pitch is reached linearly over kSlewFrames output frames from
// the current one, the position integrating the step, so the waveform stays continuous (no
// click) and moves smoothly (no zipper). At pitch exactly 1 with no fraction in the position
// (IsUnity) a frame is the source sample itself, bit-identical, and the caller may as well take
// its own unresampled path.
//
// Threads: the constructor may build the tables (allocates) and belongs off the audio thread;
// every other member neither allocates, locks nor waits, and one Resampler is one thread's at a
// time.
#pragma once

#include <cstdint>

namespace tavrine {

// A clip as the resampler reads it: `frames` interleaved frames of the resampler's channels.
// Outside [0, frames) the clip is silent, or, looping, repeats (position wraps, and the filter
// reads across the loop point).
struct ResamplerSource {
  const float* samples = nullptr;
  int64_t frames = 0;
  bool loop = false;
};

// A resampler's position and pitch, carried from one call to the next (Resampler's own).
struct ResamplerCursor {
  int64_t frame = 0;  // position: frame + frac / 2^32
  uint32_t frac = 0;
  int32_t table = 0;                  // the prototype for step
  uint64_t step = uint64_t{1} << 32;  // source frames per output frame, 32.32
  uint64_t target = uint64_t{1} << 32;
  int64_t slewStep = 0;  // added to step each frame while slewLeft > 0
  int32_t slewLeft = 0;
};

class Resampler {
 public:
  static constexpr float kMinPitch = 0.25f;
  static constexpr float kMaxPitch = 4.0f;
  static constexpr int kSlewFrames = 480;  // 10 ms at 48 kHz
  static constexpr int kMaxTaps = 128;     // the widest prototype (pitch above 2^(7/4))

  // `channels` 1 or 2 (anything else is taken as 2). Pitch 1, position 0. Stereo runs an AVX2
  // kernel where the processor has it, unless `portable` asks for the SSE2 one (which tests
  // compare it with).
  explicit Resampler(int channels = 2, bool portable = false);
  // Whether this one runs the AVX2 kernel, and whether new ones do (the tables' build).
  bool Wide() const { return wide_; }
  static bool WideAvailable();

  int Channels() const { return channels_; }

  // Whether a pitch asks for resampling at all.
  static bool IsUnityPitch(float pitch) { return pitch == 1.0f; }
  // Pitch exactly 1, no slew under way and an integral position: the next frames are the
  // source's own samples, bit for bit.
  bool IsUnity() const { return cursor_.step == kOne && cursor_.slewLeft == 0 && cursor_.frac == 0; }

  // Goes to `pitch` (clamped to [kMinPitch, kMaxPitch], NaN ignored) over kSlewFrames frames
  // from the current pitch, wherever an earlier slew had got to.
  void SetPitch(float pitch);
  // Takes `pitch` at once (a voice's start).
  void SetPitchNow(float pitch);
  float Pitch() const { return static_cast<float>(static_cast<double>(cursor_.step) / kOne); }
  float TargetPitch() const { return static_cast<float>(static_cast<double>(cursor_.target) / kOne); }

  // The source frame the next output frame is read at, and its fraction in [0, 1).
  void SetPosition(int64_t frame) {
    cursor_.frame = frame;
    cursor_.frac = 0;
  }
  int64_t Frame() const { return cursor_.frame; }
  // Moves the position on by `frames` output frames (at most 2^24) at the current pitch, no slew
  // under way: where Render would have left it (a sound joined late).
  void Advance(int64_t frames) {
    const uint64_t moved = static_cast<uint64_t>(frames) * cursor_.step + cursor_.frac;
    cursor_.frame += static_cast<int64_t>(moved >> 32);
    cursor_.frac = static_cast<uint32_t>(moved);
  }
  double Position() const { return static_cast<double>(cursor_.frame) + cursor_.frac * 0x1p-32; }

  // Writes up to `frames` frames (the resampler's channels each) to `out` and returns how many:
  // fewer only when a clip that does not loop ends (the position reaches its last frame + 1).
  int Render(const ResamplerSource& source, float* out, int frames);
  // The same, added into the stereo `out` (two floats a frame whatever the channels) times
  // `gainLeft` and `gainRight` (a mono clip feeds both sides).
  int Mix(const ResamplerSource& source, float* out, int frames, float gainLeft, float gainRight);

  struct Tables;  // the prototypes, built once per process (resampler.cpp)

 private:
  static constexpr uint64_t kOne = uint64_t{1} << 32;  // step and position fraction: 32.32

  const Tables* tables_;
  ResamplerCursor cursor_;
  int channels_;
  bool wide_;
};

}  // namespace tavrine
