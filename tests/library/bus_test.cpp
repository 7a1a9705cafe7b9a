// Buses and the master through the C API, on rendered audio: volumes scale a member exactly,
// the pause rules, ducking between buses, the meters against the audio they measured, stopping
// a bus's members of every kind, and a crossfade manager's and the SE pool's routing.
#include <cmath>
#include <string>
#include <vector>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

constexpr long kPeriod = LibraryContext::kPeriodFrames;

// The output as it leaves the library (the limiter's delay included), period by period.
Stereo RenderRaw(long frames) {
  Stereo s;
  s.samples.resize(2 * static_cast<size_t>(frames));
  EXPECT_TRUE(LibraryContext::Current()->RenderOffline(s.samples.data(), static_cast<int>(frames)));
  return s;
}

class Buses : public OfflineLibrary {};

TEST_F(Buses, BusAndMasterVolumesScaleAPlayerExactly) {
  // The tone played on the master at 1, then, in a new library, through a bus at 0.5 with the
  // master at 0.8, both set (and ramped) during the silence before the start.
  auto play = [&](bool routed) {
    OpusPlayer* p = Load(fixtures::kStereoTone);
    if (routed) {
      OpusBus* bus = OpusBus_Create();
      EXPECT_EQ(OpusBus_SetVolume(bus, 0.5f), 1);
      EXPECT_EQ(Opus_SetMasterVolume(0.8f), 1);
      EXPECT_EQ(OpusPlayer_SetBus(p, bus), 1);
    }
    RenderRaw(2 * kPeriod);
    EXPECT_EQ(OpusPlayer_Play(p), 1);
    return RenderRaw(100 * kPeriod);
  };
  const Stereo plain = play(false);
  Opus_FinalizeAll();
  ASSERT_TRUE(InitOffline());
  const Stereo routed = play(true);
  ASSERT_GT(Peak(plain, 0, plain.frames()), 0.4f);
  double worst = 0;
  for (size_t i = 0; i < plain.samples.size(); ++i)
    worst = std::max(worst, std::abs(routed.samples[i] - 0.4 * plain.samples[i]));
  EXPECT_LT(worst, 1e-6);
  EXPECT_EQ(Opus_GetMasterVolume(), 0.8f);
}

TEST_F(Buses, APausedBusFreezesItsPlayersAndResumesOnlyThoseTheHostDidNotPause) {
  OpusPlayer* a = Load(fixtures::kStereoTone);
  OpusPlayer* b = Load(fixtures::kMonoTone);
  OpusBus* bus = OpusBus_Create();
  ASSERT_EQ(OpusPlayer_SetBus(a, bus), 1);
  ASSERT_EQ(OpusPlayer_SetBus(b, bus), 1);
  OpusPlayer_Play(a);
  OpusPlayer_Play(b);
  Render(20 * kPeriod);
  ASSERT_EQ(OpusPlayer_Pause(a, 1), 1);  // the host pauses a itself
  Render(2 * kPeriod);
  const int64_t aPaused = OpusPlayer_GetPositionSamples(a);

  ASSERT_EQ(OpusBus_Pause(bus, 1), 1);
  const Stereo fading = Render(5 * kPeriod);
  EXPECT_LT(MaxStep(fading, 0, fading.frames()), 0.05f) << "the bus's pause clicked";
  const int64_t bFrozen = OpusPlayer_GetPositionSamples(b);
  const Stereo paused = Render(30 * kPeriod);
  EXPECT_EQ(Peak(paused, 0, paused.frames()), 0.0f);
  EXPECT_EQ(OpusPlayer_GetPositionSamples(b), bFrozen) << "a paused bus's player moved on";
  EXPECT_EQ(OpusPlayer_IsPaused(b), 0) << "the bus's pause changed the player's own flag";
  EXPECT_EQ(OpusPlayer_IsPlaying(b), 1);

  ASSERT_EQ(OpusBus_Pause(bus, 0), 1);
  const Stereo resumed = Render(20 * kPeriod);
  EXPECT_LT(MaxStep(resumed, 0, resumed.frames()), 0.05f) << "the bus's resume clicked";
  EXPECT_GT(OpusPlayer_GetPositionSamples(b), bFrozen + 15 * kPeriod);
  EXPECT_EQ(OpusPlayer_IsPaused(a), 1) << "resuming the bus resumed a player the host paused";
  EXPECT_EQ(OpusPlayer_GetPositionSamples(a), aPaused);
  // b alone is heard: the mono tone in both channels, nothing of a's 660 Hz.
  EXPECT_GT(ToneAmplitude(resumed, 0, fixtures::kMonoHz, 10 * kPeriod, 20 * kPeriod), 0.3);
  EXPECT_LT(ToneAmplitude(resumed, 1, fixtures::kStereoRightHz, 10 * kPeriod, 20 * kPeriod), 0.01);
}

