// The crossfade manager through its C entry points, rendered offline and measured.
#include "core/crossfade.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "core/audio_format.h"
#include "core/handles.h"
#include "core/library_context.h"
#include "fixtures.h"
#include "render_helpers.h"
#include "support/last_error.h"
#include "support/text.h"
#include "tavrine.h"

namespace fx = tavrine::fixtures;
namespace audio = tavrine::audio;
using audio::Stereo;
using tavrine::testing::FixturePath;
using tavrine::testing::Render;

namespace {

constexpr long kPeriod = tavrine::LibraryContext::kPeriodFrames;
constexpr long kMs = 48;  // frames per millisecond

std::string LastError() {
  return tavrine::LastErrorText();
}  // what Opus_GetLastError returns

class CrossfadeTest : public tavrine::testing::OfflineLibrary {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(OfflineLibrary::SetUp());
    cf_ = OpusCrossfade_Create();
    ASSERT_NE(cf_, nullptr) << LastError();
  }

  static int MixerVoices() { return tavrine::LibraryContext::Current()->mixer().VoiceCount(); }
  // Waits (up to a deadline) for the event thread to leave `voices` voices in the mixer.
  static void AwaitMixerVoices(int voices) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (MixerVoices() != voices && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(MixerVoices(), voices);
  }
  // The decks of the manager, as it counts them (a count frees nothing).
  int Decks() const {
    const auto handle = tavrine::Handle::Unpack(static_cast<uint64_t>(reinterpret_cast<uintptr_t>(cf_)));
    return tavrine::LibraryContext::Current()->crossfades().Lookup(handle)->DeckCount();
  }

  // Plays tone A and renders a little, so the manager is playing steadily.
  void PlayA() {
    ASSERT_TRUE(OpusCrossfade_Play(cf_, FixturePath(fx::kCrossfadeA).c_str(), 0)) << LastError();
    Render(20 * kPeriod);
  }

  OpusCrossfade* cf_ = nullptr;
};

TEST_F(CrossfadeTest, EqualPowerThroughTheWholeFade) {
  PlayA();
  const Stereo steady = Render(10 * kPeriod);
  const double startDb = audio::Db(audio::Power(steady, 0, steady.frames()));
  EXPECT_FALSE(OpusCrossfade_IsCrossfading(cf_));

  ASSERT_TRUE(OpusCrossfade_CrossfadeTo(cf_, FixturePath(fx::kCrossfadeB).c_str(), 1000, 0)) << LastError();
  EXPECT_TRUE(OpusCrossfade_IsCrossfading(cf_));
  // 20 ms windows: a whole number of periods of the 600 Hz difference between the tones, so
  // their cross term cancels and the window's power is the sum of the two decks' powers.
  constexpr long kWindow = 20 * kMs;
  Stereo fade;
  for (int w = 0; w < 50; ++w) {
    const Stereo part = Render(kWindow);
    fade.samples.insert(fade.samples.end(), part.samples.begin(), part.samples.end());
    if (w < 48) {
      EXPECT_TRUE(OpusCrossfade_IsCrossfading(cf_)) << "window " << w;
    }
  }
  for (long from = 0; from + kWindow <= fade.frames(); from += kWindow) {
    EXPECT_NEAR(audio::Db(audio::Power(fade, from, from + kWindow)), startDb, 0.5)
        << "at " << from / kMs << " ms";
  }
  // Half way both tones sound at cos(pi/4) of their level: a real crossfade, not a switch.
  const double half = fx::kCrossfadeAmplitude * std::sqrt(0.5);
  EXPECT_NEAR(audio::ToneAmplitude(fade, 0, fx::kCrossfadeAHz, 490 * kMs, 510 * kMs), half, 0.03);
  EXPECT_NEAR(audio::ToneAmplitude(fade, 0, fx::kCrossfadeBHz, 490 * kMs, 510 * kMs), half, 0.03);

  Render(4 * kPeriod);
  EXPECT_FALSE(OpusCrossfade_IsCrossfading(cf_));
  const Stereo after = Render(10 * kPeriod);
  EXPECT_NEAR(audio::Db(audio::Power(after, 0, after.frames())), startDb, 0.5);
  EXPECT_LT(audio::ToneAmplitude(after, 0, fx::kCrossfadeAHz, 0, after.frames()), 1e-4);
  EXPECT_TRUE(OpusCrossfade_IsPlaying(cf_));
}

