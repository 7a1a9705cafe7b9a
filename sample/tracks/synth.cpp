/*
 * Builds tracks by summing sounds in double precision, so levels may pass 1 until Finish scales
 * the result. AddNote turns pitch into Hz and pan into two gains, and AddPartials then sums the
 * harmonics under Envelope. The drums compute their own samples, and everything reaches the buffer
 * through StereoBuffer::Add. Call Finish after the last sound, since it measures the whole mix.
 */
#include "synth.h"

#include <algorithm>
#include <cmath>

namespace tavrine::synth {
namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kNyquistGuard = 16000.0;

double RaisedCosine(double x) {
  return 0.5 - 0.5 * std::cos(M_PI * std::clamp(x, 0.0, 1.0));
}

// Equal-power pan: -1 left .. +1 right.
void PanGains(double pan, double* left, double* right) {
  const double angle = (std::clamp(pan, -1.0, 1.0) + 1.0) * M_PI / 4.0;
  *left = std::cos(angle);
  *right = std::sin(angle);
}

// The release scales the level reached at note-off, so a key let go during the attack falls from
// there without a jump. With sustain 0.7, the level one decay time after the attack is 0.7 + 0.3 *
// 0.37 = 0.81.
double Envelope(const Instrument& inst, double t, double length) {
  auto held = [&](double u) {
    const double rise = inst.attack > 0 ? RaisedCosine(u / inst.attack) : 1.0;
    const double after = std::max(0.0, u - inst.attack);
    const double fall = inst.sustain + (1.0 - inst.sustain) * std::exp(-after / inst.decay);
    return rise * fall;
  };
  if (t < length) return held(t);
  return held(length) * (1.0 - RaisedCosine((t - length) / inst.release));
}

void AddPartials(StereoBuffer& out, const Instrument& inst, long first, long count, double length, double hz,
                 double gainLeft, double gainRight) {
  size_t partials = 0;  // partials above the guard are left out (no aliasing)
  // At 3136 Hz five partials fit (15680 Hz); a sixth would lie at 18816 Hz.
  while (partials < inst.harmonics.size() && hz * static_cast<double>(partials + 1) <= kNyquistGuard)
    ++partials;
  for (long i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double env = Envelope(inst, t, length);
    const double vib = inst.vibratoDepth * std::sin(kTwoPi * inst.vibratoHz * t) * std::min(1.0, t / 0.3);
    // The vibrato term is the integral of the frequency swing, hence the division: at 440 Hz and
    // depth 0.004 the pitch swings by 1.76 Hz once the 0.3 s ramp is full.
    const double phase = kTwoPi * hz * t + (inst.vibratoHz > 0 ? hz * vib / inst.vibratoHz : 0.0);
    // sin(k*phase) for k = 1, 2, ... by the Chebyshev recurrence: two trig calls per sample.
    const double twoCos = 2.0 * std::cos(phase);
    // Partial k is scaled by fadeStep to the power k - 1, so the fundamental keeps its level while
    // partial 3 fades twice as fast as partial 2.
    const double fadeStep = inst.brightnessDecay > 0 ? std::exp(-inst.brightnessDecay * t) : 1.0;
    double sinPrev = 0.0, sinK = std::sin(phase), fade = 1.0, s = 0.0;
    for (size_t n = 0; n < partials; ++n) {
      s += inst.harmonics[n] * fade * sinK;
      const double next = twoCos * sinK - sinPrev;
      sinPrev = sinK;
      sinK = next;
      fade *= fadeStep;
    }
    s *= env;
    out.Add(first + i, s * gainLeft, s * gainRight);
  }
}

}  // namespace

// frames_ must stay declared before pcm_, whose size is computed from it. The length must round to
// at least one frame, because Add divides by it.
StereoBuffer::StereoBuffer(double seconds)
    : frames_(static_cast<long>(std::lround(seconds * kRate))), pcm_(static_cast<size_t>(frames_) * 2, 0.0) {}