TEST_F(Buses, DuckingReachesItsGainWithinTheAttackAndReturnsWithinTheReleaseSmoothly) {
  // The music bus carries the stereo tone; the trigger is a player at volume 0 (playing, so it
  // ducks, but heard not at all), so the output is the music alone.
  OpusPlayer* music = Load(fixtures::kStereoTone);
  OpusPlayer* voice = Load(fixtures::kMonoTone);
  OpusBus* musicBus = OpusBus_Create();
  OpusBus* voiceBus = OpusBus_Create();
  OpusPlayer_SetBus(music, musicBus);
  OpusPlayer_SetBus(voice, voiceBus);
  OpusPlayer_SetVolume(voice, 0.0f);
  constexpr long kAttack = 100, kRelease = 250;  // ms
  constexpr double kGain = 0.25;
  ASSERT_EQ(OpusBus_SetDuck(musicBus, voiceBus, static_cast<float>(kGain), kAttack, kRelease), 1);
  OpusPlayer_Play(music);
  Render(20 * kPeriod);

  const double full = fixtures::kToneAmplitude;
  // Over 25 ms, 11 whole cycles of the 440 Hz tone.
  constexpr long kWindow = 1200;
  auto level = [](const Stereo& s, long from) {
    return ToneAmplitude(s, 0, fixtures::kStereoLeftHz, from, from + kWindow);
  };
  OpusPlayer_Play(voice);
  const Stereo attack = Render((kAttack / 10 + 20) * kPeriod);
  EXPECT_GT(level(attack, 4 * kPeriod), full * (kGain + 0.2)) << "down faster than the attack";
  // Within the attack (and the period that measures it): at the gain, and it stays there.
  for (long at = (kAttack / 10 + 1) * kPeriod; at + kWindow <= attack.frames(); at += kPeriod)
    ASSERT_NEAR(level(attack, at), full * kGain, 0.005) << at;
  ASSERT_EQ(OpusPlayer_Stop(voice), 1);
  const Stereo release = Render((kRelease / 10 + 20) * kPeriod);
  EXPECT_LT(level(release, 10 * kPeriod), full * 0.8) << "back faster than the release";
  for (long at = (kRelease / 10 + 1) * kPeriod; at + kWindow <= release.frames(); at += kPeriod)
    ASSERT_NEAR(level(release, at), full, 0.005) << at;
  // Smooth: no step above what the tones' own slopes (0.5 at 440 Hz) allow.
  const float slope = static_cast<float>(2 * M_PI * fixtures::kStereoRightHz / fixtures::kRate * full);
  EXPECT_LT(MaxStep(attack, 0, attack.frames()), slope * 1.05f);
  EXPECT_LT(MaxStep(release, 0, release.frames()), slope * 1.05f);
}

