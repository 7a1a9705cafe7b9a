// MixGains on its own: steady gains are plain products, ramps take exactly kRampFrames, the pan
// laws, and fades along the sine without a sine per frame (exact ends, equal power).
#include "core/gain.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/audio_format.h"

namespace tavrine {
namespace {

// A stereo source of distinct, non-trivial samples.
std::vector<float> Source(int frames) {
  std::vector<float> in(2 * static_cast<size_t>(frames));
  for (size_t i = 0; i < in.size(); ++i)
    in[i] = 0.3f * std::sin(0.37f * static_cast<float>(i)) + 0.1f;
  return in;
}

// The gain applied to each frame of one side, measured on a source of ones.
std::vector<float> SideGains(GainState& st, const GainTargets& t, int frames, int side, int channels = 2) {
  std::vector<float> ones(2 * static_cast<size_t>(frames), 1.0f), out(ones.size(), 0.0f);
  MixGains(ones.data(), channels, out.data(), frames, st, t);
  std::vector<float> g(static_cast<size_t>(frames));
  for (int k = 0; k < frames; ++k)
    g[k] = out[2 * k + side];
  return g;
}

GainTargets Running(float level = 1.0f, float pan = 0.0f) {
  GainTargets t;
  t.run = true;
  t.level = level;
  t.pan = pan;
  return t;
}

TEST(MixGains, SteadyGainIsExactlyTheProductAddedToTheMix) {
  for (float level : {1.0f, 0.5f, 0.3f, 0.0f}) {
    SCOPED_TRACE(level);
    GainState st;
    std::vector<float> in = Source(480), scratch(960);
    MixGains(in.data(), 2, scratch.data(), 480, st, Running(level));  // past the run ramp
    std::vector<float> out(960, 0.25f);
    MixGains(in.data(), 2, out.data(), 480, st, Running(level));
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], 0.25f + in[i] * level) << i;
  }
}

