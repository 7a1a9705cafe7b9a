// Gains on the rendered audio: pause, mute, volume, pan, fades, and no clicks at toggles.
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

// Frames, 5 ms at 48 kHz. Gain checks that begin at playback's start skip this many frames, so a
// ramp still under way is not compared with the settled gain.
constexpr long kRamp = 240;
// The steepest step of the 660 Hz tone at 0.5 is 2 pi 660 / 48000 * 0.5 = 0.043; a toggle
// without a ramp jumps by up to 0.5.
constexpr float kNoClick = 0.05f;

class PlayerGain : public OfflineLibrary {};

// Pausing ramps down and then holds the position, so the test renders past the ramp before it
// reads the position and demands exact silence.
TEST_F(PlayerGain, PauseIsSilenceWithThePositionFrozen) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_Play(p);
  Render(4800);
  OpusPlayer_Pause(p, 1);
  EXPECT_EQ(OpusPlayer_IsPaused(p), 1);
  // These 960 frames hold the 240-frame ramp and a settled rest. Reading the position any earlier
  // than the ramp's end would give a value that still moves.
  Stereo out = Render(960);
  EXPECT_LT(MaxStep(out, 0, out.frames()), kNoClick);
  int32_t frozen = OpusPlayer_GetPositionMs(p);
  out = Render(9600);
  EXPECT_EQ(Peak(out, 0, out.frames()), 0.0f);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), frozen);
  // 4800 frames are 100 ms and the ramp adds 240 / 48 = 5 ms, so about 105 ms. The ramp's frames
  // are taken from the source, hence they count.
  EXPECT_NEAR(frozen, 100 + kRamp / 48, 1);  // stopped after the 5 ms ramp
  OpusPlayer_Pause(p, 0);
  out = Render(4800);
  EXPECT_LT(MaxStep(out, 0, out.frames()), kNoClick);
  // The RMS of a sine with peak 0.5 is 0.5 / sqrt(2), about 0.354; the ramp back up is left out of
  // the window.
  EXPECT_NEAR(Rms(out, 0, kRamp, out.frames()), 0.5 / std::sqrt(2.0), 0.01);
  // Exact, not near: the ramp up consumes source frames as well, so 4800 rendered frames advance
  // the position by the full 100 ms.
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), frozen + 100);
}

// One setting of volume, mute and pan with the gain it should give on a stereo source.
struct GainCase {
  const char* name;
  float volume;
  int mute;
  float pan;
  double left, right;  // expected gain of each channel
};

// googletest finds this overload by argument-dependent lookup and prints the case's name; without
// it a failure would show the struct's raw bytes.
void PrintTo(const GainCase& c, std::ostream* out) {
  *out << c.name;
}

class ChannelGains : public PlayerGain, public ::testing::WithParamInterface<GainCase> {};

// The settings are made before Play, and the output must then match the straight decode scaled by
// a constant, sample for sample. That also proves that output and decode are aligned: a shift of
// one frame would break the 1e-6 tolerance.
TEST_P(ChannelGains, ScaleEachChannel) {
  const GainCase& c = GetParam();
  Stereo ref = DecodeFixture(fixtures::kStereoTone);
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SetVolume(p, c.volume);
  OpusPlayer_SetMute(p, c.mute);
  OpusPlayer_SetPan(p, c.pan);
  OpusPlayer_Play(p);
  Stereo out = Render(9600);
  for (long k = kRamp; k < out.frames(); ++k) {
    ASSERT_NEAR(out.at(k, 0), ref.at(k, 0) * c.left, 1e-6) << k;
    ASSERT_NEAR(out.at(k, 1), ref.at(k, 1) * c.right, 1e-6) << k;
  }
}