TEST_F(CrossfadeTest, NewDeckStartsAtItsFirstSampleAndTheOldOneIsReleased) {
  const Stereo b = audio::DecodeStereo(fx::Path(fx::kCrossfadeB));
  ASSERT_EQ(b.frames(), fx::kCrossfadeFrames);
  PlayA();
  EXPECT_EQ(MixerVoices(), 1);

  ASSERT_TRUE(OpusCrossfade_CrossfadeTo(cf_, FixturePath(fx::kCrossfadeB).c_str(), 200, 0)) << LastError();
  EXPECT_EQ(MixerVoices(), 2);
  const Stereo out = Render(600 * kMs);
  // Once the fade is over, frame n of the output is frame n of B exactly, with nothing of A.
  float worst = 0;
  for (long i = 250 * kMs; i < out.frames(); ++i) {
    for (int c = 0; c < 2; ++c)
      worst = std::max(worst, std::abs(out.at(i, c) - b.at(i, c)));
  }
  EXPECT_LT(worst, 1e-5f);
  // During the fade B is already there, in step with its own start.
  const double early = audio::ToneAmplitude(out, 0, fx::kCrossfadeBHz, 90 * kMs, 110 * kMs);
  EXPECT_NEAR(early, fx::kCrossfadeAmplitude * std::sin(M_PI / 4), 0.03);
  EXPECT_NEAR(OpusCrossfade_GetPositionMs(cf_), 600, 30);

  EXPECT_FALSE(OpusCrossfade_IsCrossfading(cf_));
  Render(4 * kPeriod);
  EXPECT_FALSE(OpusCrossfade_IsCrossfading(cf_));  // housekeeping runs here at the latest
  EXPECT_EQ(MixerVoices(), 1);
}

TEST_F(CrossfadeTest, CrossfadeToAnUnusableFileLeavesTheMusicPlaying) {
  PlayA();
  const std::u16string missing = FixturePath("no_such_track.opus");
  const std::u16string wav = FixturePath(fx::kNotOpus);
  const std::u16string dir = tavrine::Utf8ToUtf16(std::filesystem::temp_directory_path().string());
  struct Case {
    const char* what;
    const char16_t* path;
  };
  for (const Case& c : {Case{"missing", missing.c_str()}, Case{"wav", wav.c_str()},
                        Case{"directory", dir.c_str()}, Case{"null", nullptr}}) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(OpusCrossfade_CrossfadeTo(cf_, c.path, 500, 0));
    EXPECT_EQ(LastError().rfind("OpusCrossfade_CrossfadeTo: ", 0), 0u) << LastError();
    EXPECT_FALSE(OpusCrossfade_IsCrossfading(cf_));
    EXPECT_EQ(MixerVoices(), 1);
    const Stereo out = Render(20 * kPeriod);
    EXPECT_NEAR(audio::ToneAmplitude(out, 0, fx::kCrossfadeAHz, 0, out.frames()), fx::kCrossfadeAmplitude,
                0.02);
  }
  // A bad Play leaves it playing too.
  EXPECT_FALSE(OpusCrossfade_Play(cf_, wav.c_str(), 0));
  EXPECT_EQ(LastError().rfind("OpusCrossfade_Play: ", 0), 0u) << LastError();
  const Stereo out = Render(20 * kPeriod);
  EXPECT_NEAR(audio::ToneAmplitude(out, 0, fx::kCrossfadeAHz, 0, out.frames()), fx::kCrossfadeAmplitude,
              0.02);
}

