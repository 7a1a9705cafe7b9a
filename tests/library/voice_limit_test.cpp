// The mixer's voice limit through the C API: players and crossfade decks share the mixer's
// Mixer::kMaxVoices places, a create or a deck past them fails with a text, and two creations
// racing for the last place get it exactly once.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "core/library_context.h"
#include "core/mixer.h"
#include "fixtures.h"
#include "render_helpers.h"
#include "tavrine.h"

namespace tavrine::testing {
namespace {

constexpr long kPeriod = LibraryContext::kPeriodFrames;

class VoiceLimit : public OfflineLibrary {
 protected:
  static int MixerVoices() { return LibraryContext::Current()->mixer().VoiceCount(); }

  // Creates players until the mixer holds `voices` voices; they are destroyed with the test.
  void FillTo(int voices) {
    while (MixerVoices() < voices) {
      OpusPlayer* p = OpusPlayer_Create();
      ASSERT_NE(p, nullptr) << Opus_GetLastError();
      fillers_.push_back(p);
    }
    ASSERT_EQ(MixerVoices(), voices);
  }
  void DropFillers() {
    for (OpusPlayer* p : fillers_)
      OpusPlayer_Destroy(p);
    fillers_.clear();
  }
  void TearDown() override {
    DropFillers();
    OfflineLibrary::TearDown();
  }

  std::vector<OpusPlayer*> fillers_;
};

TEST_F(VoiceLimit, APlayerPastTheLimitIsNotCreated) {
  FillTo(Mixer::kMaxVoices);
  EXPECT_EQ(OpusPlayer_Create(), nullptr);
  EXPECT_EQ(std::string(Opus_GetLastError()), "OpusPlayer_Create: too many voices in the mixer (256)");
  EXPECT_EQ(MixerVoices(), Mixer::kMaxVoices);
  OpusPlayer_Destroy(fillers_.back());
  fillers_.pop_back();
  OpusPlayer* again = OpusPlayer_Create();
  EXPECT_NE(again, nullptr) << Opus_GetLastError();
  OpusPlayer_Destroy(again);
}

// Rounds of two threads let go at once for the last place: one player, one failure, every time.
TEST_F(VoiceLimit, TwoCreationsRacingForTheLastPlaceGetItOnce) {
  FillTo(Mixer::kMaxVoices - 1);
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::atomic<int> ready{0};
    OpusPlayer* made[2] = {nullptr, nullptr};
    std::string errors[2];
    std::vector<std::thread> racers;
    for (int i = 0; i < 2; ++i) {
      racers.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < 2) {
        }
        made[i] = OpusPlayer_Create();
        errors[i] = Opus_GetLastError();
      });
    }
    for (std::thread& t : racers)
      t.join();
    ASSERT_EQ((made[0] != nullptr) + (made[1] != nullptr), 1) << "voices now " << MixerVoices();
    const int loser = made[0] ? 1 : 0;
    EXPECT_EQ(errors[loser], "OpusPlayer_Create: too many voices in the mixer (256)");
    EXPECT_EQ(MixerVoices(), Mixer::kMaxVoices);
    OpusPlayer_Destroy(made[1 - loser]);
    ASSERT_EQ(MixerVoices(), Mixer::kMaxVoices - 1);
  }
}

// A deck needs a place as a player does: with none, Play and CrossfadeTo fail with a text and
// leave the manager as it was (playing on); with one free again they work.
TEST_F(VoiceLimit, ADeckPastTheLimitFailsAndTheManagerPlaysOn) {
  const std::u16string a = FixturePath(fixtures::kCrossfadeA), b = FixturePath(fixtures::kCrossfadeB);
  OpusCrossfade* idle = OpusCrossfade_Create();
  OpusCrossfade* playing = OpusCrossfade_Create();
  ASSERT_EQ(OpusCrossfade_Play(playing, a.c_str(), 0), 1) << Opus_GetLastError();
  FillTo(Mixer::kMaxVoices);

  EXPECT_EQ(OpusCrossfade_Play(idle, a.c_str(), 0), 0);
  EXPECT_EQ(std::string(Opus_GetLastError()),
            "OpusCrossfade_Play: no deck for the track: too many voices in the mixer (256)");
  EXPECT_EQ(OpusCrossfade_IsPlaying(idle), 0);
  EXPECT_EQ(OpusCrossfade_CrossfadeTo(playing, b.c_str(), 1000, 0), 0);
  EXPECT_EQ(std::string(Opus_GetLastError()),
            "OpusCrossfade_CrossfadeTo: no deck for the track: too many voices in the mixer (256)");
  EXPECT_EQ(OpusCrossfade_Play(playing, b.c_str(), 0), 0);
  EXPECT_EQ(OpusCrossfade_IsCrossfading(playing), 0);
  EXPECT_EQ(MixerVoices(), Mixer::kMaxVoices);

  // Still heard: tone A (400 Hz) alone, the fillers being silent.
  const audio::Stereo out = Render(20 * kPeriod);
  EXPECT_GT(audio::Rms(out, 0, 0, out.frames()), 0.05);
  EXPECT_NEAR(audio::Frequency(out, 0, 0, out.frames()), 400.0, 5.0);

  OpusPlayer_Destroy(fillers_.back());
  fillers_.pop_back();
  EXPECT_EQ(OpusCrossfade_CrossfadeTo(playing, b.c_str(), 0, 0), 1) << Opus_GetLastError();
  OpusCrossfade_Destroy(idle);
  OpusCrossfade_Destroy(playing);
}

}  // namespace
}  // namespace tavrine::testing
