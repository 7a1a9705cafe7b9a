// The mixer core without a device: voices summed, the sum bit-transparent up to the limiter's
// knee and softly limited above it (bounded, monotonic, continuous, kinder than a hard clamp);
// removed voices are not called again; voices mix with denormals flushed, the caller's control
// register untouched; the frame signal is posted at the frame asked for.
#include "core/mixer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <limits>
#include <vector>

#if defined(__x86_64__) || defined(_M_X64)
#include <pmmintrin.h>
#include <xmmintrin.h>
#endif

#include "audio_analysis.h"
#include "core/handles.h"
#include "support/wake_signal.h"

namespace tavrine {
namespace {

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

// Adds given samples, the same in both channels.
class SamplesVoice : public MixerVoice {
 public:
  explicit SamplesVoice(std::vector<float> samples) : samples_(std::move(samples)) {}
  void MixInto(float* out, int frames) override {
    for (int f = 0; f < frames && f < static_cast<int>(samples_.size()); ++f) {
      out[2 * f] += samples_[f];
      out[2 * f + 1] += samples_[f];
    }
  }

 private:
  std::vector<float> samples_;
};

// The mixer's output (left channel) for one sample per frame.
std::vector<float> ThroughMixer(const std::vector<float>& in) {
  Mixer mixer;
  SamplesVoice voice(in);
  mixer.AddVoice(&voice);
  std::vector<float> out(2 * in.size());
  mixer.Render(out.data(), static_cast<int>(in.size()));
  std::vector<float> left(in.size());
  for (size_t i = 0; i < in.size(); ++i)
    left[i] = out[2 * i];
  return left;
}

struct SumCase {
  const char* name;
  std::vector<float> voices;
  bool limited;  // the sum goes past the knee somewhere in the period
};

void PrintTo(const SumCase& c, std::ostream* out) {
  *out << c.name;
}

class MixerSum : public ::testing::TestWithParam<SumCase> {};

TEST_P(MixerSum, SumsAndLimitsAboveTheKnee) {
  Mixer mixer;
  std::vector<FixedVoice> voices;
  for (float v : GetParam().voices)
    voices.emplace_back(v);
  for (auto& v : voices)
    mixer.AddVoice(&v);
  std::vector<float> out(2 * 480, 123.0f);
  mixer.Render(out.data(), 480);
  float sum = 0;
  for (float v : GetParam().voices)
    sum += v;
  for (int i = 0; i < 2 * 480; ++i) {
    const float want = sum * static_cast<float>(i % 3) / 2.0f;
    if (std::fabs(want) <= kLimiterKnee) {
      ASSERT_EQ(out[i], want) << i;  // bit for bit
    } else {
      // Past the knee: pulled in towards, never beyond, full scale, with the sign kept.
      ASSERT_GT(std::fabs(out[i]), kLimiterKnee) << i;
      ASSERT_LT(std::fabs(out[i]), std::fabs(want)) << i;
      ASSERT_LE(std::fabs(out[i]), 1.0f) << i;
      ASSERT_EQ(std::signbit(out[i]), std::signbit(want)) << i;
    }
  }
  EXPECT_EQ(mixer.LimitedPeriods(), GetParam().limited ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, MixerSum,
                         ::testing::Values(SumCase{"Silence", {}, false}, SumCase{"One", {0.5f}, false},
                                           SumCase{"TwoUpToTheKnee", {0.5f, 0.375f}, false},
                                           SumCase{"NearFullScale", {0.5f, 0.49f}, true},
                                           SumCase{"Over", {0.9f, 0.9f}, true},
                                           SumCase{"NegativeOver", {-0.9f, -0.9f, -0.9f}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Limiter, KneeIsMonotonicBoundedAndContinuous) {
  // A fine ramp from -4 to 4 through the mixer.
  constexpr float kStep = 1.0f / 4096;
  std::vector<float> in;
  for (float x = -4.0f; x <= 4.0f; x += kStep)
    in.push_back(x);
  const std::vector<float> out = ThroughMixer(in);
  for (size_t i = 0; i < in.size(); ++i) {
    if (std::fabs(in[i]) <= kLimiterKnee) {
      ASSERT_EQ(out[i], in[i]) << in[i];
    }
    ASSERT_LE(std::fabs(out[i]), 1.0f) << in[i];
    if (i == 0) continue;
    // Never falls, and never rises faster than its input: no jump anywhere (continuous value),
    // and a slope of at most 1.
    ASSERT_GE(out[i], out[i - 1]) << in[i];
    ASSERT_LE(out[i] - out[i - 1], (in[i] - in[i - 1]) * 1.0001f) << in[i];
  }

  // The slope just above the knee is still 1 (continuous slope), then falls off towards 0
  // as the output approaches full scale.
  const float knee = kLimiterKnee;
  const std::vector<float> near = ThroughMixer({knee, knee + 1e-3f, 1.0f, 1.0f + 1e-3f, 2.0f, 4.0f});
  EXPECT_NEAR((near[1] - near[0]) / 1e-3f, 1.0, 0.02);
  EXPECT_LT((near[3] - near[2]) / 1e-3f, 0.5);
  EXPECT_GT(near[4], near[2]);
  EXPECT_GT(near[4], 0.9999f);
  EXPECT_LE(near[5], 1.0f);
}

TEST(Limiter, ExtremeValuesStayInRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const std::vector<float> out = ThroughMixer({inf, -inf, FLT_MAX, -FLT_MAX, std::nanf("")});
  EXPECT_EQ(out[0], 1.0f);
  EXPECT_EQ(out[1], -1.0f);
  EXPECT_EQ(out[2], 1.0f);
  EXPECT_EQ(out[3], -1.0f);
  EXPECT_EQ(out[4], 0.0f);
}

// Power of the output that lies off the harmonic grid of the two tones (multiples of 220 Hz):
// aliases of the limiter's products, which fold back as tones unrelated to the music.
double AliasedPower(const audio::Stereo& s) {
  double onGrid = 0;
  for (double hz = 220; hz < 24000; hz += 220) {
    const double a = audio::ToneAmplitude(s, 0, hz, 0, s.frames());
    onGrid += a * a / 2;
  }
  return audio::Power(s, 0, s.frames()) - onGrid;
}

double PowerAbove(const audio::Stereo& s, double fromHz) {
  double power = 0;
  for (double hz = 220; hz < 24000; hz += 220) {
    if (hz < fromHz) continue;
    const double a = audio::ToneAmplitude(s, 0, hz, 0, s.frames());
    power += a * a / 2;
  }
  return power;
}

TEST(Limiter, TwoFullScaleTonesDistortLessHarshlyThanAHardClamp) {
  // 440 + 660 Hz at full scale each (peak 1.9); 0.25 s holds whole periods of both.
  constexpr int kFrames = 12000;
  std::vector<float> sum(kFrames);
  for (int i = 0; i < kFrames; ++i)
    sum[i] =
        static_cast<float>(std::sin(2 * M_PI * 440 * i / 48000.0) + std::sin(2 * M_PI * 660 * i / 48000.0));
  const std::vector<float> limited = ThroughMixer(sum);
  audio::Stereo soft, hard;
  for (int i = 0; i < kFrames; ++i) {
    soft.samples.insert(soft.samples.end(), {limited[i], limited[i]});
    const float clamped = std::clamp(sum[i], -1.0f, 1.0f);
    hard.samples.insert(hard.samples.end(), {clamped, clamped});
  }
  EXPECT_LE(audio::Peak(soft, 0, kFrames), 1.0f);
  EXPECT_GT(audio::Peak(soft, 0, kFrames), 0.99f);  // still uses the range
  EXPECT_LE(audio::MaxStep(soft, 0, kFrames), audio::MaxStep(hard, 0, kFrames));
  // Measured: aliases -68.7 dB against -57.1 dB, products above 5 kHz -37.3 against -36.0 dB.
  EXPECT_LT(audio::Db(AliasedPower(soft)), audio::Db(AliasedPower(hard)) - 6.0);
  EXPECT_LT(audio::Db(PowerAbove(soft, 5000)), audio::Db(PowerAbove(hard, 5000)));
}

TEST(Mixer, NanBecomesSilenceAndRemovedVoicesAreNotCalled) {
  Mixer mixer;
  FixedVoice nan(std::nanf("")), kept(0.25f);
  mixer.AddVoice(&nan);
  mixer.AddVoice(&kept);
  std::vector<float> out(2 * 64);
  mixer.Render(out.data(), 64);
  for (float s : out)
    ASSERT_FALSE(std::isnan(s));
  mixer.RemoveVoice(&nan);
  mixer.Render(out.data(), 64);
  EXPECT_EQ(nan.calls, 1);
  EXPECT_EQ(kept.calls, 2);
  EXPECT_EQ(out[2], 0.25f);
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
    const uint64_t before = FloatControlWord();
    Mixer mixer;
    DenormalVoice voice;
    mixer.AddVoice(&voice);
    std::vector<float> out(2 * 64);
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
