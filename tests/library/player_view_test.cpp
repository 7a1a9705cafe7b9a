// The getters read a view the setters and the audio thread publish: they answer while another
// thread holds the mixer's publish lock (as the audio thread does for a whole period), and a storm
// of them beside rendering is race-free (run under ThreadSanitizer).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

using namespace std::chrono_literals;

class PlayerView : public OfflineLibrary {};

TEST_F(PlayerView, GettersAnswerWhileThePublishLockIsHeld) {
  OpusPlayer* p = Load(fixtures::kMonoTone);
  OpusPlayer_SetVolume(p, 0.25f);
  OpusPlayer_SetPan(p, -0.5f);
  OpusPlayer_SetMute(p, 1);
  OpusPlayer_SetPlaybackRate(p, 1.5f);
  OpusPlayer_StartFadeIn(p, 10000);
  OpusPlayer_Play(p);
  Render(4800);
  OpusPlayer_Pause(p, 1);
  Render(960);  // ramped out: the position holds
  const int32_t position = OpusPlayer_GetPositionMs(p);
  EXPECT_GT(position, 100);

  // Another thread takes the lock and keeps it until the getters are done.
  std::mutex m;
  std::condition_variable cv;
  bool held = false, release = false;
  std::thread holder([&] {
    Mixer::PublishLock lock = LibraryContext::Current()->mixer().Publish();
    std::unique_lock<std::mutex> l(m);
    held = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return held; });
  }
  WithinDeadline("getters beside a held publish lock", 20s, [&] {
    EXPECT_EQ(OpusPlayer_GetPositionMs(p), position);
    EXPECT_EQ(OpusPlayer_IsPaused(p), 1);
    EXPECT_EQ(OpusPlayer_IsPlaying(p), 0);
    EXPECT_EQ(OpusPlayer_IsMuted(p), 1);
    EXPECT_EQ(OpusPlayer_GetVolume(p), 0.25f);
    EXPECT_EQ(OpusPlayer_GetPan(p), -0.5f);
    EXPECT_EQ(OpusPlayer_GetPlaybackRate(p), 1.5f);
    EXPECT_EQ(OpusPlayer_GetChannels(p), 1);
    EXPECT_GT(OpusPlayer_GetTotalMs(p), position);
    EXPECT_GT(OpusPlayer_GetTotalSamples(p), 0);
    EXPECT_GT(OpusPlayer_GetBitrate(p), 0);
    EXPECT_EQ(OpusPlayer_GetSampleRate(p), 48000);
    const char* dump = OpusPlayer_DumpState(p);
    ASSERT_NE(dump, nullptr);
    EXPECT_NE(std::string(dump).find("paused"), std::string::npos) << dump;
    EXPECT_NE(std::string(dump).find("fading in"), std::string::npos) << dump;
  });
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  holder.join();
  OpusPlayer_Destroy(p);
}

TEST_F(PlayerView, AGetterStormBesideRenderingSeesConsistentValues) {
  OpusPlayer* p = Load(fixtures::kStereoTone);
  OpusPlayer_SetLoop(p, 1);
  OpusPlayer_Play(p);
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    const int32_t total = OpusPlayer_GetTotalMs(p);
    while (!stop.load()) {
      const int32_t pos = OpusPlayer_GetPositionMs(p);
      EXPECT_GE(pos, 0);
      EXPECT_LE(pos, total);
      const float v = OpusPlayer_GetVolume(p);
      EXPECT_TRUE(v == 1.0f || v == 0.5f) << v;
      OpusPlayer_IsPlaying(p);
      OpusPlayer_IsPaused(p);
      OpusPlayer_GetPan(p);
      OpusPlayer_DumpState(p);
      reads.fetch_add(1);
    }
  });
  WithinDeadline("rendering beside a getter storm", 60s, [&] {
    for (int period = 0; period < 300; ++period) {
      if (period % 50 == 0) OpusPlayer_SetVolume(p, period % 100 ? 0.5f : 1.0f);
      if (period % 70 == 0) OpusPlayer_SeekMs(p, 500);
      if (period == 150) OpusPlayer_StartFadeOut(p, 500);
      Render(480);
    }
    // Wait for the reader to have read at least once (a busy machine may hold it back).
    while (reads.load() == 0)
      std::this_thread::yield();
  });
  stop.store(true);
  reader.join();
  EXPECT_EQ(OpusPlayer_IsPlaying(p), 1);
  OpusPlayer_Destroy(p);
}

}  // namespace
}  // namespace tavrine::testing
