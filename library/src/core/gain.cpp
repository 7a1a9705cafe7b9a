#include "core/gain.h"

#include <algorithm>
#include <cmath>

#include "core/audio_format.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace tavrine {

void PanGains(float pan, int channels, float* left, float* right) {
  if (channels == 1 && pan != 0.0f) {
    // Equal power, unity at the centre; the far side exactly silent at either end (the cosine
    // of a rounded pi/2 is not 0).
    const double t = (pan + 1.0) * kHalfPi / 2.0;
    *left = pan >= 1.0f ? 0.0f : static_cast<float>(std::sqrt(2.0) * std::cos(t));
    *right = pan <= -1.0f ? 0.0f : static_cast<float>(std::sqrt(2.0) * std::sin(t));
  } else {
    *left = pan > 0.0f ? 1.0f - pan : 1.0f;  // balance: the far side is untouched
    *right = pan < 0.0f ? 1.0f + pan : 1.0f;
  }
}

void Slew::Retarget(float target) {
  if (target == to_) return;
  from_ = value_;
  to_ = target;
  done_ = 0;
  frames_ = static_cast<int>(std::ceil(std::fabs(static_cast<double>(to_) - from_) * kRampFrames));
  if (frames_ == 0) value_ = to_;
}

int GainState::FramesToSilence() const {
  if (run_.Target() == 0.0f) return run_.FramesLeft();
  return static_cast<int>(std::ceil(static_cast<double>(run_.Value()) * kRampFrames));  // as Retarget(0)
}

bool GainState::PanTargets(float pan, int channels) {
  if (pan == panFor_ && channels == channelsFor_) return false;
  const bool lawChanged = channels != channelsFor_;
  panFor_ = pan;
  channelsFor_ = channels;
  PanGains(pan, channels, &panLTarget_, &panRTarget_);
  return lawChanged;
}

double GainState::Phase() const {
  return segmentPhase_ + fadeStep_ * (fadeLeft_ > 0 ? segmentDone_ : 0);
}

void GainState::StartFadeIn(int64_t frames) {
  // A silent voice (stopped, paused, not yet started: a fresh crossfade deck) fades in from 0;
  // one that sounds from the gain heard, so that the fade never jumps.
  const double phase = run_.Value() > 0.0f ? Phase() : 0.0;
  if (frames <= 0 || phase >= kHalfPi) {
    fadeLeft_ = 0, fadeStep_ = 0, segmentPhase_ = kHalfPi, fade_ = 1.0f;
    return;
  }
  StartFade(phase, (kHalfPi - phase) / static_cast<double>(frames), frames);  // the rest in `frames`
}

void GainState::StartFadeOut(int64_t frames) {
  const double phase = Phase();
  if (frames <= 0 || phase <= 0.0) {
    fadeLeft_ = 0, segmentPhase_ = 0.0, fade_ = 0.0f;
    return;
  }
  StartFade(phase, -phase / static_cast<double>(frames), frames);  // the whole way in `frames`
}

void GainState::ResetFade() {
  fadeLeft_ = 0, fadeStep_ = 0, segmentPhase_ = kHalfPi, fade_ = 1.0f;
}

void GainState::StartFade(double fromPhase, double step, int64_t frames) {
  fadeStep_ = step;
  fadeLeft_ = frames;
  segmentPhase_ = fromPhase;
  fade_ = static_cast<float>(std::sin(fromPhase));
  // Between exact points the line departs from the sine by at most (length * step)^2 / 8.
  const double span = std::sqrt(8.0 * kFadeTolerance) / std::fabs(step);
  segmentLength_ = static_cast<int>(std::clamp(std::floor(span), 1.0, 1024.0));
  if (segmentLength_ > 16) segmentLength_ &= ~15;  // whole blocks of the vector loop
  rotCos_ = std::cos(step * segmentLength_);
  rotSin_ = std::sin(step * segmentLength_);
  pointSin_ = std::sin(fromPhase);
  pointCos_ = std::cos(fromPhase);
  NextFadeSegment();
}