TEST_F(Buses, MetersReadWhatWasRendered) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusBus* bus = OpusBus_Create();
  OpusPlayer_SetBus(p, bus);
  OpusPlayer_Play(p);
  RenderRaw(10 * kPeriod);
  // The master's window is the last 300 ms of output, exactly.
  const Stereo out = RenderRaw(40 * kPeriod);
  const long from = out.frames() - 30 * kPeriod;
  OpusLevels master{}, onBus{};
  ASSERT_EQ(OpusBus_GetLevels(nullptr, &master), 1) << Opus_GetLastError();
  ASSERT_EQ(OpusBus_GetLevels(bus, &onBus), 1) << Opus_GetLastError();
  for (int c = 0; c < 2; ++c) {
    EXPECT_EQ(master.peak[c], Peak(out, from, out.frames(), c)) << c;
    EXPECT_NEAR(master.rms[c], Rms(out, c, from, out.frames()), 1e-5) << c;
    // The tones are 0.5 sines, decoded: within 2 % of 0.5 and 1 % of 0.5 / sqrt 2 (the codec's
    // error included; the meters' own accuracy on an exact sine is tested in bus_mixer_test).
    EXPECT_NEAR(master.peak[c], 0.5, 0.01) << c;
    EXPECT_NEAR(master.rms[c], 0.3536, 0.00354) << c;
    // The bus's window lies the limiter's delay earlier in the same steady tone.
    EXPECT_NEAR(onBus.peak[c], master.peak[c], 0.005) << c;
    EXPECT_NEAR(onBus.rms[c], master.rms[c], 0.001) << c;
  }
  EXPECT_EQ(master.limiterGain, 1.0f);
  // Muted, the bus reads silence once its window has passed; so does the master.
  OpusBus_SetMute(bus, 1);
  RenderRaw(32 * kPeriod);
  ASSERT_EQ(OpusBus_GetLevels(bus, &onBus), 1);
  ASSERT_EQ(OpusBus_GetLevels(nullptr, &master), 1);
  EXPECT_EQ(onBus.peak[0], 0.0f);
  EXPECT_EQ(master.rms[1], 0.0f);
}

TEST_F(Buses, StopEndsEveryKindOfMemberAndOnlyThem) {
  OpusPlayer* member = Load(fixtures::kStereoTone);
  OpusPlayer* other = Load(fixtures::kMonoTone);
  OpusCrossfade* cf = OpusCrossfade_Create();
  ASSERT_EQ(OpusSePool_Init(4), 1);
  OpusBus* bus = OpusBus_Create();
  OpusPlayer_SetBus(member, bus);
  OpusPlayer_SetVolume(other, 0.05f);  // heard, but its 440 Hz does not leak into the 660 Hz measure
  OpusCrossfade_SetBus(cf, bus);
  ASSERT_EQ(OpusSePool_SetDefaultBus(bus), 1);
  OpusPlayer_Play(member);
  OpusPlayer_Play(other);
  const std::u16string a = FixturePath(fixtures::kCrossfadeA), ping = FixturePath(fixtures::kSePing);
  ASSERT_EQ(OpusCrossfade_Play(cf, a.c_str(), 1), 1);
  ASSERT_GE(OpusSePool_Play(ping.c_str(), 1.0f), 0);
  Render(5 * kPeriod);
  ASSERT_EQ(OpusBus_Stop(bus, 100), 1);
  const Stereo fade = Render(45 * kPeriod);
  EXPECT_EQ(OpusPlayer_IsPlaying(member), 0);
  EXPECT_EQ(OpusCrossfade_IsPlaying(cf), 0);
  EXPECT_EQ(OpusSePool_GetActiveCount(), 0);
  EXPECT_EQ(OpusPlayer_IsPlaying(other), 1) << "a player on the master was stopped";
  // The fade: the member's 660 Hz half way down after 50 ms, gone after 100 ms.
  EXPECT_LT(ToneAmplitude(fade, 1, fixtures::kStereoRightHz, 4 * kPeriod, 6 * kPeriod), 0.45);
  EXPECT_GT(ToneAmplitude(fade, 1, fixtures::kStereoRightHz, 4 * kPeriod, 6 * kPeriod), 0.1);
  EXPECT_LT(ToneAmplitude(fade, 1, fixtures::kStereoRightHz, 12 * kPeriod, 45 * kPeriod), 0.001);
  EXPECT_GT(ToneAmplitude(fade, 1, fixtures::kMonoHz, 12 * kPeriod, 45 * kPeriod), 0.02);
}

