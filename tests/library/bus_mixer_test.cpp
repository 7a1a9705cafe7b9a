// The bus stage of the mixer core, with no device and no library: voices that make exact
// signals (a sine, a constant) are summed through buses and the master, and the output is
// measured frame by frame against what the gains must be.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "core/audio_format.h"
#include "core/mix_bus.h"
#include "core/mixer.h"

namespace tavrine {
namespace {

constexpr int kPeriod = kPeriodFrames;
constexpr int kDelay = Mixer::kLookAheadFrames;

// A stereo sine (or a constant, hz 0) of `amplitude`; counts the frames it was asked for, and
// says it sounds while `sounding`.
class TestVoice final : public MixerVoice {
 public:
  TestVoice(double amplitude, double hz) : amplitude_(amplitude), hz_(hz) {}
  void MixInto(float* out, int frames) override {
    for (int f = 0; f < frames; ++f, ++frame_) {
      const double x = hz_ == 0 ? amplitude_ : amplitude_ * std::sin(2 * M_PI * hz_ * frame_ / kSampleRate);
      out[2 * f] += static_cast<float>(x);
      out[2 * f + 1] += static_cast<float>(x);
    }
  }
  bool Sounding() const override { return sounding; }
  long frame() const { return frame_; }
  bool sounding = true;