// On a stereo source pan works as a balance: it lowers the side it moves away from and leaves the
// other at the volume. PanHalfRight gives left 0.5 * (1 - 0.5) = 0.25 and right 0.5. Out-of-range
// values behave as the nearest limit, so a pan of 7 equals a pan of 1.
INSTANTIATE_TEST_SUITE_P(Cases, ChannelGains,
                         ::testing::Values(GainCase{"Unity", 1.0f, 0, 0.0f, 1.0, 1.0},
                                           GainCase{"Half", 0.5f, 0, 0.0f, 0.5, 0.5},
                                           GainCase{"VolumeAboveOneClamps", 3.0f, 0, 0.0f, 1.0, 1.0},
                                           GainCase{"NegativeVolumeClamps", -1.0f, 0, 0.0f, 0.0, 0.0},
                                           GainCase{"Muted", 0.8f, 1, 0.0f, 0.0, 0.0},
                                           GainCase{"PanRight", 1.0f, 0, 1.0f, 0.0, 1.0},
                                           GainCase{"PanLeft", 1.0f, 0, -1.0f, 1.0, 0.0},
                                           GainCase{"PanHalfRight", 0.5f, 0, 0.5f, 0.25, 0.5},
                                           GainCase{"PanBeyondClamps", 1.0f, 0, 7.0f, 0.0, 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A mono source follows a different law from the stereo balance above: the side panned towards
// rises above 1 while the other falls, so that the squares of the gains keep their sum.
TEST_F(PlayerGain, MonoSourcePansWithEqualPower) {
  Stereo ref = DecodeFixture(fixtures::kMonoTone);
  OpusPlayer* p = Load(fixtures::kMonoTone);
  OpusPlayer_SetPan(p, 0.5f);
  OpusPlayer_Play(p);
  Stereo out = Render(9600);
  // Dividing by the decode's RMS over the same window cancels the tone's own level and leaves the
  // gain alone.
  double l = Rms(out, 0, kRamp, out.frames()) / Rms(ref, 0, kRamp, out.frames());
  double r = Rms(out, 1, kRamp, out.frames()) / Rms(ref, 1, kRamp, out.frames());
  EXPECT_NEAR(l * l + r * r, 2.0, 1e-3);  // the power of the centre, where both gains are 1
  EXPECT_GT(r, l);
}

// Out-of-range numbers are clamped, but NaN is refused: it compares false with both limits, so a
// plain clamp would let it through. The call returns 0, sets the error text and keeps the earlier
// value.
TEST_F(PlayerGain, NanVolumeAndPanAreIgnored) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SetVolume(p, 0.25f);
  OpusPlayer_SetPan(p, -0.5f);
  EXPECT_EQ(OpusPlayer_SetVolume(p, std::nanf("")), 0);
  EXPECT_STREQ(Opus_GetLastError(), "OpusPlayer_SetVolume: the volume is not a number (ignored)");
  EXPECT_EQ(OpusPlayer_SetPan(p, std::nanf("")), 0);
  EXPECT_STREQ(Opus_GetLastError(), "OpusPlayer_SetPan: the pan is not a number (ignored)");
  // Exact comparison is sound because 0.25 and -0.5 have exact float representations.
  EXPECT_EQ(OpusPlayer_GetVolume(p), 0.25f);
  EXPECT_EQ(OpusPlayer_GetPan(p), -0.5f);
}

// Unlike pause, mute goes on consuming the source: 48000 frames move the position by 1000 ms.
// Muting before Play means there is nothing to ramp down, so the silence is exact from the first
// frame.
TEST_F(PlayerGain, MuteKeepsThePositionRunning) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SetMute(p, 1);
  OpusPlayer_Play(p);
  Stereo out = Render(48000);
  EXPECT_EQ(Peak(out, 0, out.frames()), 0.0f);
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 1000);
  EXPECT_EQ(OpusPlayer_IsMuted(p), 1);
}

// Each toggle happens in the middle of a loud tone; the audio around it must not jump.
struct ToggleCase {
  // `before` sets the starting state ahead of Play; `toggle` runs after 100 ms of sound. Both are
  // plain function pointers, so the lambdas given for them must not capture anything.
  const char* name;
  void (*before)(OpusPlayer*);
  void (*toggle)(OpusPlayer*);
};

void PrintTo(const ToggleCase& c, std::ostream* out) {
  *out << c.name;
}

class Toggles : public PlayerGain, public ::testing::WithParamInterface<ToggleCase> {};

TEST_P(Toggles, AreRampedWithoutClicks) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  GetParam().before(p);
  OpusPlayer_Play(p);
  Stereo first = Render(4800);
  GetParam().toggle(p);
  Stereo second = Render(4800);
  // The two renders are joined so that the step from the last frame before the toggle to the first
  // one after it is measured too. Checked apart, a jump exactly there would go unseen.
  first.samples.insert(first.samples.end(), second.samples.begin(), second.samples.end());
  EXPECT_LT(MaxStep(first, kRamp, first.frames()), kNoClick);
}