TEST_F(CrossfadeTest, CrossfadeToIsRefusedWhileOneRunsOrNothingPlays) {
  const std::u16string a = FixturePath(fx::kCrossfadeA), b = FixturePath(fx::kCrossfadeB);
  EXPECT_FALSE(OpusCrossfade_CrossfadeTo(cf_, b.c_str(), 300, 0));
  EXPECT_NE(LastError().find("nothing is playing"), std::string::npos) << LastError();

  PlayA();
  ASSERT_TRUE(OpusCrossfade_CrossfadeTo(cf_, b.c_str(), 300, 0));
  Render(10 * kPeriod);
  EXPECT_FALSE(OpusCrossfade_CrossfadeTo(cf_, a.c_str(), 300, 0));
  EXPECT_NE(LastError().find("already running"), std::string::npos) << LastError();
  // The running fade goes on to B as before.
  Render(30 * kPeriod);
  EXPECT_FALSE(OpusCrossfade_IsCrossfading(cf_));
  const Stereo out = Render(10 * kPeriod);
  EXPECT_NEAR(audio::ToneAmplitude(out, 0, fx::kCrossfadeBHz, 0, out.frames()), fx::kCrossfadeAmplitude,
              0.02);
  EXPECT_LT(audio::ToneAmplitude(out, 0, fx::kCrossfadeAHz, 0, out.frames()), 1e-4);

  OpusCrossfade_Pause(cf_, 1);
  EXPECT_FALSE(OpusCrossfade_CrossfadeTo(cf_, a.c_str(), 300, 0));
  EXPECT_NE(LastError().find("paused"), std::string::npos) << LastError();
  OpusCrossfade_Pause(cf_, 0);
  OpusCrossfade_Stop(cf_, 0);
  EXPECT_FALSE(OpusCrossfade_CrossfadeTo(cf_, a.c_str(), 300, 0));
  EXPECT_NE(LastError().find("nothing is playing"), std::string::npos) << LastError();
}

TEST_F(CrossfadeTest, StopPauseAndVolumeActOnTheSound) {
  PlayA();
  // Volume: clamped, ramped, heard.
  EXPECT_TRUE(OpusCrossfade_SetVolume(cf_, 0.5f));
  EXPECT_FLOAT_EQ(OpusCrossfade_GetVolume(cf_), 0.5f);
  Render(2 * kPeriod);
  Stereo out = Render(10 * kPeriod);
  EXPECT_NEAR(audio::ToneAmplitude(out, 0, fx::kCrossfadeAHz, 0, out.frames()), 0.5 * fx::kCrossfadeAmplitude,
              0.01);
  struct Case {
    float set, expect;
  };
  for (const Case c : {Case{2.0f, 1.0f}, Case{-0.5f, 0.0f}, Case{0.25f, 0.25f}}) {
    EXPECT_TRUE(OpusCrossfade_SetVolume(cf_, c.set));
    EXPECT_FLOAT_EQ(OpusCrossfade_GetVolume(cf_), c.expect);
  }
  EXPECT_FALSE(OpusCrossfade_SetVolume(cf_, std::nanf("")));
  EXPECT_FLOAT_EQ(OpusCrossfade_GetVolume(cf_), 0.25f);
  EXPECT_TRUE(OpusCrossfade_SetVolume(cf_, 1.0f));

  // Pause: silence with the position standing still; resume carries on.
  Render(2 * kPeriod);
  OpusCrossfade_Pause(cf_, 1);
  Render(kPeriod);
  const int32_t pausedAt = OpusCrossfade_GetPositionMs(cf_);
  out = Render(20 * kPeriod);
  EXPECT_EQ(audio::Peak(out, 0, out.frames()), 0.0f);
  EXPECT_EQ(OpusCrossfade_GetPositionMs(cf_), pausedAt);
  EXPECT_FALSE(OpusCrossfade_IsPlaying(cf_));
  OpusCrossfade_Pause(cf_, 0);
  EXPECT_TRUE(OpusCrossfade_IsPlaying(cf_));
  Render(2 * kPeriod);
  out = Render(10 * kPeriod);
  EXPECT_NEAR(audio::ToneAmplitude(out, 0, fx::kCrossfadeAHz, 0, out.frames()), fx::kCrossfadeAmplitude,
              0.02);
  EXPECT_NEAR(OpusCrossfade_GetPositionMs(cf_), pausedAt + 120, 20);

  // Stop with a fade: falls over the fade, then silence and not playing.
  ASSERT_TRUE(OpusCrossfade_Stop(cf_, 300));
  out = Render(400 * kMs);
  const double early = audio::Power(out, 0, 50 * kMs), late = audio::Power(out, 200 * kMs, 250 * kMs);
  EXPECT_GT(early, 4 * late);
  EXPECT_GT(late, 0.0);
  EXPECT_EQ(audio::Peak(out, 310 * kMs, out.frames()), 0.0f);
  EXPECT_FALSE(OpusCrossfade_IsPlaying(cf_));

  // Stop at once: only the short ramp.
  PlayA();
  ASSERT_TRUE(OpusCrossfade_Stop(cf_, 0));
  out = Render(4 * kPeriod);
  EXPECT_EQ(audio::Peak(out, kPeriod, out.frames()), 0.0f);
  const float slope = static_cast<float>(fx::kCrossfadeAmplitude * 2 * M_PI * fx::kCrossfadeAHz / 48000.0);
  EXPECT_LT(audio::MaxStep(out, 0, out.frames()), 1.2f * slope);
}

