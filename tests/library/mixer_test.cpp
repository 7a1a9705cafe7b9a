// The mixer core without a device: voices summed, and the master limiter: bit-transparent
// (delayed by its look-ahead) while the mix stays within full scale, above it a smooth,
// stereo-linked gain that comes down before an over leaves the delay, never lets a sample past
// full scale and returns to bit-transparency; non-finite values do not poison it; the real
// player's loud music passes bit for bit. Also: removed voices are not called again; voices mix
// with denormals flushed, the caller's control register untouched; the frame signal is posted
// at the frame asked for.
#include "core/mixer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

#include "audio_analysis.h"
#include "core/handles.h"
#include "distortion.h"
#include "music_like.h"
#include "render_helpers.h"
#include "support/wake_signal.h"

namespace tavrine {
namespace {

using audio::Stereo;
constexpr int kDelay = Mixer::kLookAheadFrames;
constexpr int kPeriod = 480;

class FixedVoice : public MixerVoice {
 public:
  explicit FixedVoice(float value) : value_(value) {}
  void MixInto(float* out, int frames) override {
    ++calls;
    for (int i = 0; i < 2 * frames; ++i)
      out[i] += value_ * static_cast<float>(i % 3) / 2.0f;
  }
  int calls = 0;

 private:
  float value_;
};

// Plays given interleaved stereo frames once, then silence.
class StereoVoice : public MixerVoice {
 public:
  explicit StereoVoice(std::vector<float> samples) : samples_(std::move(samples)) {}
  void MixInto(float* out, int frames) override {
    for (int i = 0; i < 2 * frames && at_ < samples_.size(); ++i)
      out[i] += samples_[at_++];
  }