// For cases that start from the default state; the test calls `before` without a null check.
void Nothing(OpusPlayer*) {}
// Unmute and PanLeftToRight need a prepared state, or their toggle would change less or nothing.
// Seek and Rate touch neither volume nor pan, yet the join between old and new audio is held to
// the same step limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, Toggles,
    ::testing::Values(
        ToggleCase{"Mute", Nothing, [](OpusPlayer* p) { OpusPlayer_SetMute(p, 1); }},
        ToggleCase{"Unmute", [](OpusPlayer* p) { OpusPlayer_SetMute(p, 1); },
                   [](OpusPlayer* p) { OpusPlayer_SetMute(p, 0); }},
        ToggleCase{"Pause", Nothing, [](OpusPlayer* p) { OpusPlayer_Pause(p, 1); }},
        ToggleCase{"PanHardRight", Nothing, [](OpusPlayer* p) { OpusPlayer_SetPan(p, 1.0f); }},
        ToggleCase{"PanLeftToRight", [](OpusPlayer* p) { OpusPlayer_SetPan(p, -1.0f); },
                   [](OpusPlayer* p) { OpusPlayer_SetPan(p, 1.0f); }},
        ToggleCase{"VolumeToZero", Nothing, [](OpusPlayer* p) { OpusPlayer_SetVolume(p, 0.0f); }},
        ToggleCase{"Stop", Nothing, [](OpusPlayer* p) { OpusPlayer_Stop(p); }},
        ToggleCase{"Seek", Nothing, [](OpusPlayer* p) { OpusPlayer_SeekMs(p, 3333); }},
        ToggleCase{"Rate", Nothing, [](OpusPlayer* p) { OpusPlayer_SetPlaybackRateHQ(p, 1.5f, 1); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Fade gain per 10 ms block: the output's peak over the straight decode's peak at the same
// place (the coded tone's own peak varies by about 1 %).
std::vector<double> Envelope(const Stereo& out, long sourceStart) {
  // Decoded once and kept for later calls. The quotient is a gain only if `out` was rendered from
  // this same fixture at normal speed, with its first frame at `sourceStart`.
  static const Stereo ref = DecodeFixture(fixtures::kStereoTone);
  std::vector<double> env;
  // Entry i covers 10 * i to 10 * i + 10 ms of `out`; an incomplete last block is dropped.
  for (long b = 0; b + 480 <= out.frames(); b += 480)
    env.push_back(Peak(out, b, b + 480) / Peak(ref, sourceStart + b, sourceStart + b + 480));
  return env;
}

// The 500 ms fade spans blocks 0 to 49. Block 50, right at its end, is left unchecked, and from
// block 51 on the output must be exactly 0. The 1e-3 allowance absorbs the small variation of the
// coded tone.
TEST_F(PlayerGain, FadeOutFallsMonotonicallyToSilenceAndStaysThere) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_Play(p);
  Render(4800);
  OpusPlayer_StartFadeOut(p, 500);
  Stereo out = Render(48000);
  std::vector<double> env = Envelope(out, 4800);
  EXPECT_GT(env.front(), 0.95);
  for (size_t i = 1; i < 50; ++i)
    EXPECT_LE(env[i], env[i - 1] + 1e-3) << "block " << i;
  for (size_t i = 51; i < env.size(); ++i)
    EXPECT_EQ(env[i], 0.0) << "block " << i;
  // Equal power: at half time the gain is cos(pi/4).
  EXPECT_NEAR(env[25], std::cos(M_PI / 4), 0.03);
  // A finished fade-out does not stop the player: the position has run on through fade and
  // silence, 100 + 1000 = 1100 ms.
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);  // still running, silently
  EXPECT_EQ(OpusPlayer_GetPositionMs(p), 1100);
}

// The fade is requested before Play and still begins at the first rendered frame. The first
// block's peak is near sin(pi/2 * 10 / 500) = 0.031, below the 0.05 limit.
TEST_F(PlayerGain, FadeInRisesMonotonicallyToFullGain) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_StartFadeIn(p, 500);
  OpusPlayer_Play(p);
  Stereo out = Render(36000);
  std::vector<double> env = Envelope(out, 0);
  EXPECT_LT(env.front(), 0.05);
  for (size_t i = 1; i < 50; ++i)
    EXPECT_GE(env[i], env[i - 1] - 1e-3) << "block " << i;
  EXPECT_NEAR(env[25], std::sin(M_PI / 4), 0.03);
  for (size_t i = 52; i < env.size(); ++i)
    EXPECT_NEAR(env[i], 1.0, 0.01) << "block " << i;
}

