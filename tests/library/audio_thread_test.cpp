// The audio thread's work (Mixer::Render over players, crossfade decks and SE voices) allocates
// nothing, whatever the voices are doing: ramps, fades, seeks, loops, cues, stream ends, rate
// changes, stolen and stopped sound effects, a crossfade. Counted by replacing operator new.
#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

#include "allocation_count.h"
#include "render_helpers.h"

namespace tavrine::testing {
namespace {

class AudioThread : public OfflineLibrary {
 protected:
  // One period as the device callback runs it: decoding first (the decode worker's job, not
  // counted), then the mixer on a "real-time" thread that counts allocations.
  float RenderPeriod() {
    LibraryContext& context = *LibraryContext::Current();
    context.decoder().RunPass();
    CountAllocationsHere(true);
    context.mixer().Render(period_.data(), LibraryContext::kPeriodFrames);
    CountAllocationsHere(false);
    float peak = 0;
    for (float s : period_)
      peak = std::max(peak, std::fabs(s));
    return peak;
  }

  std::vector<float> period_ = std::vector<float>(2 * LibraryContext::kPeriodFrames);
};

void CountCue(int32_t, void* count) {
  static_cast<std::atomic<int>*>(count)->fetch_add(1);
}

TEST_F(AudioThread, RenderAllocatesNothingWhateverTheVoicesDo) {
  std::atomic<int> cues{0};
  OpusPlayer* music = Load(fixtures::kStereoTone);
  OpusPlayer_SetLoop(music, 1);
  OpusPlayer_SetCallbacks(music, nullptr, nullptr, nullptr, &CountCue, &cues);
  OpusPlayer_AddCuePoint(music, 50, 1);
  OpusPlayer_StartFadeIn(music, 200);
  OpusPlayer_Play(music);
  OpusPlayer* shortOne = Load(fixtures::kVeryShort);  // ends within the first periods
  OpusPlayer_Play(shortOne);

  ASSERT_EQ(OpusSePool_Init(2), 1) << Opus_GetLastError();
  const std::u16string ping = FixturePath(fixtures::kSePing);
  OpusCrossfade* cf = OpusCrossfade_Create();
  const std::u16string a = FixturePath(fixtures::kCrossfadeA), b = FixturePath(fixtures::kCrossfadeB);
  ASSERT_EQ(OpusCrossfade_Play(cf, a.c_str(), 1), 1) << Opus_GetLastError();

  float loudest = 0;
  for (int period = 0; period < 200; ++period) {
    // Between periods, what API threads do (not counted).
    switch (period) {
      case 10:
        OpusSePool_Play(ping.c_str(), 0.5f);
        break;
      case 12:
        OpusSePool_Play(ping.c_str(), 0.5f);
        break;
      case 14:
        OpusSePool_Play(ping.c_str(), 0.5f);
        break;  // steals the oldest voice
      case 20:
        ASSERT_EQ(OpusCrossfade_CrossfadeTo(cf, b.c_str(), 300, 0), 1) << Opus_GetLastError();
        break;
      case 30:
        OpusPlayer_SetVolume(music, 0.3f), OpusPlayer_SetPan(music, -0.5f);
        break;
      case 40:
        OpusPlayer_SeekMs(music, 4900);
        break;  // loops past the end soon after
      case 60:
        OpusPlayer_SetPlaybackRateHQ(music, 1.25f, 1);
        break;
      case 80:
        OpusPlayer_Pause(music, 1);
        break;
      case 90:
        OpusPlayer_Pause(music, 0), OpusSePool_StopAll();
        break;
      case 100:
        OpusPlayer_StartFadeOut(music, 100);
        break;
      case 120:
        OpusPlayer_Stop(music), OpusCrossfade_Stop(cf, 50);
        break;
      default:
        break;
    }
    loudest = std::max(loudest, RenderPeriod());
  }
  EXPECT_EQ(CountedAllocations(), 0);
  EXPECT_GT(loudest, 0.2f);  // the periods did carry sound
  LibraryContext::Current()->FlushEvents();
  EXPECT_GE(cues.load(), 2);  // the cue passed at the start and again after the loop
}

}  // namespace
}  // namespace tavrine::testing
