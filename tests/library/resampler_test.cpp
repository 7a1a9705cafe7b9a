// The varispeed resampler, measured on its output: the length and frequency a pitch gives, the
// level of images and aliases (windowed FFT), the passband's flatness, a pitch sweep with no
// step above the tone's own slope, calls of any size giving the same frames, and no allocation
// while rendering.
#include "core/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <vector>

#include "allocation_count.h"

namespace tavrine {
namespace {

using testing::CountAllocationsHere;
using testing::CountedAllocations;

constexpr double kRate = 48000;
constexpr double kPi = 3.14159265358979323846;
constexpr int kFft = 16384;
constexpr float kAmp = 0.5f;

// Interleaved stereo: a sine of `hz` on the left, the same at half amplitude on the right.
std::vector<float> Tone(double hz, int64_t frames, int channels = 2) {
  std::vector<float> s(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i) {
    const float v = kAmp * static_cast<float>(std::sin(2 * kPi * hz * static_cast<double>(i) / kRate));
    s[i * channels] = v;
    if (channels == 2) s[i * channels + 1] = 0.5f * v;
  }
  return s;
}

// Renders `frames` output frames of `tone` at `pitch`, starting well inside the clip.
std::vector<float> RenderAt(const std::vector<float>& tone, float pitch, int frames, int channels = 2,
                            bool loop = false, int64_t start = 1000, bool portable = false) {
  Resampler r(channels, portable);
  r.SetPitchNow(pitch);
  r.SetPosition(start);
  const ResamplerSource src{tone.data(), static_cast<int64_t>(tone.size()) / channels, loop};
  std::vector<float> out(static_cast<size_t>(frames) * channels);
  EXPECT_EQ(r.Render(src, out.data(), frames), frames);
  return out;
}

std::vector<double> BlackmanHarris(int n) {
  std::vector<double> w(n);
  for (int i = 0; i < n; ++i) {
    const double x = 2 * kPi * i / n;
    w[i] = 0.35875 - 0.48829 * std::cos(x) + 0.14128 * std::cos(2 * x) - 0.01168 * std::cos(3 * x);
  }
  return w;
}

void Fft(std::vector<std::complex<double>>& a) {
  const size_t n = a.size();
  for (size_t i = 1, j = 0; i < n; ++i) {
    size_t bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (size_t len = 2; len <= n; len <<= 1) {
    const std::complex<double> w1 = std::polar(1.0, -2 * kPi / static_cast<double>(len));
    for (size_t i = 0; i < n; i += len) {
      std::complex<double> w = 1;
      for (size_t k = 0; k < len / 2; ++k, w *= w1) {
        const std::complex<double> u = a[i + k], v = a[i + k + len / 2] * w;
        a[i + k] = u + v;
        a[i + k + len / 2] = u - v;
      }
    }
  }
}

// Magnitude spectrum (kFft / 2 bins) of channel `ch`, windowed, in dB relative to a full sine of
// amplitude kAmp: a kAmp tone on a bin reads 0 dB.
std::vector<double> SpectrumDb(const std::vector<float>& x, int channels, int ch) {
  const std::vector<double> w = BlackmanHarris(kFft);
  double wsum = 0;
  std::vector<std::complex<double>> a(kFft);
  for (int i = 0; i < kFft; ++i) {
    a[i] = w[i] * x[static_cast<size_t>(i) * channels + ch];
    wsum += w[i];
  }
  Fft(a);
  std::vector<double> db(kFft / 2);
  for (int i = 0; i < kFft / 2; ++i)
    db[i] = 20 * std::log10(std::abs(a[i]) / (kAmp * wsum / 2) + 1e-30);
  return db;
}

// The loudest bin farther than 8 bins from `expectHz` (none excluded when it is negative).
double WorstSpurDb(const std::vector<double>& db, double expectHz) {
  const double binHz = kRate / kFft;
  double worst = -400;
  for (int i = 1; i < static_cast<int>(db.size()); ++i) {
    if (expectHz >= 0 && std::fabs(i * binHz - expectHz) <= 8 * binHz) continue;
    worst = std::max(worst, db[i]);
  }
  return worst;
}

// Amplitude of the `hz` component of channel `ch` over kFft frames (windowed projection).
double Amplitude(const std::vector<float>& x, int channels, int ch, double hz) {
  const std::vector<double> w = BlackmanHarris(kFft);
  std::complex<double> sum = 0;
  double wsum = 0;
  for (int i = 0; i < kFft; ++i) {
    sum += w[i] * static_cast<double>(x[static_cast<size_t>(i) * channels + ch]) *
           std::polar(1.0, -2 * kPi * hz * i / kRate);
    wsum += w[i];
  }
  return 2 * std::abs(sum) / wsum;
}

TEST(Resampler, PitchTwoHalvesTheLengthAndDoublesTheFrequency) {
  const std::vector<float> tone = Tone(1000, 48000);
  Resampler r;
  r.SetPitchNow(2);
  EXPECT_FALSE(r.IsUnity());
  const ResamplerSource src{tone.data(), 48000, false};
  std::vector<float> out(2 * 30000);
  int total = 0;
  for (int got; (got = r.Render(src, out.data() + 2 * total, 480)) > 0;)
    total += got;
  EXPECT_EQ(total, 24000);
  EXPECT_EQ(r.Render(src, out.data(), 480), 0) << "a finished clip gives nothing more";

  // Rising zero crossings of the left channel, interpolated, away from the clip's edges.
  std::vector<double> crossings;
  for (int i = 100; i < total - 100; ++i) {
    const float a = out[2 * i], b = out[2 * i + 2];
    if (a < 0 && b >= 0) crossings.push_back(i + a / (a - b));
  }
  ASSERT_GT(crossings.size(), 100u);
  const double hz = (crossings.size() - 1) * kRate / (crossings.back() - crossings.front());
  EXPECT_NEAR(hz, 2000, 0.05);
  // And the spectrum agrees: one component, at 2 kHz.
  std::vector<float> mid(out.begin() + 2 * 2000, out.begin() + 2 * (2000 + kFft));
  EXPECT_NEAR(Amplitude(mid, 2, 0, 2000), kAmp, 1e-4);
  EXPECT_NEAR(Amplitude(mid, 2, 1, 2000), kAmp / 2, 1e-4);
}

// Each pitch with tones placed where its images (playing down) or aliases (playing up) would
// land in the audible band; every component other than the tone itself is at least 70 dB below
// a tone of the same amplitude.
TEST(Resampler, ImagesAndAliasesStayBelowMinus70Db) {
  struct Case {
    float pitch;
    std::vector<double> tones;  // source Hz
  };
  const Case cases[] = {
      // Down: the image of f sits at pitch * (48k - f): 15 kHz at 0.25 images to 8.25 kHz,
      // 21 kHz (in the transition band) to 6.75 kHz.
      {0.25f, {1000, 15000, 21000, 23500}},
      {0.5f, {1000, 15000, 21000, 23500}},
      {0.8f, {1000, 15000, 21000, 23500}},
      // Steps that are no simple fraction, so every phase of the table is used.
      {0.3f, {1000, 15000, 21000, 23500}},
      {0.61f, {1000, 15000, 21000, 23500}},
      // Up: f above 24k / pitch folds to 48k - pitch * f; each case has one just past the
      // fold (alias near 23 kHz), one folding to 12..19 kHz, and one in band.
      {1.25f, {1000, 10000, 19700, 23000}},
      {2.0f, {1000, 6000, 12300, 18000}},
      {2.3f, {1000, 5000, 10700, 15600}},
      {3.0f, {1000, 4000, 8200, 12000}},
      {4.0f, {1000, 3000, 6150, 9000}},
      {1.1f, {1000, 12000, 22000, 23800}},
      {3.7f, {1000, 3300, 6600, 9700}},
  };
  for (bool portable : {false, true}) {
    for (const Case& c : cases) {
      double worst = -400;
      for (double hz : c.tones) {
        const std::vector<float> tone = Tone(hz, static_cast<int64_t>(c.pitch * (kFft + 200)) + 3000);
        const std::vector<float> out = RenderAt(tone, c.pitch, kFft, 2, false, 1000, portable);
        const double outHz = hz * c.pitch;
        const bool passes = outHz < 24000;
        for (int ch = 0; ch < 2; ++ch) {
          const std::vector<double> db = SpectrumDb(out, 2, ch);
          const double spur = WorstSpurDb(db, passes ? outHz : -1);
          EXPECT_LT(spur, -70) << "pitch " << c.pitch << ", tone " << hz << " Hz, channel " << ch
                               << (portable ? ", portable kernel" : "");
          worst = std::max(worst, spur);
        }
        if (outHz <= 13000 && hz <= 16000) {
          // Removing the images removed nothing of the tone.
          EXPECT_NEAR(Amplitude(out, 2, 0, outHz), kAmp, kAmp * 0.012)
              << "pitch " << c.pitch << ", tone " << hz;
        }
        if (!passes) {
          // A tone above the output's Nyquist is gone altogether, not folded.
          EXPECT_LT(20 * std::log10(Amplitude(out, 2, 0, 48000 - outHz) / kAmp), -70)
              << "pitch " << c.pitch << ", tone " << hz;
        }
      }
      std::printf("pitch %.2f: worst image or alias %.1f dB%s\n", c.pitch, worst,
                  portable ? " (portable)" : "");
    }
  }
  // And a 1 kHz tone anywhere in the range, across every prototype's boundaries.
  for (int i = 0; i <= 48; ++i) {
    const float pitch = std::exp2(-2.0f + i / 12.0f) * (i % 2 ? 1.013f : 1.0f);
    const std::vector<float> tone = Tone(1000, static_cast<int64_t>(pitch * (kFft + 200)) + 3000);
    const std::vector<float> out = RenderAt(tone, pitch, kFft);
    EXPECT_LT(WorstSpurDb(SpectrumDb(out, 2, 0), 1000 * pitch), -70) << "pitch " << pitch;
  }
}

// Playing down, the source's content up to 16 kHz keeps its level within 0.1 dB; playing up,
// up to 13 kHz at the output (the prototype in use cuts below 24 kHz / pitch).
TEST(Resampler, PassbandIsFlat) {
  struct Case {
    float pitch;
    double maxOutHz;
  };
  const Case cases[] = {{0.25f, 4000},  {0.5f, 8000},  {0.8f, 12800}, {0.99f, 15840}, {1.01f, 13000},
                        {1.25f, 13000}, {2.0f, 13000}, {3.0f, 13000}, {4.0f, 13000}};
  for (const Case& c : cases) {
    const double maxSourceHz = c.maxOutHz / c.pitch;
    double worst = 0;
    for (double frac : {0.02, 0.1, 0.25, 0.5, 0.75, 0.9, 1.0}) {
      const double hz = frac * maxSourceHz;
      const std::vector<float> tone = Tone(hz, static_cast<int64_t>(c.pitch * (kFft + 200)) + 3000);
      const std::vector<float> out = RenderAt(tone, c.pitch, kFft);
      const double db = 20 * std::log10(Amplitude(out, 2, 0, hz * c.pitch) / kAmp);
      EXPECT_LT(std::fabs(db), 0.1) << "pitch " << c.pitch << ", tone " << hz << " Hz";
      worst = std::max(worst, std::fabs(db));
    }
    std::printf("pitch %.2f: flat to %.3f dB up to %.0f Hz out\n", c.pitch, worst, c.maxOutHz);
  }
}

// A looping 1 kHz tone read while the pitch moves each period, in jumps over the whole range:
// no frame-to-frame step exceeds the slope of the tone at the pitch of the moment.
TEST(Resampler, PitchChangesAreClickFree) {
  const std::vector<float> tone = Tone(1000, 4800);  // 100 whole cycles: a seamless loop
  const ResamplerSource src{tone.data(), 4800, true};
  Resampler r;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> pick(-2, 2);  // log2 of the pitch
  std::vector<float> out, pitch;
  for (int period = 0; period < 300; ++period) {
    if (period % 3 == 0) r.SetPitch(std::exp2(pick(rng)));
    if (period == 150) r.SetPitch(0.25f);
    if (period == 151) r.SetPitch(4.0f);  // reversed halfway through a slew
    for (int i = 0; i < 480; ++i) {
      pitch.push_back(r.Pitch());
      float y[2];
      ASSERT_EQ(r.Render(src, y, 1), 1);
      out.push_back(y[0]);
    }
  }
  double worst = 0;
  for (size_t i = 1; i < out.size(); ++i) {
    const double p = std::max(pitch[i - 1], pitch[i]);
    const double slope = kAmp * 2 * kPi * 1000 * p / kRate;
    const double step = std::fabs(out[i] - out[i - 1]);
    worst = std::max(worst, step / slope);
    ASSERT_LE(step, slope * 1.001 + 1e-4) << "frame " << i << ", pitch " << p;
  }
  RecordProperty("worst_step_over_slope", std::to_string(worst));
}

TEST(Resampler, PitchIsSlewedLinearlyAndClamped) {
  Resampler r;
  EXPECT_TRUE(r.IsUnity());
  const std::vector<float> tone = Tone(1000, 100000);
  const ResamplerSource src{tone.data(), 100000, false};
  std::vector<float> out(2 * 480);
  r.SetPitch(2);
  EXPECT_FLOAT_EQ(r.Pitch(), 1);
  EXPECT_FLOAT_EQ(r.TargetPitch(), 2);
  r.Render(src, out.data(), Resampler::kSlewFrames / 2);
  EXPECT_NEAR(r.Pitch(), 1.5, 1e-3);
  r.Render(src, out.data(), Resampler::kSlewFrames / 2);
  EXPECT_EQ(r.Pitch(), 2.0f);
  // Position integrated the ramp: 480 frames averaging 1.5 source frames each (+-1 frame).
  EXPECT_NEAR(r.Position(), 480 * 1.5, 1.0);

  r.SetPitch(100);
  EXPECT_EQ(r.TargetPitch(), Resampler::kMaxPitch);
  r.SetPitch(0.01f);
  EXPECT_EQ(r.TargetPitch(), Resampler::kMinPitch);
  r.SetPitch(std::nanf(""));
  EXPECT_EQ(r.TargetPitch(), Resampler::kMinPitch) << "NaN leaves the pitch as it was";
  r.SetPitchNow(3);
  EXPECT_EQ(r.Pitch(), 3.0f);
}

// At pitch 1 from a whole frame the output is the clip itself, bit for bit; after a pitch
// excursion that leaves a fraction, it is no longer unity.
TEST(Resampler, UnityIsBitIdentical) {
  const std::vector<float> tone = Tone(3000, 2000);
  Resampler r;
  EXPECT_TRUE(Resampler::IsUnityPitch(1.0f));
  EXPECT_FALSE(Resampler::IsUnityPitch(1.0001f));
  const ResamplerSource src{tone.data(), 2000, false};
  std::vector<float> out(2 * 2000);
  ASSERT_EQ(r.Render(src, out.data(), 2000), 2000);
  EXPECT_EQ(out, tone);
  EXPECT_TRUE(r.IsUnity());
  r.SetPosition(0);
  r.SetPitch(1.3f);
  EXPECT_FALSE(r.IsUnity());
  r.Render(src, out.data(), 100);
  r.SetPitch(1.0f);
  r.Render(src, out.data(), Resampler::kSlewFrames);
  EXPECT_EQ(r.Pitch(), 1.0f);
  EXPECT_EQ(r.IsUnity(), r.Position() == std::floor(r.Position()));
}

// One call of N frames gives exactly what many calls of odd sizes give, pitch changes falling
// on the same frames: looping and not, stereo and mono, written and mixed.
TEST(Resampler, CallSizesDoNotChangeTheOutput) {
  for (int channels : {1, 2, 3}) {  // 3: the portable stereo kernel
    const bool portable = channels == 3;
    if (portable) channels = 2;
    for (bool loop : {false, true}) {
      const int64_t frames = 7000;
      const std::vector<float> tone = Tone(2500, frames, channels);
      const ResamplerSource src{tone.data(), frames, loop};
      const int total = 9000;
      auto pitchAt = [](int frame) -> float {
        switch (frame) {
          case 0:
            return 0.7f;
          case 1000:
            return 3.1f;
          case 1200:
            return 1.0f;
          case 3000:
            return 0.25f;
          case 5000:
            return 1.6f;
          default:
            return 0;
        }
      };
      Resampler whole(channels, portable);
      std::vector<float> a(static_cast<size_t>(total) * channels), b(a.size());
      int done = 0;
      // Whole: one call between pitch changes.
      for (int cut : {1000, 1200, 3000, 5000, total}) {
        whole.SetPitch(pitchAt(done));
        done += whole.Render(src, a.data() + static_cast<size_t>(done) * channels, cut - done);
        if (done < cut) break;
      }
      const int wholeDone = done;
      Resampler pieces(channels, portable);
      std::mt19937 rng(channels * 2 + loop);
      std::uniform_int_distribution<int> size(1, 37);
      done = 0;
      while (done < total) {
        if (pitchAt(done) != 0) pieces.SetPitch(pitchAt(done));
        int n = size(rng);
        for (int cut : {1000, 1200, 3000, 5000, total})
          if (done < cut) {
            n = std::min(n, cut - done);
            break;
          }
        const int got = pieces.Render(src, b.data() + static_cast<size_t>(done) * channels, n);
        done += got;
        if (got < n) break;
      }
      EXPECT_EQ(done, wholeDone) << channels << " channels, loop " << loop;
      EXPECT_EQ(a, b) << channels << " channels, loop " << loop;
      if (loop) {
        EXPECT_EQ(done, total);
      } else {
        EXPECT_LT(done, total) << "the clip ended";
      }

      // Mix adds the same frames, times the gains, to what is there.
      Resampler mixer(channels, portable);
      mixer.SetPitchNow(1.5f);
      Resampler writer(channels, portable);
      writer.SetPitchNow(1.5f);
      std::vector<float> written(static_cast<size_t>(480) * channels), mixed(2 * 480, 0.25f);
      ASSERT_EQ(writer.Render(src, written.data(), 480), 480);
      ASSERT_EQ(mixer.Mix(src, mixed.data(), 480, 0.5f, 0.0f), 480);
      for (int i = 0; i < 480; ++i) {
        EXPECT_EQ(mixed[2 * i], 0.25f + 0.5f * written[static_cast<size_t>(i) * channels]);
        EXPECT_EQ(mixed[2 * i + 1], 0.25f) << "a zero gain adds nothing";
      }
    }
  }
}

// The AVX2 and SSE2 kernels compute the same sums in another order.
TEST(Resampler, KernelsAgree) {
  Resampler wide(2), portable(2, true);
  if (!wide.Wide()) GTEST_SKIP() << "no AVX2 here: only the portable kernel runs";
  EXPECT_FALSE(portable.Wide());
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> noise(-1, 1);
  std::vector<float> clip(2 * 40000);
  for (float& v : clip)
    v = noise(rng);
  const ResamplerSource src{clip.data(), 40000, true};
  std::vector<float> a(2 * 480), b(2 * 480);
  double worst = 0;
  for (int period = 0; period < 60; ++period) {
    const float pitch = std::exp2(static_cast<float>(period % 17) / 4 - 2);
    wide.SetPitch(pitch);
    portable.SetPitch(pitch);
    ASSERT_EQ(wide.Render(src, a.data(), 480), 480);
    ASSERT_EQ(portable.Render(src, b.data(), 480), 480);
    for (size_t i = 0; i < a.size(); ++i)
      worst = std::max(worst, static_cast<double>(std::fabs(a[i] - b[i])));
  }
  EXPECT_LT(worst, 2e-6);
  EXPECT_EQ(wide.Position(), portable.Position());
}

// Reading across the loop point wraps the filter's window too: a looped tone of whole cycles
// comes out as clean as one read in the middle of a long clip.
TEST(Resampler, LoopPointIsSeamless) {
  for (float pitch : {0.3f, 1.7f, 3.9f}) {
    for (int channels : {1, 2, 3}) {  // 3: stereo through the portable kernel
      const bool portable = channels == 3;
      if (portable) channels = 2;
      const std::vector<float> tone = Tone(1200, 400, channels);  // 10 cycles, shorter than FFT
      const std::vector<float> out = RenderAt(tone, pitch, kFft, channels, true, 390, portable);
      EXPECT_LT(WorstSpurDb(SpectrumDb(out, channels, 0), 1200 * pitch), -70)
          << "pitch " << pitch << ", " << channels << " channels";
    }
  }
}

TEST(Resampler, RenderingAllocatesNothing) {
  const std::vector<float> tone = Tone(1000, 20000);
  const ResamplerSource src{tone.data(), 20000, false}, edge{tone.data(), 50, true};
  std::vector<float> out(2 * 480);
  Resampler r;
  CountAllocationsHere(true);
  r.SetPitch(3.3f);
  r.Render(src, out.data(), 480);
  r.SetPitch(0.4f);
  r.Mix(src, out.data(), 480, 0.5f, 0.5f);
  r.Mix(edge, out.data(), 480, 0.5f, 0.5f);
  r.SetPitchNow(1);
  r.Render(src, out.data(), 480);
  CountAllocationsHere(false);
  EXPECT_EQ(CountedAllocations(), 0);
  // The counter counts: an allocation while counting is seen.
  CountAllocationsHere(true);
  std::vector<float>* v = new std::vector<float>(3);
  CountAllocationsHere(false);
  delete v;
  EXPECT_GT(CountedAllocations(), 0);
}

TEST(Resampler, EmptyAndNegativeInputsGiveNothing) {
  Resampler r;
  r.SetPitchNow(2);
  float out[8] = {};
  EXPECT_EQ(r.Render(ResamplerSource{}, out, 4), 0);
  const std::vector<float> tone = Tone(1000, 100);
  EXPECT_EQ(r.Render(ResamplerSource{tone.data(), 0, true}, out, 4), 0);
  EXPECT_EQ(r.Render(ResamplerSource{tone.data(), 100, false}, out, 0), 0);
  EXPECT_EQ(r.Render(ResamplerSource{tone.data(), 100, false}, out, -3), 0);
  // Before the clip's start the window reads silence, and the clip comes in.
  r.SetPosition(-40);
  std::vector<float> lead(2 * 40);
  ASSERT_EQ(r.Render(ResamplerSource{tone.data(), 100, false}, lead.data(), 40), 40);
  EXPECT_EQ(lead[0], 0.0f);
  EXPECT_NE(lead[2 * 39], 0.0f);
}

}  // namespace
}  // namespace tavrine