TEST_F(CrossfadeTest, StopDuringACrossfadeEndsItAndFreesTheOldDeck) {
  PlayA();
  ASSERT_TRUE(OpusCrossfade_CrossfadeTo(cf_, FixturePath(fx::kCrossfadeB).c_str(), 2000, 0));
  Render(50 * kPeriod);
  ASSERT_TRUE(OpusCrossfade_IsCrossfading(cf_));
  ASSERT_TRUE(OpusCrossfade_Stop(cf_, 0));
  EXPECT_FALSE(OpusCrossfade_IsCrossfading(cf_));
  const Stereo out = Render(4 * kPeriod);
  EXPECT_EQ(audio::Peak(out, kPeriod, out.frames()), 0.0f);
  OpusCrossfade_IsPlaying(cf_);  // a call on the manager releases what has gone quiet
  EXPECT_EQ(MixerVoices(), 1);
}

// Bit 1 (TAVRINE_PLAY_LOOP_TAGS) asks for the loop tags: see loop_tags_test.cpp.
TEST_F(CrossfadeTest, LoopFlagIsBitZero) {
  struct Case {
    int32_t flags;
    bool loops;
  };
  for (const Case c : {Case{0, false}, Case{1, true}, Case{4, false}, Case{5, true}, Case{-3, true}}) {
    SCOPED_TRACE(c.flags);
    ASSERT_TRUE(OpusCrossfade_Play(cf_, FixturePath(fx::kSePing).c_str(), c.flags)) << LastError();
    const Stereo out = Render(4 * fx::kPingFrames);
    EXPECT_EQ(audio::Peak(out, 3 * fx::kPingFrames, 3 * fx::kPingFrames + 100 * kMs) > 0.3f, c.loops);
    EXPECT_EQ(static_cast<bool>(OpusCrossfade_IsPlaying(cf_)), c.loops);
  }
}

TEST_F(CrossfadeTest, PlayReplacesWhatWasPlaying) {
  PlayA();
  ASSERT_TRUE(OpusCrossfade_Play(cf_, FixturePath(fx::kCrossfadeB).c_str(), 0));
  Render(2 * kPeriod);
  const Stereo out = Render(10 * kPeriod);
  EXPECT_NEAR(audio::ToneAmplitude(out, 0, fx::kCrossfadeBHz, 0, out.frames()), fx::kCrossfadeAmplitude,
              0.02);
  EXPECT_LT(audio::ToneAmplitude(out, 0, fx::kCrossfadeAHz, 0, out.frames()), 1e-4);
  EXPECT_LT(OpusCrossfade_GetPositionMs(cf_), 200);
  // Without any further call, the event thread frees the replaced deck.
  for (int waited = 0; waited < 30000 && MixerVoices() > 1; waited += 5) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(MixerVoices(), 1);
}