TEST_F(Buses, ACrossfadeManagersNewDecksAndTheSePoolFollowTheirBus) {
  OpusCrossfade* cf = OpusCrossfade_Create();
  OpusBus* music = OpusBus_Create();
  OpusBus* effects = OpusBus_Create();
  ASSERT_EQ(OpusCrossfade_SetBus(cf, music), 1);
  ASSERT_EQ(OpusBus_SetVolume(music, 0.5f), 1);
  const std::u16string a = FixturePath(fixtures::kCrossfadeA), b = FixturePath(fixtures::kCrossfadeB);
  ASSERT_EQ(OpusCrossfade_Play(cf, a.c_str(), 1), 1);
  Render(10 * kPeriod);
  ASSERT_EQ(OpusCrossfade_CrossfadeTo(cf, b.c_str(), 50, 1), 1);
  const Stereo after = Render(30 * kPeriod);
  EXPECT_NEAR(ToneAmplitude(after, 0, fixtures::kCrossfadeBHz, 20 * kPeriod, 30 * kPeriod),
              0.5 * fixtures::kCrossfadeAmplitude, 0.01)
      << "the new deck is not on the manager's bus";

  // The pool on a muted bus is silent; back on the master it is heard.
  ASSERT_EQ(OpusSePool_Init(4), 1);
  ASSERT_EQ(OpusBus_SetMute(effects, 1), 1);
  ASSERT_EQ(OpusSePool_SetDefaultBus(effects), 1);
  ASSERT_EQ(OpusCrossfade_Stop(cf, 0), 1);
  Render(5 * kPeriod);
  const std::u16string ping = FixturePath(fixtures::kSePing);
  ASSERT_GE(OpusSePool_Play(ping.c_str(), 1.0f), 0);
  const Stereo muted = Render(10 * kPeriod);
  EXPECT_EQ(Peak(muted, 0, muted.frames()), 0.0f);
  ASSERT_EQ(OpusSePool_SetDefaultBus(nullptr), 1);
  ASSERT_GE(OpusSePool_Play(ping.c_str(), 1.0f), 0);
  const Stereo heard = Render(10 * kPeriod);
  EXPECT_GT(Peak(heard, 0, heard.frames()), 0.3f);
}

TEST_F(Buses, ADestroyedBusSendsItsMembersToTheMasterAndItsSlotIsReused) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusBus* bus = OpusBus_Create();
  OpusPlayer_SetBus(p, bus);
  OpusBus_SetVolume(bus, 0.0f);
  Render(kPeriod);  // the bus's ramp down
  OpusPlayer_Play(p);
  const Stereo silent = Render(10 * kPeriod);
  EXPECT_EQ(Peak(silent, 0, silent.frames()), 0.0f);
  OpusBus_Destroy(bus);
  EXPECT_STREQ(Opus_GetLastError(), "");
  const Stereo heard = Render(10 * kPeriod);
  EXPECT_NEAR(ToneAmplitude(heard, 0, fixtures::kStereoLeftHz, 5 * kPeriod, 10 * kPeriod), 0.5, 0.01);
  // A new bus (in the same slot) does not take the old one's members or settings.
  OpusBus* next = OpusBus_Create();
  ASSERT_NE(next, nullptr);
  EXPECT_NE(next, bus);
  EXPECT_EQ(OpusBus_GetVolume(next), 1.0f);
  OpusBus_SetVolume(next, 0.0f);
  const Stereo still = Render(10 * kPeriod);
  EXPECT_NEAR(ToneAmplitude(still, 0, fixtures::kStereoLeftHz, 5 * kPeriod, 10 * kPeriod), 0.5, 0.01);
  EXPECT_EQ(OpusBus_SetVolume(bus, 1.0f), 0) << "the destroyed handle names the new bus";
}

}  // namespace
}  // namespace tavrine::testing