// The fade-in is cut short at 500 of its 1000 ms, where the gain is about 0.707. A fade-out that
// began at full gain would put the first block near 1. The 200 ms fade ends at block 20 of 30, so
// the last block is silent.
TEST_F(PlayerGain, FadeOutStartsFromTheCurrentGain) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_StartFadeIn(p, 1000);
  OpusPlayer_Play(p);
  Render(24000);  // half way: gain sin(pi/4)
  OpusPlayer_StartFadeOut(p, 200);
  std::vector<double> env = Envelope(Render(14400), 24000);
  EXPECT_NEAR(env.front(), std::sin(M_PI / 4), 0.03);
  for (size_t i = 1; i < env.size(); ++i)
    EXPECT_LE(env[i], env[i - 1] + 1e-3) << "block " << i;
  EXPECT_EQ(env.back(), 0.0);
}

// A fade-in on a player that is sounding starts from the gain heard, never from 0 (a jump of the
// whole tone), and reaches full gain in the duration asked for.
struct FadeInCase {
  const char* name;
  int fadeOutMs;      // a fade-out started first, 0 for none
  long beforeFrames;  // rendered between the fade-out and the fade-in
  double heard;       // the gain when the fade-in starts
};

void PrintTo(const FadeInCase& c, std::ostream* out) {
  *out << c.name;
}

class FadeInWhileSounding : public PlayerGain, public ::testing::WithParamInterface<FadeInCase> {};

// Joins all three renders to look for a click, then measures the envelope of the last one alone.
TEST_P(FadeInWhileSounding, StartsFromTheGainHeard) {
  const FadeInCase& c = GetParam();
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_Play(p);
  Stereo out = Render(4800);
  if (c.fadeOutMs > 0) OpusPlayer_StartFadeOut(p, c.fadeOutMs);
  Stereo before = Render(c.beforeFrames);
  out.samples.insert(out.samples.end(), before.samples.begin(), before.samples.end());
  // Serves as a source position too: playback began at 0 at normal speed, so frames rendered equal
  // frames consumed, for example 4800 + 480 = 5280.
  const long fadeInAt = out.frames();
  ASSERT_EQ(OpusPlayer_StartFadeIn(p, 500), 1) << Opus_GetLastError();
  Stereo after = Render(36000);
  out.samples.insert(out.samples.end(), after.samples.begin(), after.samples.end());
  EXPECT_LT(MaxStep(out, kRamp, out.frames()), kNoClick) << "a click at the fade-in";
  std::vector<double> env = Envelope(after, fadeInAt);
  EXPECT_NEAR(env.front(), c.heard, 0.04);  // the block's peak, at its end: 0.03 above from 0
  for (size_t i = 1; i < 50; ++i)
    EXPECT_GE(env[i], env[i - 1] - 1e-3) << "block " << i;
  for (size_t i = 51; i < env.size(); ++i)
    EXPECT_NEAR(env[i], 1.0, 0.01) << "block " << i;  // full gain after the 500 ms asked for
}

// The expected gains follow the equal-power fade-out: 24000 frames are 500 of 1000 ms, giving
// cos(pi/4) = 0.707, while 9600 frames are 200 ms, past the end of a 100 ms fade, giving 0. With
// no fade-out the gain is already 1 and the fade-in must not dip.
INSTANTIATE_TEST_SUITE_P(Cases, FadeInWhileSounding,
                         ::testing::Values(FadeInCase{"AtFullGain", 0, 480, 1.0},
                                           FadeInCase{"HalfWayThroughAFadeOut", 1000, 24000,
                                                      std::cos(M_PI / 4)},
                                           FadeInCase{"AfterAFadeOut", 100, 9600, 0.0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tavrine::testing