void StereoBuffer::Add(long frame, double left, double right) {
  // The second remainder brings negative frames into range: with 100 frames, -1 lands on 99 and
  // 130 on 30.
  const long f = ((frame % frames_) + frames_) % frames_;
  pcm_[2 * f] += left;
  pcm_[2 * f + 1] += right;
}

std::vector<float> StereoBuffer::Finish(double peak) const {
  double mean[2] = {0, 0};
  for (long i = 0; i < frames_; ++i) {
    mean[0] += pcm_[2 * i];
    mean[1] += pcm_[2 * i + 1];
  }
  mean[0] /= frames_;
  mean[1] /= frames_;
  // The floor keeps a silent buffer at zero instead of dividing zero by zero. The peak is taken
  // after removing the mean, which shifts it, and across both channels, so one scale preserves the
  // stereo balance.
  double maxAbs = 1e-12;
  for (long i = 0; i < frames_ * 2; ++i)
    maxAbs = std::max(maxAbs, std::abs(pcm_[i] - mean[i % 2]));
  const double scale = peak / maxAbs;
  std::vector<float> result(pcm_.size());
  for (long i = 0; i < frames_ * 2; ++i)
    result[i] = static_cast<float>((pcm_[i] - mean[i % 2]) * scale);
  return result;
}

double MidiToHz(double midi) {
  return 440.0 * std::pow(2.0, (midi - 69.0) / 12.0);
}

void AddNote(StereoBuffer& out, const Instrument& inst, double start, double length, double midi, double gain,
             double pan) {
  const long first = std::lround(start * kRate);
  const long count = std::lround((length + inst.release) * kRate);
  const double hz = MidiToHz(midi);
  double l, r;
  PanGains(pan, &l, &r);
  if (inst.detune > 0) {
    // Two copies a few cents apart, one leaning left and one right: a wide, gently moving sound.
    const double ratio = std::pow(2.0, inst.detune / 1200.0);
    // The 0.6 and 0.4 shares add up to 1 in each channel, so the pan gains still hold overall.
    AddPartials(out, inst, first, count, length, hz, gain * l * 0.6, gain * r * 0.4);
    AddPartials(out, inst, first, count, length, hz * ratio, gain * l * 0.4, gain * r * 0.6);
  } else {
    AddPartials(out, inst, first, count, length, hz, gain * l, gain * r);
  }
}

void AddKick(StereoBuffer& out, double start, double gain) {
  const long first = std::lround(start * kRate);
  const long count = kRate * 25 / 100;
  double phase = 0.0;
  for (long i = 0; i < count; ++i) {
    const double t = static_cast<double>(i) / kRate;
    const double hz = 45.0 + 65.0 * std::exp(-t / 0.03);
    // Phase is accumulated because the frequency changes with every sample; multiplying the
    // current hz by t would bend the pitch wrongly.
    phase += kTwoPi * hz / kRate;
    const double env = RaisedCosine(t / 0.002) * std::exp(-t / 0.07);
    const double s = gain * env * std::sin(phase);
    out.Add(first + i, s, s);
  }
}

void AddShaker(StereoBuffer& out, double start, double gain, double pan, uint32_t seed) {
  const long first = std::lround(start * kRate);
  const long count = kRate * 6 / 100;
  double l, r;
  PanGains(pan, &l, &r);
  uint32_t state = seed * 2654435761u + 1u;
  double previous = 0.0;
  for (long i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    // The low 8 bits, the least random of such a generator, are dropped; the remaining 24 map to
    // [-1, 1). Equal seeds give identical noise.
    const double noise = static_cast<double>(state >> 8) / static_cast<double>(1u << 24) * 2.0 - 1.0;
    const double bright = noise - previous;  // first difference: keeps the hiss, drops the rumble
    previous = noise;
    const double t = static_cast<double>(i) / kRate;
    const double env = RaisedCosine(t / 0.003) * std::exp(-t / 0.015);
    out.Add(first + i, gain * env * bright * l, gain * env * bright * r);
  }
}

}  // namespace tavrine::synth