TEST(MixGains, RampsAreMonotoneAndTakeExactlyTheRampFrames) {
  struct Case {
    const char* name;
    float fromLevel, toLevel;  // level before and after (the run ramp starts from silence)
    bool run;
  };
  // Starting from silence, the run gain ramps 0 -> 1 with the level jumping to its target.
  {
    GainState st;
    std::vector<float> g = SideGains(st, Running(), kRampFrames + 10, 0);
    for (int k = 1; k < kRampFrames; ++k)
      ASSERT_GT(g[k], g[k - 1]) << k;
    EXPECT_LT(g[kRampFrames - 2], 1.0f);
    for (int k = kRampFrames - 1; k < kRampFrames + 10; ++k)
      ASSERT_EQ(g[k], 1.0f) << k;
    // And back down when it stops running: 0 exactly after kRampFrames, never rising.
    GainTargets stop = Running();
    stop.run = false;
    g = SideGains(st, stop, kRampFrames + 10, 1);
    EXPECT_EQ(st.FramesToSilence(), 0);
    for (int k = 1; k < kRampFrames; ++k)
      ASSERT_LT(g[k], g[k - 1]) << k;
    EXPECT_GT(g[kRampFrames - 2], 0.0f);
    for (int k = kRampFrames - 1; k < kRampFrames + 10; ++k)
      ASSERT_EQ(g[k], 0.0f) << k;
  }
  // A level change while running slews at 1/kRampFrames a frame: full range in kRampFrames.
  const Case cases[] = {
      {"0 to 1", 0.0f, 1.0f, true}, {"1 to 0", 1.0f, 0.0f, true}, {"1 to 0.5", 1.0f, 0.5f, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GainState st;
    SideGains(st, Running(std::max(c.fromLevel, 0.001f)), kRampFrames, 0);
    if (c.fromLevel == 0.0f) SideGains(st, Running(0.0f), kRampFrames, 0);
    const int frames = static_cast<int>(std::ceil(std::fabs(c.toLevel - c.fromLevel) * kRampFrames));
    std::vector<float> g = SideGains(st, Running(c.toLevel), frames + 5, 0);
    for (int k = 1; k < frames + 5; ++k)
      ASSERT_TRUE(c.toLevel > c.fromLevel ? g[k] >= g[k - 1] : g[k] <= g[k - 1]) << k;
    EXPECT_NE(g[frames - 2], c.toLevel);
    for (int k = frames - 1; k < frames + 5; ++k)
      ASSERT_EQ(g[k], c.toLevel) << k;
  }
}

TEST(MixGains, PanLaws) {
  struct Case {
    const char* name;
    int channels;
    float pan;
    double left, right;
  };
  const double r2 = std::sqrt(2.0);
  const Case cases[] = {
      {"stereo centre", 2, 0.0f, 1.0, 1.0},
      {"stereo right", 2, 1.0f, 0.0, 1.0},
      {"stereo half left", 2, -0.5f, 1.0, 0.5},
      {"mono centre: unity", 1, 0.0f, 1.0, 1.0},
      {"mono right", 1, 1.0f, 0.0, r2},
      {"mono left", 1, -1.0f, r2, 0.0},
      {"mono half right", 1, 0.5f, r2 * std::cos(0.375 * M_PI), r2 * std::sin(0.375 * M_PI)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GainState st;
    SideGains(st, Running(1.0f, c.pan), kRampFrames, 0, c.channels);
    EXPECT_NEAR(SideGains(st, Running(1.0f, c.pan), 8, 0, c.channels)[7], c.left, 1e-6);
    EXPECT_NEAR(SideGains(st, Running(1.0f, c.pan), 8, 1, c.channels)[7], c.right, 1e-6);
    if (c.channels == 1) {
      const double l = c.left, r = c.right;
      EXPECT_NEAR(l * l + r * r, 2.0, 1e-5) << "equal power";
    }
  }
}

// Fades follow sin(phase) with the phase linear in frames, whatever the periods they are mixed
// in, and end exactly on 1 or 0.
TEST(MixGains, FadesFollowTheSineAndEndExactly) {
  struct Case {
    const char* name;
    int64_t frames;
    int period;  // frames per call
  };
  const Case cases[] = {{"1 ms", 48, 480},
                        {"10 ms in odd periods", 480, 37},
                        {"100 ms", 4800, 480},
                        {"2 s in 256-frame spans", 96000, 256},
                        {"a minute", 48000 * 60, 480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GainState st;
    st.StartFadeOut(0);  // running, faded out: the fade-in starts from 0
    SideGains(st, Running(), kRampFrames, 0);
    st.StartFadeIn(c.frames);
    EXPECT_TRUE(st.Fading());
    double worst = 0;
    int64_t done = 0;
    while (done < c.frames) {
      const int n = static_cast<int>(std::min<int64_t>(c.period, c.frames - done));
      std::vector<float> g = SideGains(st, Running(), n, 0);
      for (int k = 0; k < n; ++k) {
        const double expected =
            std::sin(kHalfPi * static_cast<double>(done + k + 1) / static_cast<double>(c.frames));
        worst = std::max(worst, std::fabs(g[k] - expected));
        // Rising, to the float rounding of the line where the sine is flat.
        if (k > 0) {
          ASSERT_GE(g[k], g[k - 1] - 1e-7f) << done + k;
        }
      }
      done += n;
      if (done == c.frames) {
        EXPECT_EQ(g[n - 1], 1.0f) << "a fade-in ends exactly at 1";
      }
    }
    EXPECT_LT(worst, 2 * kFadeTolerance);
    EXPECT_FALSE(st.Fading());
    // Finished: bit-transparent.
    std::vector<float> in = Source(64), out(128, 0.0f);
    MixGains(in.data(), 2, out.data(), 64, st, Running());
    for (size_t i = 0; i < out.size(); ++i)
      ASSERT_EQ(out[i], in[i]) << i;
    // Out again, to exactly 0.
    st.StartFadeOut(c.frames);
    done = 0;
    float last = 1.0f;
    while (done < c.frames) {
      const int n = static_cast<int>(std::min<int64_t>(c.period, c.frames - done));
      std::vector<float> g = SideGains(st, Running(), n, 0);
      for (int k = 0; k < n; ++k) {
        ASSERT_LE(g[k], last + 1e-7f) << done + k;
        last = g[k];
      }
      done += n;
    }
    EXPECT_EQ(last, 0.0f) << "a fade-out ends exactly at 0";
    EXPECT_EQ(SideGains(st, Running(), 8, 0)[7], 0.0f);
  }
}

TEST(MixGains, ACrossfadeStartedInOnePeriodKeepsEqualPower) {
  for (int64_t frames : {int64_t{480}, int64_t{48000}, int64_t{48000 * 10}}) {
    SCOPED_TRACE(frames);
    GainState out, in;
    SideGains(out, Running(), kRampFrames, 0);
    in.StartFadeOut(0);  // running, faded out: its fade-in starts from 0, as a fresh deck's does
    SideGains(in, Running(), kRampFrames, 0);
    out.StartFadeOut(frames);
    in.StartFadeIn(frames);
    double worst = 0;
    for (int64_t done = 0; done < frames + 480; done += 480) {
      std::vector<float> a = SideGains(out, Running(), 480, 0), b = SideGains(in, Running(), 480, 0);
      for (int k = 0; k < 480; ++k)
        worst = std::max(worst, std::fabs(double{a[k]} * a[k] + double{b[k]} * b[k] - 1.0));
    }
    EXPECT_LT(worst, 4 * kFadeTolerance);
  }
}

TEST(MixGains, AFadeOutStartsFromTheGainReachedAndTakesItsWholeDuration) {
  GainState st;
  st.StartFadeOut(0);  // running, faded out: the fade-in starts from 0
  SideGains(st, Running(), kRampFrames, 0);
  st.StartFadeIn(4800);
  SideGains(st, Running(), 1600, 0);  // a third of the way: phase pi/6
  EXPECT_NEAR(st.FadeGain(), 0.5, 1e-5);
  st.StartFadeOut(2400);
  std::vector<float> g = SideGains(st, Running(), 2400, 0);
  EXPECT_NEAR(g[0], std::sin(M_PI / 6 * (1 - 1.0 / 2400)), 2e-6);
  EXPECT_NEAR(g[1199], std::sin(M_PI / 12), 2e-6);
  EXPECT_GT(g[2398], 0.0f);
  EXPECT_EQ(g[2399], 0.0f);
  // Fades at once.
  st.StartFadeIn(0);
  EXPECT_EQ(SideGains(st, Running(), 4, 0)[0], 1.0f);
  st.StartFadeOut(0);
  EXPECT_EQ(SideGains(st, Running(), 4, 0)[0], 0.0f);
}

// A fade-in starts from the gain heard: from 0 on a silent voice (a fresh one at rest on unity),
// from the phase reached on one part-way through a fade-out, taking its whole duration from there.
TEST(MixGains, AFadeInStartsFromTheGainHeardAndTakesItsWholeDuration) {
  GainState fresh;
  fresh.StartFadeIn(2400);
  std::vector<float> g = SideGains(fresh, Running(), 2400, 0);
  EXPECT_LT(g[0], 1e-3f);
  EXPECT_NEAR(g[1200] / std::sin(M_PI / 4), 1.0, 2e-3);  // times the run ramp, which is over by then
  EXPECT_EQ(g[2399], 1.0f);

  GainState st;
  SideGains(st, Running(), kRampFrames, 0);
  st.StartFadeOut(4800);
  SideGains(st, Running(), 3200, 0);  // two thirds of the way down: phase pi/6
  EXPECT_NEAR(st.FadeGain(), 0.5, 1e-5);
  st.StartFadeIn(2400);
  g = SideGains(st, Running(), 2400, 0);
  EXPECT_NEAR(g[0], std::sin(M_PI / 6 + M_PI / 3 / 2400), 2e-6);
  EXPECT_NEAR(g[1199], std::sin(M_PI / 3), 2e-6);
  EXPECT_LT(g[2398], 1.0f);
  EXPECT_EQ(g[2399], 1.0f);
  // At full gain a fade-in changes nothing.
  st.StartFadeIn(2400);
  EXPECT_EQ(SideGains(st, Running(), 4, 0)[0], 1.0f);
}

}  // namespace
}  // namespace tavrine