void GainState::NextFadeSegment() {
  segmentDone_ = 0;
  segmentFrames_ = static_cast<int>(std::min<int64_t>(segmentLength_, fadeLeft_));
  if (segmentFrames_ == fadeLeft_) {
    // The last segment ends on the exact end point.
    const bool in = fadeStep_ > 0;
    nextSin_ = in ? 1.0 : 0.0;
    nextCos_ = in ? 0.0 : 1.0;
  } else {
    nextSin_ = pointSin_ * rotCos_ + pointCos_ * rotSin_;
    nextCos_ = pointCos_ * rotCos_ - pointSin_ * rotSin_;
  }
  lineFrom_ = static_cast<float>(pointSin_);
  lineSlope_ = static_cast<float>((nextSin_ - pointSin_) / segmentFrames_);
}

void GainState::AdvanceFade(int frames) {
  segmentDone_ += frames;
  fadeLeft_ -= frames;
  fade_ = lineFrom_ + lineSlope_ * static_cast<float>(segmentDone_);
  if (segmentDone_ < segmentFrames_) return;
  // An exact point: the next line starts from it.
  segmentPhase_ += fadeStep_ * segmentFrames_;
  pointSin_ = nextSin_, pointCos_ = nextCos_;
  NextFadeSegment();
}

void GainState::EndFade() {
  const bool in = fadeStep_ > 0;
  fade_ = in ? 1.0f : 0.0f;
  segmentPhase_ = in ? kHalfPi : 0.0;  // at rest on the end point
  fadeLeft_ = 0, fadeStep_ = 0;
}

float GainState::FadeFrame() {
  if (fadeLeft_ > 1)
    AdvanceFade(1);
  else if (fadeLeft_ == 1)
    EndFade();
  return fade_;
}

namespace {

// The two loops below run four frames at a time on gains laid out as the samples are (left,
// right, left, right ...), so that the compiler turns each block into a few vector operations;
// in and out never overlap.
constexpr int kBlock = 4;

// out += in * g per sample, g alternating left and right.
void MixSteady(const float* __restrict in, float* __restrict out, int frames, float gl, float gr) {
  float g[2 * kBlock];
  for (int q = 0; q < 2 * kBlock; q += 2)
    g[q] = gl, g[q + 1] = gr;
  int k = 0;
  for (; k + kBlock <= frames; k += kBlock) {
#pragma GCC unroll 8
    for (int q = 0; q < 2 * kBlock; ++q)
      out[2 * k + q] += in[2 * k + q] * g[q];
  }
  for (; k < frames; ++k) {
    out[2 * k] += in[2 * k] * gl;
    out[2 * k + 1] += in[2 * k + 1] * gr;
  }
}

// out += in * side * (from + slope * j) for the frames j = j0, j0 + 1, ...
void MixLine(const float* __restrict in, float* __restrict out, int frames, float gl, float gr, float from,
             float slope, int j0) {
  int k = 0;
#if defined(__SSE2__) || defined(_M_X64)
  // Sixteen frames a block, two frames a vector with gains laid out as the samples are. The
  // block's first four vectors' gains are computed from its frame index, the next four by one
  // add of four vectors' rise: at most one rounding is carried, never from block to block, and
  // beyond a steady mix a fade costs about one add per vector.
  const __m128 side = _mm_setr_ps(gl, gr, gl, gr);
  const __m128 base = _mm_mul_ps(side, _mm_setr_ps(from, from, from + slope, from + slope));
  const __m128 step = _mm_mul_ps(side, _mm_set1_ps(slope));  // a frame's rise
  const __m128 rise1 = _mm_add_ps(step, step), rise2 = _mm_mul_ps(step, _mm_set1_ps(4.0f)),
               rise3 = _mm_mul_ps(step, _mm_set1_ps(6.0f)), rise4 = _mm_mul_ps(step, _mm_set1_ps(8.0f));
  for (; k + 16 <= frames; k += 16) {
    __m128 g0 = _mm_add_ps(base, _mm_mul_ps(step, _mm_set1_ps(static_cast<float>(j0 + k))));
    __m128 g1 = _mm_add_ps(g0, rise1), g2 = _mm_add_ps(g0, rise2), g3 = _mm_add_ps(g0, rise3);
    float* o = out + 2 * k;
    const float* i = in + 2 * k;
    for (int half = 0; half < 2; ++half, o += 16, i += 16) {
      _mm_storeu_ps(o, _mm_add_ps(_mm_loadu_ps(o), _mm_mul_ps(_mm_loadu_ps(i), g0)));
      _mm_storeu_ps(o + 4, _mm_add_ps(_mm_loadu_ps(o + 4), _mm_mul_ps(_mm_loadu_ps(i + 4), g1)));
      _mm_storeu_ps(o + 8, _mm_add_ps(_mm_loadu_ps(o + 8), _mm_mul_ps(_mm_loadu_ps(i + 8), g2)));
      _mm_storeu_ps(o + 12, _mm_add_ps(_mm_loadu_ps(o + 12), _mm_mul_ps(_mm_loadu_ps(i + 12), g3)));
      g0 = _mm_add_ps(g0, rise4), g1 = _mm_add_ps(g1, rise4);
      g2 = _mm_add_ps(g2, rise4), g3 = _mm_add_ps(g3, rise4);
    }
  }
#endif
  for (; k < frames; ++k) {
    const float f = from + slope * static_cast<float>(j0 + k);
    out[2 * k] += in[2 * k] * (f * gl);
    out[2 * k + 1] += in[2 * k + 1] * (f * gr);
  }
}

}  // namespace