 private:
  double amplitude_, hz_;
  long frame_ = 0;
};

// `frames` frames rendered period by period, the left channel only.
std::vector<float> RenderLeft(Mixer& mixer, long frames) {
  std::vector<float> left;
  std::vector<float> period(2 * kPeriod);
  for (long done = 0; done < frames; done += kPeriod) {
    mixer.Render(period.data(), kPeriod);
    for (int f = 0; f < kPeriod; ++f)
      left.push_back(period[2 * f]);
  }
  return left;
}

TEST(BusMixer, BusAndMasterVolumesScaleAVoiceExactlyAfterTheirRamps) {
  // The same sine straight on the master, and through a bus at 0.5 with the master at 0.8.
  Mixer plain, routed;
  TestVoice a(0.5, 997), b(0.5, 997);
  MixBus bus;
  ASSERT_TRUE(plain.AddVoice(&a));
  ASSERT_TRUE(routed.AddVoice(&b));
  routed.AttachBus(1, &bus);
  routed.SetVoiceBus(&b, 1);
  routed.SetBusVolume(1, 0.5f, false);
  routed.SetMasterVolume(0.8f);
  const std::vector<float> x = RenderLeft(plain, 48000), y = RenderLeft(routed, 48000);
  // Both ramps take kRampFrames; the output lags the mix by the limiter's delay.
  const long settled = kRampFrames + kDelay;
  double worst = 0;
  for (long i = settled; i < 48000; ++i)
    worst = std::max(worst, std::abs(static_cast<double>(y[i]) - 0.4 * x[i]));
  EXPECT_LT(worst, 1e-6);
  // Each of the two gains moves at most 1 / kRampFrames a frame (as a player's level), on a signal
  // of at most 0.5.
  for (long i = kDelay + 1; i < settled; ++i)
    ASSERT_LE(std::abs(y[i] - y[i - 1]), std::abs(x[i] - x[i - 1]) + 0.5 * 2.0 / kRampFrames + 1e-6) << i;

  // Muted, then detached: silence after the ramp, then the voice at the master's gain alone.
  routed.SetBusVolume(1, 0.5f, true);
  const std::vector<float> muted = RenderLeft(routed, 4800);
  RenderLeft(plain, 4800);  // in step
  for (long i = kRampFrames + kDelay; i < 4800; ++i)
    ASSERT_EQ(muted[i], 0.0f) << i;
  routed.DetachBus(1);
  const std::vector<float> xs = RenderLeft(plain, 9600), ys = RenderLeft(routed, 9600);
  double worstDetached = 0;
  for (long i = kDelay + 1; i < 9600; ++i)
    worstDetached = std::max(worstDetached, std::abs(static_cast<double>(ys[i]) - 0.8 * xs[i]));
  EXPECT_LT(worstDetached, 1e-6);
}

TEST(BusMixer, WithoutBusesOrMasterVolumeTheMixIsBitForBitTheSame) {
  // A bus that exists but carries nothing, and a master at 1, leave the voices' mix untouched.
  Mixer plain, withBus;
  TestVoice a(0.3, 440), b(0.3, 440);
  MixBus bus;
  plain.AddVoice(&a);
  withBus.AddVoice(&b);
  withBus.AttachBus(3, &bus);
  const std::vector<float> x = RenderLeft(plain, 9600), y = RenderLeft(withBus, 9600);
  for (long i = 0; i < 9600; ++i)
    ASSERT_EQ(x[i], y[i]) << i;
}

TEST(BusMixer, APausedBusRampsOutThenFreezesItsVoicesAndResumesWhereTheyWere) {
  Mixer mixer;
  TestVoice onBus(0.5, 0), onMaster(0.25, 0);
  MixBus bus;
  mixer.AddVoice(&onBus);
  mixer.AddVoice(&onMaster);
  mixer.AttachBus(1, &bus);
  mixer.SetVoiceBus(&onBus, 1);
  RenderLeft(mixer, 4800);
  mixer.SetBusPaused(1, true);
  const std::vector<float> paused = RenderLeft(mixer, 4800);
  // Down from 0.75 to 0.25 over the ramp, no step larger than a ramp's step.
  for (long i = 1; i < 4800; ++i)
    ASSERT_LE(std::abs(paused[i] - paused[i - 1]), 0.5f / kRampFrames + 1e-6f) << i;
  EXPECT_FLOAT_EQ(paused.back(), 0.25f);
  const long frozenAt = onBus.frame();
  RenderLeft(mixer, 9600);
  EXPECT_EQ(onBus.frame(), frozenAt) << "a paused bus's voice was still mixed";
  EXPECT_EQ(onMaster.frame(), 4800 + 4800 + 9600) << "the master's voice must play on";
  mixer.SetBusPaused(1, false);
  const std::vector<float> resumed = RenderLeft(mixer, 4800);
  for (long i = 1; i < 4800; ++i)
    ASSERT_LE(std::abs(resumed[i] - resumed[i - 1]), 0.5f / kRampFrames + 1e-6f) << i;
  EXPECT_FLOAT_EQ(resumed.back(), 0.75f);
  EXPECT_GT(onBus.frame(), frozenAt);
}

TEST(BusMixer, DuckingReachesItsGainWithinTheAttackAndReturnsWithinTheReleaseSmoothly) {
  // The target carries a constant 0.5, so the output is 0.5 x the duck's gain frame by frame;
  // the trigger's voice is silent and only says whether it sounds.
  Mixer mixer;
  TestVoice music(0.5, 0), dialogue(0.0, 0);
  dialogue.sounding = false;
  MixBus target, trigger;
  mixer.AddVoice(&music);
  mixer.AddVoice(&dialogue);
  mixer.AttachBus(1, &target);
  mixer.AttachBus(2, &trigger);
  mixer.SetVoiceBus(&music, 1);
  mixer.SetVoiceBus(&dialogue, 2);
  constexpr float kGain = 0.25f;
  constexpr int kAttack = 100 * kSamplesPerMs, kRelease = 300 * kSamplesPerMs;
  mixer.SetDuck(1, 2, kGain, kAttack, kRelease);
  const std::vector<float> before = RenderLeft(mixer, 4800);
  EXPECT_FLOAT_EQ(before.back(), 0.5f) << "ducked with no trigger sounding";

  dialogue.sounding = true;
  const std::vector<float> attack = RenderLeft(mixer, kAttack + 4800);
  // Output frame i shows mix frame i - kDelay; the trigger counts from the first period.
  const float attackStep = 0.5f * (1 - kGain) / kAttack;
  for (long i = 1; i < static_cast<long>(attack.size()); ++i) {
    ASSERT_LE(attack[i], attack[i - 1] + 1e-7f) << "not monotonic at " << i;
    ASSERT_LE(attack[i - 1] - attack[i], attackStep + 1e-6f) << "a step at " << i;
  }
  EXPECT_GT(attack[kDelay + kAttack / 2], 0.5f * kGain + 0.01f) << "faster than the attack";
  EXPECT_NEAR(attack[kDelay + kAttack + 1], 0.5f * kGain, 1e-5f) << "not down within the attack";
  EXPECT_FLOAT_EQ(attack.back(), 0.5f * kGain);

  dialogue.sounding = false;
  const std::vector<float> release = RenderLeft(mixer, kRelease + 4800);
  const float releaseStep = 0.5f * (1 - kGain) / kRelease;
  for (long i = 1; i < static_cast<long>(release.size()); ++i) {
    ASSERT_GE(release[i], release[i - 1] - 1e-7f) << "not monotonic at " << i;
    ASSERT_LE(release[i] - release[i - 1], releaseStep + 1e-6f) << "a step at " << i;
  }
  EXPECT_LT(release[kDelay + kRelease / 2], 0.5f - 0.01f) << "faster than the release";
  EXPECT_NEAR(release[kDelay + kRelease + 1], 0.5f, 1e-5f) << "not back within the release";

  // Gain 1 removes the duck: a trigger sounding again changes nothing.
  mixer.SetDuck(1, 2, 1.0f, kAttack, kRelease);
  dialogue.sounding = true;
  const std::vector<float> removed = RenderLeft(mixer, 9600);
  for (float x : removed)
    ASSERT_FLOAT_EQ(x, 0.5f);
}

TEST(BusMixer, APausedTriggerDoesNotDuck) {
  Mixer mixer;
  TestVoice music(0.5, 0), dialogue(0.0, 0);
  MixBus target, trigger;
  mixer.AddVoice(&music);
  mixer.AddVoice(&dialogue);
  mixer.AttachBus(1, &target);
  mixer.AttachBus(2, &trigger);
  mixer.SetVoiceBus(&music, 1);
  mixer.SetVoiceBus(&dialogue, 2);
  mixer.SetBusPaused(2, true);
  mixer.SetDuck(1, 2, 0.1f, 480, 480);
  RenderLeft(mixer, 4800);
  const std::vector<float> out = RenderLeft(mixer, 4800);
  EXPECT_FLOAT_EQ(out.back(), 0.5f);
}

TEST(BusMixer, MetersReadAHalfAmplitudeSineAsPeakHalfAndRmsOverRootTwo) {
  Mixer mixer;
  TestVoice tone(0.5, 1000);
  MixBus bus;
  mixer.AddVoice(&tone);
  mixer.AttachBus(1, &bus);
  mixer.SetVoiceBus(&tone, 1);
  // The window (300 ms) wholly inside the tone, limiter delay included.
  RenderLeft(mixer, 480 * 40);
  float peak[2], rms[2];
  Mixer::ReadLevels(bus, peak, rms);
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(peak[c], 0.5f, 0.005f) << c;
    EXPECT_NEAR(rms[c], 0.5 / std::sqrt(2.0), 0.00354) << c;
  }
  mixer.ReadMasterLevels(peak, rms);
  for (int c = 0; c < 2; ++c) {
    EXPECT_NEAR(peak[c], 0.5f, 0.005f) << c;
    EXPECT_NEAR(rms[c], 0.5 / std::sqrt(2.0), 0.00354) << c;
  }
  EXPECT_EQ(mixer.LimiterGain(), 1.0f);
  // The bus's meter reads after its volume; 300 ms later the old level has left the window.
  mixer.SetBusVolume(1, 0.5f, false);
  RenderLeft(mixer, 480 * 32);
  Mixer::ReadLevels(bus, peak, rms);
  EXPECT_NEAR(peak[0], 0.25f, 0.0025f);
  EXPECT_NEAR(rms[0], 0.25 / std::sqrt(2.0), 0.00177);
}

// The meter on its own, through each of its passes: every count of frames up to a few turns of
// the widest pass, the loudest sample at every place in it and in either channel, so that every
// part of a pass (its turns, its steps, the samples left over) and the channels' lanes are read.
// Measured plain, added at gain 1 and added scaled.
TEST(BusMixer, TheMeterReadsEverySampleInItsOwnChannelWhateverTheCountAndPlace) {
  constexpr double kWindowFrames = double{LevelMeter::kSegments} * LevelMeter::kSegmentFrames;
  for (const bool wide : {true, false}) {
    if (LevelMeter::UseWidePass(wide) != wide) continue;  // the processor has no wide pass
    for (const float gain : {0.0f, 1.0f, 0.5f}) {         // 0: LevelMeter::Add, no gain
      for (int count = 1; count <= 72; ++count) {
        for (int at = 0; at < 2 * count; ++at) {
          // A quiet signal of its own in each channel, and one loud sample.
          std::vector<float> frames(2 * static_cast<size_t>(count)), out(frames.size());
          for (int f = 0; f < count; ++f) {
            frames[2 * f] = 0.01f * static_cast<float>(f % 5);
            frames[2 * f + 1] = -0.02f * static_cast<float>(f % 3);
            out[2 * f] = 0.25f;
            out[2 * f + 1] = -0.25f;
          }
          frames[at] = -0.75f;
          float peak[2] = {0, 0};
          double sum[2] = {0, 0};
          std::vector<float> expectOut(out);
          for (size_t i = 0; i < frames.size(); ++i) {
            const float v = gain == 0.0f ? frames[i] : frames[i] * gain;
            peak[i & 1] = std::max(peak[i & 1], std::fabs(v));
            sum[i & 1] += static_cast<double>(v) * v;
            expectOut[i] += v;
          }
          LevelMeter meter;
          std::vector<float> source(frames);
          if (gain == 0.0f)
            meter.Add(source.data(), count);
          else
            meter.AddScaled(source.data(), out.data(), count, gain);
          meter.AddSilence(LevelMeter::kSegmentFrames - count);  // closes the segment
          float shownPeak[2], shownRms[2];
          meter.Read(shownPeak, shownRms);
          for (int c = 0; c < 2; ++c) {
            ASSERT_EQ(shownPeak[c], peak[c]) << "wide " << wide << " gain " << gain << " count " << count
                                             << " loud sample " << at << " channel " << c;
            const double rms = std::sqrt(sum[c] / kWindowFrames);
            ASSERT_NEAR(shownRms[c], rms, 1e-6 * rms)
                << "wide " << wide << " gain " << gain << " count " << count << " loud sample " << at;
          }
          if (gain == 0.0f) {
            ASSERT_EQ(source, frames);  // only read
          } else {
            ASSERT_EQ(out, expectOut) << "gain " << gain << " count " << count;
            ASSERT_EQ(source, std::vector<float>(frames.size(), 0.0f)) << count;  // ready for the next block
          }
        }
      }
    }
  }
  LevelMeter::UseWidePass(true);
}

TEST(BusMixer, TheMasterMeterShowsTheLimitersGainOnAnOver) {
  Mixer mixer;
  TestVoice loud(1.5, 200);
  mixer.AddVoice(&loud);
  RenderLeft(mixer, 480 * 40);
  float peak[2], rms[2];
  mixer.ReadMasterLevels(peak, rms);
  EXPECT_LE(peak[0], 1.0f);
  EXPECT_GT(peak[0], 0.95f);
  EXPECT_LT(mixer.LimiterGain(), 0.7f);
  EXPECT_GT(mixer.LimiterGain(), 0.6f);
}

TEST(BusMixer, RendersLongerThanABlockGoThroughTheBusesWhole) {
  // One render of 4800 frames (more than MixBus::kBlockFrames) against 4800 frames in periods.
  Mixer a, b;
  TestVoice va(0.5, 300), vb(0.5, 300);
  MixBus ba, bb;
  a.AddVoice(&va);
  b.AddVoice(&vb);
  a.AttachBus(1, &ba);
  b.AttachBus(1, &bb);
  a.SetVoiceBus(&va, 1);
  b.SetVoiceBus(&vb, 1);
  a.SetBusVolume(1, 0.7f, false);
  b.SetBusVolume(1, 0.7f, false);
  std::vector<float> whole(2 * 4800);
  a.Render(whole.data(), 4800);
  const std::vector<float> periods = RenderLeft(b, 4800);
  for (long i = 0; i < 4800; ++i)
    ASSERT_EQ(whole[2 * i], periods[i]) << i;
}

}  // namespace
}  // namespace tavrine