// Retired decks leave once their fade has played out, with no further call on the manager: the
// audio reaching their quiet frame wakes the event thread, which frees them. After rendering
// past that frame nothing more is rendered, so the deadline only bounds the event thread's
// latency on a busy machine.
TEST_F(CrossfadeTest, RetiredDecksAreFreedAfterTheirFadeWithoutAnotherCall) {
  struct Case {
    const char* name;
    long quietAfterMs;  // fade, and what the manager waits beyond it, rounded up
    void (*retire)(OpusCrossfade*);
  };
  const Case cases[] = {
      {"crossfade of 200 ms", 200 + 30,
       [](OpusCrossfade* cf) {
         ASSERT_TRUE(OpusCrossfade_CrossfadeTo(cf, FixturePath(fx::kCrossfadeB).c_str(), 200, 0))
             << LastError();
       }},
      {"play replacing the track", 30,
       [](OpusCrossfade* cf) {
         ASSERT_TRUE(OpusCrossfade_Play(cf, FixturePath(fx::kCrossfadeB).c_str(), 0)) << LastError();
       }},
      {"stop over 100 ms during a crossfade", 100 + 30,
       [](OpusCrossfade* cf) {
         ASSERT_TRUE(OpusCrossfade_CrossfadeTo(cf, FixturePath(fx::kCrossfadeB).c_str(), 1000, 0))
             << LastError();
         Render(10 * kPeriod);
         ASSERT_TRUE(OpusCrossfade_Stop(cf, 100));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PlayA();
    ASSERT_NO_FATAL_FAILURE(c.retire(cf_));
    EXPECT_EQ(Decks(), 2);
    Render(c.quietAfterMs * kMs + kPeriod);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Decks() > 1 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_EQ(Decks(), 1);
    EXPECT_EQ(MixerVoices(), 1);
    ASSERT_TRUE(OpusCrossfade_Stop(cf_, 0));
    Render(4 * kPeriod);
  }
}

TEST_F(CrossfadeTest, NullAndStaleHandlesAreRefused) {
  EXPECT_FALSE(OpusCrossfade_Play(nullptr, FixturePath(fx::kCrossfadeA).c_str(), 0));
  EXPECT_NE(LastError().find("OpusCrossfade_Play: the crossfade handle is null"), std::string::npos)
      << LastError();
  EXPECT_FALSE(OpusCrossfade_CrossfadeTo(nullptr, FixturePath(fx::kCrossfadeA).c_str(), 100, 0));
  EXPECT_FALSE(OpusCrossfade_Stop(nullptr, 0));
  EXPECT_FALSE(OpusCrossfade_Pause(nullptr, 1));
  EXPECT_FALSE(OpusCrossfade_SetVolume(nullptr, 1));
  EXPECT_EQ(OpusCrossfade_GetVolume(nullptr), 0.0f);
  EXPECT_FALSE(OpusCrossfade_IsPlaying(nullptr));
  EXPECT_FALSE(OpusCrossfade_IsCrossfading(nullptr));
  EXPECT_EQ(OpusCrossfade_GetPositionMs(nullptr), 0);
  OpusCrossfade_Destroy(nullptr);
  EXPECT_NE(LastError().find("OpusCrossfade_Destroy"), std::string::npos);

  PlayA();
  OpusCrossfade* old = cf_;
  OpusCrossfade_Destroy(cf_);
  Render(4 * kPeriod);  // its deck ramps out, then the event thread frees it
  AwaitMixerVoices(0);
  cf_ = OpusCrossfade_Create();  // may reuse the slot; the old handle stays stale
  ASSERT_NE(cf_, nullptr);
  EXPECT_NE(cf_, old);
  EXPECT_FALSE(OpusCrossfade_Play(old, FixturePath(fx::kCrossfadeA).c_str(), 0));
  EXPECT_NE(LastError().find("stale"), std::string::npos) << LastError();
  OpusCrossfade_Destroy(old);
  EXPECT_NE(LastError().find("stale"), std::string::npos) << LastError();
  EXPECT_TRUE(OpusCrossfade_Play(cf_, FixturePath(fx::kCrossfadeA).c_str(), 0)) << LastError();
}

// Destroying a manager waits for no audio (it may run on the event thread, ahead of callbacks):
// it returns with nothing rendered meanwhile, its deck is heard ramping out in the render that
// follows, without a click, and the event thread frees the deck once that ramp is rendered.
TEST_F(CrossfadeTest, DestroyWaitsForNothingAndTheDeckRampsOutAfterwards) {
  tavrine::LibraryContext& context = *tavrine::LibraryContext::Current();
  PlayA();
  const Stereo steady = Render(4 * kPeriod);
  const float level = audio::Peak(steady, 0, steady.frames());
  const float steadyStep = audio::MaxStep(steady, 0, steady.frames());
  ASSERT_GT(level, 0.1f);

  const uint64_t before = context.mixer().RenderedFrames();
  OpusCrossfade_Destroy(cf_);
  EXPECT_STREQ(Opus_GetLastError(), "");
  cf_ = nullptr;
  EXPECT_EQ(context.mixer().RenderedFrames(), before);
  EXPECT_EQ(MixerVoices(), 1) << "the deck left the mix before its ramp was heard";

  const Stereo after = Render(4 * kPeriod);
  EXPECT_GT(audio::Peak(after, 0, 60), 0.6f * level) << "cut at once";  // half a cycle of 400 Hz
  const long last = audio::LastSound(after, 1e-4f);
  EXPECT_GT(last, tavrine::kRampFrames / 2);
  EXPECT_LE(last, tavrine::kRampFrames);
  // The ramp adds at most one step of the level per frame to the tone's own steps, from the
  // last frame before the destroy on.
  Stereo joined = steady;
  joined.samples.insert(joined.samples.end(), after.samples.begin(), after.samples.end());
  EXPECT_LE(audio::MaxStep(joined, steady.frames() - 1, joined.frames()),
            steadyStep + 2.0f * level / tavrine::kRampFrames);
  AwaitMixerVoices(0);
  EXPECT_EQ(context.RetiredDecks(), 0u);
}

// With a device (SDL's dummy driver, paced in real time), destroying a manager with a playing
// deck returns within the period it was called in: of five destroys, the quickest saw no period
// rendered meanwhile (one that waited for the deck's ramp would see two or more every time).
TEST(CrossfadeWithADevice, DestroyReturnsWithinAPeriod) {
  ASSERT_EQ(Opus_InternalInit(), 1) << Opus_GetLastError();
  tavrine::Mixer& mixer = tavrine::LibraryContext::Current()->mixer();
  const uint64_t period = static_cast<uint64_t>(kPeriod);  // the dummy driver gives what is asked
  const auto awaitFrames = [&](uint64_t frames) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (mixer.RenderedFrames() < frames && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return mixer.RenderedFrames() >= frames;
  };
  const std::u16string a = FixturePath(fx::kCrossfadeA);
  uint64_t quickest = ~uint64_t{0};
  for (int run = 0; run < 5; ++run) {
    OpusCrossfade* manager = OpusCrossfade_Create();
    ASSERT_EQ(OpusCrossfade_Play(manager, a.c_str(), 0), 1) << Opus_GetLastError();
    ASSERT_TRUE(awaitFrames(mixer.RenderedFrames() + 3 * period)) << "the device renders nothing";
    const uint64_t before = mixer.RenderedFrames();
    OpusCrossfade_Destroy(manager);
    quickest = std::min(quickest, mixer.RenderedFrames() - before);
    // The deck leaves the mix once its ramp is rendered.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (mixer.VoiceCount() > 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(mixer.VoiceCount(), 0);
  }
  EXPECT_LT(quickest, period) << "frames rendered during the quickest destroy";
  Opus_FinalizeAll();
}

TEST_F(CrossfadeTest, LibraryFinalizeDestroysLiveManagers) {
  PlayA();
  ASSERT_TRUE(OpusCrossfade_CrossfadeTo(cf_, FixturePath(fx::kCrossfadeB).c_str(), 1000, 0));
  Render(10 * kPeriod);
  Opus_FinalizeAll();
  EXPECT_EQ(OpusCrossfade_Create(), nullptr);
  EXPECT_NE(LastError().find("not initialised"), std::string::npos) << LastError();
  ASSERT_TRUE(tavrine::InitOffline());
  EXPECT_FALSE(OpusCrossfade_IsPlaying(cf_));
  EXPECT_NE(LastError().find("stale"), std::string::npos) << LastError();
  EXPECT_EQ(MixerVoices(), 0);
}

TEST_F(CrossfadeTest, CallsFromAnotherThreadWhileRendering) {
  std::atomic<bool> stop{false};
  std::thread renderer([&] {
    std::vector<float> buf(2 * kPeriod);
    while (!stop.load())
      tavrine::LibraryContext::Current()->RenderOffline(buf.data(), kPeriod);
  });
  const std::u16string a = FixturePath(fx::kCrossfadeA), b = FixturePath(fx::kCrossfadeB);
  int started = 0;
  for (int i = 0; i < 40; ++i) {
    EXPECT_TRUE(OpusCrossfade_Play(cf_, a.c_str(), i & 1));
    if (OpusCrossfade_CrossfadeTo(cf_, b.c_str(), 5 + i % 3 * 10, 0)) ++started;
    for (int k = 0; k < 5 && OpusCrossfade_IsCrossfading(cf_); ++k)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (i % 5 == 0) OpusCrossfade_Stop(cf_, i % 2 ? 0 : 10);
    OpusCrossfade_SetVolume(cf_, (i % 4) / 4.0f);
    OpusCrossfade_GetPositionMs(cf_);
  }
  stop.store(true);
  renderer.join();
  EXPECT_GT(started, 0);
}

}  // namespace