void GainState::MixFadeLine(const float* in, float* out, int frames) {
  const float a = run_.Value() * level_.Value();
  MixLine(in, out, frames, a * panL_.Value(), a * panR_.Value(), lineFrom_, lineSlope_, segmentDone_ + 1);
  AdvanceFade(frames);
}

void MixGains(const float* in, int channels, float* out, int frames, GainState& st,
              const GainTargets& targets) {
  // A new channel count (the next link of a chained stream) is new audio: its pan law holds from
  // its first frame, as the level heard must not depend on the link before it.
  const bool lawChanged = st.PanTargets(targets.pan, channels);
  st.run_.Retarget(targets.run ? 1.0f : 0.0f);
  if (st.run_.Value() <= 0.0f) {
    // Silent now: the other gains may jump to their targets.
    st.level_.Jump(targets.level);
    st.panL_.Jump(st.panLTarget_);
    st.panR_.Jump(st.panRTarget_);
  } else {
    st.level_.Retarget(targets.level);
    if (lawChanged) {
      st.panL_.Jump(st.panLTarget_);
      st.panR_.Jump(st.panRTarget_);
    } else {
      st.panL_.Retarget(st.panLTarget_);
      st.panR_.Retarget(st.panRTarget_);
    }
  }
  if (st.fadeLeft_ > 0) {
    // Once a call: pull the phasor back onto the unit circle, so rounding cannot drift.
    const double r = st.pointSin_ * st.pointSin_ + st.pointCos_ * st.pointCos_;
    const double scale = 1.5 - 0.5 * r;  // 1 / sqrt(r) to first order; r is within 1e-15 of 1
    st.pointSin_ *= scale, st.pointCos_ *= scale;
  }
  int k = 0;
  // While a gain ramps: every gain per frame.
  for (; k < frames && st.Ramping(); ++k) {
    st.run_.Step(), st.level_.Step(), st.panL_.Step(), st.panR_.Step();
    const float g = st.run_.Value() * st.level_.Value() * st.FadeFrame();
    out[2 * k] += in[2 * k] * (g * st.panL_.Value());
    out[2 * k + 1] += in[2 * k + 1] * (g * st.panR_.Value());
  }
  // A fade over steady gains: along its lines, one exact point at each segment's end.
  while (k < frames && st.fadeLeft_ > 0) {
    // The line up to the segment's end, or to the frame before the fade's exact end.
    const int line = static_cast<int>(std::min<int64_t>(
        frames - k, std::min<int64_t>(st.segmentFrames_ - st.segmentDone_, st.fadeLeft_ - 1)));
    if (line > 0) {
      st.MixFadeLine(in + 2 * k, out + 2 * k, line);
      k += line;
    }
    if (k < frames && st.fadeLeft_ == 1) {
      const float g = st.run_.Value() * st.level_.Value() * st.FadeFrame();
      out[2 * k] += in[2 * k] * (g * st.panL_.Value());
      out[2 * k + 1] += in[2 * k + 1] * (g * st.panR_.Value());
      ++k;
    }
  }
  // Steady: constant gains for the rest.
  const float g = st.run_.Value() * st.level_.Value() * st.fade_;
  MixSteady(in + 2 * k, out + 2 * k, frames - k, g * st.panL_.Value(), g * st.panR_.Value());
}

}  // namespace tavrine