 private:
  std::vector<float> samples_;
  size_t at_ = 0;
};

// The same sample in both channels.
std::vector<float> BothChannels(const std::vector<float>& mono) {
  std::vector<float> stereo;
  for (float v : mono)
    stereo.insert(stereo.end(), {v, v});
  return stereo;
}

struct Through {
  Stereo out;            // aligned with the input: the look-ahead's frames taken off
  uint64_t limited = 0;  // periods with a gain below 1
  uint64_t bounded = 0;  // samples the final bound changed
};

// Interleaved stereo frames through a mixer in periods of 480 frames, as a device asks for them,
// followed by the look-ahead's worth of silence that pushes the last of them out.
Through ThroughMixer(const std::vector<float>& in) {
  Mixer mixer;
  StereoVoice voice(in);
  mixer.AddVoice(&voice);
  const long frames = static_cast<long>(in.size() / 2) + kDelay;
  std::vector<float> out(2 * frames);
  for (long at = 0; at < frames; at += kPeriod)
    mixer.Render(out.data() + 2 * at, static_cast<int>(std::min<long>(kPeriod, frames - at)));
  Through t;
  t.out.samples.assign(out.begin() + 2 * kDelay, out.end());
  t.limited = mixer.LimitedPeriods();
  t.bounded = mixer.BoundedSamples();
  return t;
}

struct SumCase {
  const char* name;
  std::vector<float> voices;
  bool over;  // the sum goes past full scale somewhere
};

void PrintTo(const SumCase& c, std::ostream* out) {
  *out << c.name;
}

class MixerSum : public ::testing::TestWithParam<SumCase> {};

// Three periods: the output is the sum, kDelay frames late, bit for bit up to full scale
// (exactly 1 included); a sum over it is brought within it, the sign kept, never made louder.
TEST_P(MixerSum, SumsBitForBitUpToFullScaleAndLimitsAbove) {
  Mixer mixer;
  std::vector<FixedVoice> voices;
  for (float v : GetParam().voices)
    voices.emplace_back(v);
  for (auto& v : voices)
    mixer.AddVoice(&v);
  std::vector<float> out(2 * 3 * kPeriod, 123.0f);
  for (int p = 0; p < 3; ++p)
    mixer.Render(out.data() + 2 * kPeriod * p, kPeriod);
  float sum = 0;
  for (float v : GetParam().voices)
    sum += v;
  for (int i = 0; i < 2 * kDelay; ++i)
    ASSERT_EQ(out[i], 0.0f) << i;  // the delay starts out silent
  for (int i = 2 * kDelay; i < 2 * 3 * kPeriod; ++i) {
    const int mixed = i - 2 * kDelay;
    const float want = sum * static_cast<float>(mixed % (2 * kPeriod) % 3) / 2.0f;
    if (!GetParam().over) {
      ASSERT_EQ(out[i], want) << i;
    } else {
      ASSERT_LE(std::fabs(out[i]), 1.0f) << i;
      ASSERT_LE(std::fabs(out[i]), std::fabs(want)) << i;
      if (want != 0) {
        ASSERT_EQ(std::signbit(out[i]), std::signbit(want)) << i;
      }
    }
  }
  EXPECT_EQ(mixer.LimitedPeriods() > 0, GetParam().over);
  EXPECT_EQ(mixer.BoundedSamples(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MixerSum,
                         ::testing::Values(SumCase{"Silence", {}, false}, SumCase{"One", {0.5f}, false},
                                           SumCase{"TwoToFullScale", {0.5f, 0.5f}, false},
                                           SumCase{"NegativeToFullScale", {-0.25f, -0.75f}, false},
                                           SumCase{"JustOver", {0.5f, 0.5001f}, true},
                                           SumCase{"Over", {0.9f, 0.9f}, true},
                                           SumCase{"NegativeOver", {-0.9f, -0.9f, -0.9f}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The gain of each frame, from the louder channel of input and output (0 where it is too quiet
// to tell); both channels must carry the same one.
std::vector<double> Gains(const Stereo& y, const std::vector<float>& x) {
  std::vector<double> gains(static_cast<size_t>(y.frames()), 0.0);
  for (long f = 0; f < y.frames(); ++f) {
    const int c = std::fabs(x[2 * f]) >= std::fabs(x[2 * f + 1]) ? 0 : 1;
    if (std::fabs(x[2 * f + c]) >= 0.05f) gains[f] = y.at(f, c) / static_cast<double>(x[2 * f + c]);
  }
  return gains;
}

struct OverCase {
  const char* name;
  std::vector<float> (*signal)();
};

void PrintTo(const OverCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<float> FullScaleTones() {  // 440 + 660 Hz, peak 1.91, both channels
  std::vector<float> mono(48000);
  for (int i = 0; i < 48000; ++i)
    mono[i] =
        static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0) + std::sin(2 * M_PI * 660 * i / 48000.0));
  return BothChannels(mono);
}
std::vector<float> RampToFour() {  // -4 to 4 and back, left; the right channel a quarter of it
  std::vector<float> stereo;
  for (int i = 0; i < 48000; ++i) {
    const float x = 4.0f * static_cast<float>(std::sin(2 * M_PI * 3 * i / 48000.0));
    stereo.insert(stereo.end(), {x, x / 4});
  }
  return stereo;
}
std::vector<float> NyquistSquare() {  // +-3 on alternate samples, the right channel louder
  std::vector<float> stereo;
  for (int i = 0; i < 9600; ++i) {
    const float x = i % 2 ? 3.0f : -3.0f;
    stereo.insert(stereo.end(), {x / 2, x});
  }
  return stereo;
}
std::vector<float> LoudNoise() {  // white noise up to +-8, independent channels
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-8.0f, 8.0f);
  std::vector<float> stereo(2 * 24000);
  for (float& v : stereo)
    v = noise(random);
  return stereo;
}
std::vector<float> ClicksOnATone() {  // a 0.5 tone, every 1000th sample a click of 5
  std::vector<float> mono(48000);
  for (int i = 0; i < 48000; ++i)
    mono[i] = i % 1000 == 500 ? 5.0f : 0.5f * static_cast<float>(std::sin(2 * M_PI * 300 * i / 48000.0));
  return BothChannels(mono);
}
std::vector<float> MusicTimesThree() {  // loud music at gain 3, peak 2.9
  std::vector<float> music = audio::MusicLike(48000, 0.97);
  for (float& v : music)
    v *= 3.0f;
  return music;
}

class LimiterOvers : public ::testing::TestWithParam<OverCase> {};

// However far over: never past full scale (without the final bound acting), no NaN, one gain for
// both channels, moving by at most 1/kAttackFrames of full reduction from a frame to the next.
TEST_P(LimiterOvers, StayWithinFullScaleThroughASmoothLinkedGain) {
  const std::vector<float> in = GetParam().signal();
  const Through t = ThroughMixer(in);
  ASSERT_EQ(t.out.samples.size(), in.size());
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_FALSE(std::isnan(t.out.samples[i])) << i;
    ASSERT_LE(std::fabs(t.out.samples[i]), 1.0f) << i;
  }
  EXPECT_EQ(t.bounded, 0u) << "the envelope let an over through to the final bound";
  EXPECT_GT(t.limited, 0u);
  EXPECT_GT(audio::Peak(t.out, 0, t.out.frames()), 0.99f);  // the range is still used
  const std::vector<double> gains = Gains(t.out, in);
  constexpr double kMaxStep = 1.0 / LookAheadLimiter::kAttackFrames + 1e-6;
  for (long f = 0; f < t.out.frames(); ++f) {
    const double g = gains[f];
    if (g == 0) continue;
    ASSERT_GT(g, 0.0) << "frame " << f;  // only scaled, never inverted
    ASSERT_LE(g, 1.0) << "frame " << f;
    // The other channel carries the same gain.
    const int quiet = std::fabs(in[2 * f]) >= std::fabs(in[2 * f + 1]) ? 1 : 0;
    ASSERT_NEAR(t.out.at(f, quiet), g * in[2 * f + quiet], 2e-7 + 1e-6 * std::fabs(in[2 * f + quiet]))
        << "frame " << f;
    if (f > 0 && gains[f - 1] != 0) {
      ASSERT_LE(std::fabs(g - gains[f - 1]), kMaxStep) << "frame " << f;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, LimiterOvers,
    ::testing::Values(OverCase{"FullScaleTones", FullScaleTones}, OverCase{"RampToFour", RampToFour},
                      OverCase{"NyquistSquare", NyquistSquare}, OverCase{"LoudNoise", LoudNoise},
                      OverCase{"ClicksOnATone", ClicksOnATone}, OverCase{"MusicTimesThree", MusicTimesThree}),
    [](const auto& info) { return std::string(info.param.name); });

// One sample of 3 on a level of 0.5: the gain starts down kDelay frames before it, falls
// steadily, has it at full scale when it leaves (the final bound untouched), then comes back up
// steadily to exactly 1, after which the level passes bit for bit again.
TEST(Limiter, ASingleOverIsReducedBeforeItLeavesAndTheGainReturnsToOne) {
  constexpr long kAt = 2000;
  std::vector<float> mono(48000, 0.5f);
  mono[kAt] = 3.0f;
  const Through t = ThroughMixer(BothChannels(mono));
  for (long f = 0; f < kAt - kDelay; ++f)
    ASSERT_EQ(t.out.at(f, 0), 0.5f) << "frame " << f;
  EXPECT_LT(t.out.at(kAt - kDelay, 0), 0.5f) << "the gain starts down a look-ahead early";
  for (long f = kAt - kDelay + 1; f < kAt; ++f)
    ASSERT_LE(t.out.at(f, 0), t.out.at(f - 1, 0)) << "frame " << f;
  EXPECT_LE(t.out.at(kAt, 0), 1.0f);
  EXPECT_GT(t.out.at(kAt, 0), 0.999f);  // brought to full scale, not below it
  EXPECT_EQ(t.bounded, 0u);
  EXPECT_NEAR(t.out.at(kAt + 1, 0), 0.5 / 3, 1e-3);  // the reduction is held after it
  long transparentFrom = -1;
  for (long f = kAt + 2; f < t.out.frames(); ++f) {
    ASSERT_GE(t.out.at(f, 0), t.out.at(f - 1, 0)) << "frame " << f;
    if (transparentFrom < 0 && t.out.at(f, 0) == 0.5f) transparentFrom = f;
    if (transparentFrom >= 0) {
      ASSERT_EQ(t.out.at(f, 0), 0.5f) << "frame " << f;
    }
    ASSERT_EQ(t.out.at(f, 1), t.out.at(f, 0)) << "frame " << f;
  }
  ASSERT_GT(transparentFrom, 0) << "the gain never came back to exactly 1";
  // Held 10 ms, then released over tens of milliseconds, back at 1 within a second.
  EXPECT_GT(transparentFrom - kAt, 48 * 30);
  EXPECT_LT(transparentFrom - kAt, 48000);
}

// After a loud passage the stage goes back to passing the mix bit for bit, and periods stop
// counting as limited.
TEST(Limiter, RecoversToBitTransparencyAfterALoudPassage) {
  std::vector<float> in = audio::MusicLike(3 * 48000, 0.97);
  for (long i = 0; i < 2 * 24000; ++i)
    in[i] *= 2.0f;  // the first half second twice as loud
  Mixer mixer;
  StereoVoice voice(in);
  mixer.AddVoice(&voice);
  std::vector<float> out(in.size());
  uint64_t limitedAt[6];
  for (int p = 0; p < 6; ++p) {  // half a second each
    for (int k = 0; k < 50; ++k)
      mixer.Render(out.data() + 2 * (24000 * p + kPeriod * k), kPeriod);
    limitedAt[p] = mixer.LimitedPeriods();
  }
  EXPECT_GT(limitedAt[0], 10u);
  EXPECT_EQ(limitedAt[5], limitedAt[2]) << "still limiting a second after the loud passage";
  for (long i = 2 * 48000; i < static_cast<long>(out.size()); ++i)
    ASSERT_EQ(out[i], in[i - 2 * kDelay]) << "sample " << i;
  EXPECT_EQ(mixer.BoundedSamples(), 0u);
}

struct OddCase {
  const char* name;
  float value;
  bool over;
};

void PrintTo(const OddCase& c, std::ostream* out) {
  *out << c.name;
}

class LimiterOddValues : public ::testing::TestWithParam<OddCase> {};

// A NaN is silence, nothing more; infinities and the largest floats are overs the envelope
// brings within full scale; either way the state is not poisoned: a second later the music
// passes bit for bit again.
TEST_P(LimiterOddValues, DoNotPoisonTheState) {
  constexpr long kAt = 10000;
  std::vector<float> in = audio::MusicLike(2 * 48000, 0.5);
  in[2 * kAt] = GetParam().value;
  const Through t = ThroughMixer(in);
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_FALSE(std::isnan(t.out.samples[i])) << i;
    ASSERT_LE(std::fabs(t.out.samples[i]), 1.0f) << i;
  }
  EXPECT_EQ(t.bounded, 0u);
  if (GetParam().over) {
    EXPECT_GT(t.limited, 0u);
    EXPECT_GT(std::fabs(t.out.at(kAt, 0)), 0.99f);
    EXPECT_EQ(std::signbit(t.out.at(kAt, 0)), std::signbit(GetParam().value));
  } else {
    EXPECT_EQ(t.limited, 0u);
    EXPECT_EQ(t.out.at(kAt, 0), 0.0f);
    EXPECT_EQ(t.out.at(kAt, 1), in[2 * kAt + 1]);
  }
  for (long i = 2 * 60000; i < static_cast<long>(in.size()); ++i)
    ASSERT_EQ(t.out.samples[i], in[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Values, LimiterOddValues,
    ::testing::Values(OddCase{"NaN", std::nanf(""), false},
                      OddCase{"Infinity", std::numeric_limits<float>::infinity(), true},
                      OddCase{"MinusInfinity", -std::numeric_limits<float>::infinity(), true},
                      OddCase{"Largest", FLT_MAX, true}, OddCase{"MinusLargest", -FLT_MAX, true}),
    [](const auto& info) { return std::string(info.param.name); });

// The two full-scale tones come out scaled, not reshaped: once settled, the output holds the two
// tones and next to nothing else (the knee this stage replaced left -12 dB of products and
// -69 dB of aliases here; bench/limiter_bench prints both).
TEST(Limiter, TwoFullScaleTonesAreScaledNotDistorted) {
  const std::vector<float> once = FullScaleTones();
  std::vector<float> in = once;
  in.insert(in.end(), once.begin(), once.end());  // 2 s: the second is measured
  const Through t = ThroughMixer(in);
  Stereo settled;
  settled.samples.assign(t.out.samples.begin() + 2 * 48000, t.out.samples.end());
  const double out = audio::Power(settled, 0, settled.frames());
  const double a440 = audio::ToneAmplitude(settled, 0, 440, 0, settled.frames());
  const double a660 = audio::ToneAmplitude(settled, 0, 660, 0, settled.frames());
  EXPECT_NEAR(a440, a660, 1e-4);  // the balance of the two is kept
  EXPECT_GT(audio::Peak(settled, 0, settled.frames()), 0.999f);
  EXPECT_LT(audio::Db((out - a440 * a440 / 2 - a660 * a660 / 2) / out), -90.0);
  EXPECT_LT(audio::Db(audio::GridPower(settled, 220, 5000) / out), -120.0);
  EXPECT_LT(audio::Db(audio::OffGridPower(settled, 220) / out), -90.0);
}

// The frames still inside the delay, peeked, are the ones the next period begins with when
// nothing more is mixed, even while the gain is still coming back; peeking changes nothing.
TEST(Mixer, PendingFramesAreWhatTheNextPeriodBeginsWith) {
  for (const float level : {0.5f, 3.0f}) {
    SCOPED_TRACE(level);
    std::vector<float> in = audio::MusicLike(kPeriod, 0.97);
    for (float& v : in)
      v *= level;
    Mixer peeked, plain;
    StereoVoice a(in), b(in);
    peeked.AddVoice(&a);
    plain.AddVoice(&b);
    std::vector<float> out1(2 * kPeriod), out2(2 * kPeriod), pending(2 * kDelay);
    peeked.Render(out1.data(), kPeriod);
    plain.Render(out2.data(), kPeriod);
    peeked.PeekPending(pending.data());
    peeked.Render(out1.data(), kPeriod);
    plain.Render(out2.data(), kPeriod);
    EXPECT_EQ(out1, out2);
    for (int i = 0; i < 2 * kDelay; ++i)
      ASSERT_EQ(out1[i], pending[i]) << i;
    if (level < 1) {
      for (int i = 0; i < 2 * kDelay; ++i)
        ASSERT_EQ(pending[i], in[2 * (kPeriod - kDelay) + i]) << i;
    }
  }
}

TEST(Mixer, NanBecomesSilenceAndRemovedVoicesAreNotCalled) {
  Mixer mixer;
  FixedVoice nan(std::nanf("")), kept(0.25f);
  mixer.AddVoice(&nan);
  mixer.AddVoice(&kept);
  std::vector<float> out(2 * 256);
  mixer.Render(out.data(), 64);
  for (int i = 0; i < 2 * 64; ++i)
    ASSERT_FALSE(std::isnan(out[i]));
  mixer.RemoveVoice(&nan);
  mixer.Render(out.data(), 256);
  EXPECT_EQ(nan.calls, 1);
  EXPECT_EQ(kept.calls, 2);
  // The delay's silence and the first period's frames leave first: silence where the sum was
  // NaN, then the kept voice.
  for (int i = 0; i < 2 * kDelay; ++i)
    ASSERT_EQ(out[i], 0.0f) << i;
  EXPECT_EQ(out[2 * (kDelay + 1)], 0.25f);
  EXPECT_EQ(mixer.VoiceCount(), 1);
}

// Looks at the floating-point control register from inside the mix, and adds denormal values:
// one read from memory (flushed by denormals-are-zero) and one computed (flushed to zero).
class DenormalVoice : public MixerVoice {
 public:
  void MixInto(float* out, int frames) override {
    flushedInside = DenormalsFlushed();
    for (int i = 0; i < 2 * frames; i += 2) {
      out[i] += stored;
      out[i + 1] += small * small;
    }
  }
  bool flushedInside = false;
  float stored = 100 * std::numeric_limits<float>::denorm_min();
  float small = 1e-20f;  // squared: 1e-40, below FLT_MIN
};

// Sets the calling thread's flush bits for the scope (a host may run either way: a shared
// library built with fast math sets them in its constructor), the previous word put back after.
class FlushBits {
 public:
  explicit FlushBits(bool on) : saved_(FloatControlWord()) {
#if defined(__x86_64__) || defined(_M_X64)
    const unsigned bits = _MM_FLUSH_ZERO_ON | _MM_DENORMALS_ZERO_ON;
    _mm_setcsr(on ? (_mm_getcsr() | bits) : (_mm_getcsr() & ~bits));
#elif defined(__aarch64__)
    uint64_t word = saved_;
    word = on ? (word | (uint64_t{1} << 24)) : (word & ~(uint64_t{1} << 24));
    __asm__ __volatile__("msr fpcr, %0" : : "r"(word));
#else
    (void)on;
#endif
  }
  ~FlushBits() {
#if defined(__x86_64__) || defined(_M_X64)
    _mm_setcsr(static_cast<unsigned>(saved_));
#elif defined(__aarch64__)
    __asm__ __volatile__("msr fpcr, %0" : : "r"(saved_));
#endif
  }
  FlushBits(const FlushBits&) = delete;
  FlushBits& operator=(const FlushBits&) = delete;

 private:
  const uint64_t saved_;
};

TEST(Mixer, VoicesMixWithDenormalsFlushedAndTheRegisterIsPutBack) {
#if !defined(__x86_64__) && !defined(_M_X64) && !defined(__aarch64__)
  GTEST_SKIP() << "no flush-to-zero control on this processor";
#endif
  for (const bool callerFlushes : {false, true}) {
    SCOPED_TRACE(callerFlushes ? "caller flushes already" : "caller keeps IEEE denormals");
    FlushBits caller(callerFlushes);
    ASSERT_EQ(DenormalsFlushed(), callerFlushes);
    Mixer mixer;
    DenormalVoice voice;  // its initialisers may set the denormal flag themselves (unoptimised)
    mixer.AddVoice(&voice);
    std::vector<float> out(2 * 64);
    const uint64_t before = FloatControlWord();
    mixer.Render(out.data(), 64);
    EXPECT_TRUE(voice.flushedInside);
    EXPECT_EQ(FloatControlWord(), before);
    // The denormal input left the mix as exact zeros.
    for (int i = 0; i < 2 * 64; ++i)
      ASSERT_EQ(out[i], 0.0f) << "sample " << i;
    if (!callerFlushes) {  // the same sums outside Render keep their denormals
      float outside = 0;
      outside += voice.stored;
      EXPECT_GT(outside, 0.0f);
      EXPECT_GT(voice.small * voice.small, 0.0f);
    }
  }
}

TEST(Mixer, FrameSignalIsPostedOnceAtTheEarliestFrameAskedFor) {
  WakeSignal signal;
  Mixer mixer;
  mixer.SetFrameSignal(&signal);
  std::vector<float> out(2 * 480);
  mixer.WakeAtFrame(1000);
  mixer.WakeAtFrame(500);  // the earlier one counts
  mixer.Render(out.data(), 480);
  EXPECT_FALSE(mixer.TakeFrameWake());
  EXPECT_FALSE(signal.WaitFor(std::chrono::milliseconds(0)));
  mixer.Render(out.data(), 480);  // 960 frames: 500 is due
  EXPECT_TRUE(mixer.TakeFrameWake());
  EXPECT_FALSE(mixer.TakeFrameWake());
  EXPECT_TRUE(signal.WaitFor(std::chrono::milliseconds(0)));
  mixer.Render(out.data(), 480);  // 1000 was answered with 500: nothing more until asked
  EXPECT_FALSE(mixer.TakeFrameWake());
  mixer.WakeAtFrame(10);  // already rendered: due at the end of the next period
  mixer.Render(out.data(), 480);
  EXPECT_TRUE(mixer.TakeFrameWake());
  EXPECT_TRUE(signal.WaitFor(std::chrono::milliseconds(0)));
}

TEST(Handles, StaleHandlesAreRefusedAfterReuse) {
  HandleTable<int> table;
  Handle a = table.Insert(std::make_shared<int>(1));
  EXPECT_NE(a.Pack(), 0u);
  EXPECT_EQ(*table.Lookup(Handle::Unpack(a.Pack())), 1);
  EXPECT_NE(table.Remove(a), nullptr);
  Handle b = table.Insert(std::make_shared<int>(2));
  EXPECT_EQ(a.slot, b.slot);
  EXPECT_EQ(table.Lookup(a), nullptr);
  EXPECT_EQ(table.Remove(a), nullptr);
  EXPECT_EQ(*table.Lookup(b), 2);
  EXPECT_EQ(table.Lookup(Handle::Unpack(0)), nullptr);
}

}  // namespace
}  // namespace tavrine

namespace tavrine::testing {
namespace {

class LimiterPlayback : public OfflineLibrary {};

// Loud music within full scale through the real player and mixer at volume 1: bit for bit the
// file's own decode, from the end of the start ramp to the end, and never counted as limited.
TEST_F(LimiterPlayback, LoudMusicAtFullVolumeIsTheDecodeBitForBit) {
  const Stereo ref = DecodeFixture(fixtures::kLoudMusic);
  ASSERT_GE(Peak(ref, 0, ref.frames()), fixtures::kLoudMusicDecodedPeakMin);
  OpusPlayer* p = Load(fixtures::kLoudMusic);
  ASSERT_EQ(OpusPlayer_Play(p), 1);
  const Stereo out = Render(ref.frames() + 4800);
  for (long k = kRampFrames; k < ref.frames(); ++k) {
    ASSERT_EQ(out.at(k, 0), ref.at(k, 0)) << "frame " << k;
    ASSERT_EQ(out.at(k, 1), ref.at(k, 1)) << "frame " << k;
  }
  EXPECT_EQ(LibraryContext::Current()->mixer().LimitedPeriods(), 0u);
}

// The demo's case: the same music on two players at 0.8 (gain 1.6, peak 1.55): within full scale
// without the final bound, limited, and only scaled: left and right keep the ratio they have
// in the file.
TEST_F(LimiterPlayback, LoudMusicTwiceAtEightyPercentIsScaledWithinFullScale) {
  const Stereo ref = DecodeFixture(fixtures::kLoudMusic);
  OpusPlayer* a = Load(fixtures::kLoudMusic);
  OpusPlayer* b = Load(fixtures::kLoudMusic);
  for (OpusPlayer* p : {a, b}) {
    ASSERT_EQ(OpusPlayer_SetVolume(p, 0.8f), 1);
    ASSERT_EQ(OpusPlayer_Play(p), 1);
  }
  const Stereo out = Render(ref.frames());
  const Mixer& mixer = LibraryContext::Current()->mixer();
  EXPECT_LE(Peak(out, 0, out.frames()), 1.0f);
  EXPECT_GT(Peak(out, 0, out.frames()), 0.99f);
  EXPECT_GT(mixer.LimitedPeriods(), 0u);
  EXPECT_EQ(mixer.BoundedSamples(), 0u);
  for (long k = kRampFrames; k < ref.frames(); ++k) {
    if (std::fabs(ref.at(k, 0)) < 0.05f || std::fabs(ref.at(k, 1)) < 0.05f) continue;
    const double gainLeft = out.at(k, 0) / ref.at(k, 0), gainRight = out.at(k, 1) / ref.at(k, 1);
    ASSERT_GT(gainLeft, 0.0) << "frame " << k;
    ASSERT_LE(gainLeft, 1.6 * (1 + 1e-6)) << "frame " << k;
    ASSERT_NEAR(gainRight, gainLeft, 2e-5 * gainLeft + 1e-6 / std::fabs(ref.at(k, 1))) << "frame " << k;
  }
}

}  // namespace
}  // namespace tavrine::testing
