// A small additive synthesiser for the bundled demo tracks: notes with envelopes on a stereo
// buffer, a few drum sounds, and a final pass that removes DC and normalises the peak.
// Build-time tool code; single-threaded.
#pragma once

#include <cstdint>
#include <vector>

namespace tavrine::synth {

constexpr int kRate = 48000;

struct Instrument {
  std::vector<double> harmonics;  // amplitude of partial 1, 2, 3, ...
  double attack = 0.01;           // seconds, raised-cosine rise
  double decay = 0.3;             // seconds, time constant of the fall towards sustain
  double sustain = 0.7;           // level held until note-off
  double release = 0.2;           // seconds after note-off, raised-cosine fall to 0
  double vibratoHz = 0.0;
  double vibratoDepth = 0.0;     // fraction of the frequency
  double detune = 0.0;           // cents; > 0 adds a second, detuned copy in the other channel
  double brightnessDecay = 0.0;  // per second: upper partials die faster (plucks, bells)
};

// Interleaved stereo buffer of a fixed length; anything written past the end wraps to the
// start, so a track rendered this way loops without a seam.
class StereoBuffer {
 public:
  explicit StereoBuffer(double seconds);
  long frames() const { return frames_; }
  void Add(long frame, double left, double right);
  // Removes the mean of each channel, then scales so the peak is `peak`; returns float PCM.
  std::vector<float> Finish(double peak) const;

 private:
  long frames_;
  std::vector<double> pcm_;
};

double MidiToHz(double midi);

// One note: starts at `start` s, key held for `length` s, release after that.
void AddNote(StereoBuffer& out, const Instrument& inst, double start, double length, double midi, double gain,
             double pan);
// A soft kick: a sine falling from 110 Hz to 45 Hz.
void AddKick(StereoBuffer& out, double start, double gain);
// A short shaker: high-passed noise with a fast decay.
void AddShaker(StereoBuffer& out, double start, double gain, double pan, uint32_t seed);

}  // namespace tavrine::synth
