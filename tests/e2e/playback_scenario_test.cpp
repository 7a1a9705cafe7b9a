// A user's session with the demo, key by key, checked on the screen and on the recorded sound.
//
// The BGM is a 40 s tone (left 440 Hz, right 660 Hz), the NEXT track a 1000 Hz tone and the SE a
// 1760 Hz ping, so each one is measured in its own frequency bin. The demo starts the crossfade
// manager on the BGM too; the session crossfades it to NEXT first, so that from then on the
// 440/660 Hz bins hold the player alone and every key's effect on the player shows exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <regex>

#include "fixtures.h"
#include "real_program.h"

namespace e2e {
namespace {

namespace fx = tavrine::fixtures;
using tavrine::audio::ToneAmplitude;

constexpr int kLeft = 0, kRight = 1;
// The player's tone at volume 0.8.
constexpr double kPlayerTone = 0.8 * fx::kToneAmplitude;
// The crossfade manager's NEXT tone at volume 0.8.
constexpr double kNextTone = 0.8 * fx::kCrossfadeAmplitude;
// Below this a tone counts as gone (the level of a silent bin is far lower still).
constexpr double kGone = 0.01;
// Time for a key's change to reach the recording: the loop's poll, one period, the file buffer.
constexpr double kSettle = 0.12;

// The end of the program's output, for failure messages.
std::string Tail(const std::string& output) {
  return output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
}

class Session {
 public:
  explicit Session(const std::vector<std::string>& args)
      : dir_(demo_test::MakeTempDir()),
        capture_(dir_ + "/out.raw"),
        process_(RecordedRun(args, dir_ + "/out.raw")) {}

  demo_test::DemoProcess& process() { return process_; }

  // Sends a key, waits for its acknowledgement and returns the recorded frame count at that
  // moment: the key's effect is heard from about there on.
  long Press(const std::string& key, const std::string& ack) {
    const size_t from = process_.Output().size();
    process_.Send(key);
    EXPECT_TRUE(process_.WaitForOutput(ack, from, 10000)) << "no \"" << ack << "\" after " << key;
    ackAt_ = std::min(process_.Output().find(ack, from), process_.Output().size());
    return capture_.Frames();
  }
  // Output offset of the latest key's acknowledgement: what follows it came after the key.
  size_t LastKeyOutput() const { return ackAt_; }

  // Waits until the recording holds `frame` frames, reading the program's output meanwhile.
  void WaitUntilRecorded(long frame) {
    for (int waited = 0; capture_.Frames() < frame && waited < 20000; waited += 20)
      process_.Pump(20);
    ASSERT_GE(capture_.Frames(), frame) << "the recording stopped growing";
  }

  // Amplitude of a tone in the recording over [from, to) frames, once they are recorded.
  double Tone(int channel, double hz, long from, long to) {
    WaitUntilRecorded(to);
    return ToneAmplitude(capture_.Read(), channel, hz, from, to);
  }
  tavrine::audio::Stereo Recording() const { return capture_.Read(); }

 private:
  std::string dir_;
  DiskCapture capture_;
  demo_test::DemoProcess process_;
  size_t ackAt_ = 0;
};

TEST(PlaybackScenario, EveryKeyIsHeardAndShown) {
  Session s({fx::Path(fx::kLongTone), fx::Path(fx::kSePing), fx::Path(fx::kCrossfadeB)});
  auto& p = s.process();
  ASSERT_TRUE(p.WaitForOutput("\r  [", 0, 20000)) << p.Output();

  // X: the manager's BGM fades into NEXT over 3 s, gradually, and the player plays on.
  long at = s.Press("x", "\n[KEY] クロスフェード開始 (3秒)\n");
  const double midFade = s.Tone(kLeft, fx::kCrossfadeBHz, at + Frames(1.3), at + Frames(1.7));
  EXPECT_GT(midFade, 0.3 * kNextTone);
  EXPECT_LT(midFade, 0.9 * kNextTone);
  EXPECT_NEAR(s.Tone(kLeft, fx::kCrossfadeBHz, at + Frames(3.3), at + Frames(3.6)), kNextTone,
              0.1 * kNextTone);
  // The manager's copy of the BGM is gone: the 440 Hz bin holds exactly the player.
  EXPECT_NEAR(s.Tone(kLeft, fx::kStereoLeftHz, at + Frames(3.3), at + Frames(3.6)), kPlayerTone,
              0.1 * kPlayerTone);

  // Space: silence with the position standing still, then the tone again.
  at = s.Press(" ", "\n[KEY] 一時停止\n");
  EXPECT_LT(s.Tone(kLeft, fx::kStereoLeftHz, at + Frames(kSettle), at + Frames(0.7)), kGone);
  const std::vector<long> paused = StatusPositionsMs(p.Output(), s.LastKeyOutput());
  ASSERT_GE(paused.size(), 2u);
  EXPECT_EQ(paused[paused.size() - 2], paused.back());
  at = s.Press(" ", "\n[KEY] 再開\n");
  EXPECT_NEAR(s.Tone(kLeft, fx::kStereoLeftHz, at + Frames(kSettle), at + Frames(0.4)), kPlayerTone,
              0.1 * kPlayerTone);

  // M: silence on both channels, and back.
  at = s.Press("m", "\n[KEY] ミュート: ON\n");
  EXPECT_LT(s.Tone(kLeft, fx::kStereoLeftHz, at + Frames(kSettle), at + Frames(0.4)), kGone);
  EXPECT_LT(s.Tone(kRight, fx::kStereoRightHz, at + Frames(kSettle), at + Frames(0.4)), kGone);
  s.Press("m", "\n[KEY] ミュート: OFF\n");

  // P: centre, then right (left channel silent, right unchanged), then left, then centre.
  s.Press("p", "\n[KEY] パン: 中央 (0.0)\n");
  at = s.Press("p", "\n[KEY] パン: 右 (+1.0)\n");
  EXPECT_LT(s.Tone(kLeft, fx::kStereoLeftHz, at + Frames(kSettle), at + Frames(0.4)), kGone);
  EXPECT_NEAR(s.Tone(kRight, fx::kStereoRightHz, at + Frames(kSettle), at + Frames(0.4)), kPlayerTone,
              0.1 * kPlayerTone);
  at = s.Press("p", "\n[KEY] パン: 左 (-1.0)\n");
  EXPECT_LT(s.Tone(kRight, fx::kStereoRightHz, at + Frames(kSettle), at + Frames(0.4)), kGone);
  s.Press("p", "\n[KEY] パン: 中央 (0.0)\n");

  // Right: the status position moves on by about 5 s.
  {
    const std::vector<long> before = StatusPositionsMs(p.Output());
    s.Press("\x1b[C", "\n[KEY] 早送り -> ");
    const size_t ack = s.LastKeyOutput();
    ASSERT_TRUE(p.WaitForOutput("\r  [", ack + 1, 5000));
    const std::vector<long> after = StatusPositionsMs(p.Output(), ack);
    ASSERT_FALSE(before.empty());
    ASSERT_FALSE(after.empty());
    EXPECT_NEAR(after.front() - before.back(), 5000, 600);
  }

  // O: a gradual fade to silence within 2 s; I: the tone comes back.
  at = s.Press("o", "\n[KEY] フェードアウト 開始 (2秒)\n");
  const double halfway = s.Tone(kLeft, fx::kStereoLeftHz, at + Frames(0.9), at + Frames(1.1));
  EXPECT_GT(halfway, 0.4 * kPlayerTone);
  EXPECT_LT(halfway, 0.9 * kPlayerTone);
  EXPECT_LT(s.Tone(kLeft, fx::kStereoLeftHz, at + Frames(2.0 + kSettle), at + Frames(2.4)), kGone);
  at = s.Press("i", "\n[KEY] フェードイン 開始 (2秒)\n");
  EXPECT_NEAR(s.Tone(kLeft, fx::kStereoLeftHz, at + Frames(2.0 + kSettle), at + Frames(2.4)), kPlayerTone,
              0.1 * kPlayerTone);

  // F: 1.25x keeps the pitch (the energy stays at 440 Hz, none moves to 550 Hz) while the
  // status position runs faster than the wall clock.
  {
    at = s.Press("f", "\n[KEY] 再生速度: 1.25x (WSOLA)\n");
    const size_t ack = s.LastKeyOutput();
    EXPECT_GT(s.Tone(kLeft, fx::kStereoLeftHz, at + Frames(0.3), at + Frames(1.3)), 0.8 * kPlayerTone);
    EXPECT_LT(s.Tone(kLeft, 1.25 * fx::kStereoLeftHz, at + Frames(0.3), at + Frames(1.3)),
              0.05 * kPlayerTone);
    const std::vector<long> positions = StatusPositionsMs(p.Output(), ack);
    ASSERT_GE(positions.size(), 4u);
    // Status lines come every 200 ms of wall time.
    const double perLine = double(positions.back() - positions[1]) / double(positions.size() - 2);
    EXPECT_NEAR(perLine / 200.0, 1.25, 0.15);
    s.Press("f", "\n[KEY] 再生速度: 1.5x (WSOLA)\n");
    s.Press("f", "\n[KEY] 再生速度: 0.75x (WSOLA)\n");
    s.Press("f", "\n[KEY] 再生速度: 1.0x (WSOLA)\n");
  }

  // S: the ping joins the mix.
  at = s.Press("s", "\n[KEY] SE 再生 (handle=");
  EXPECT_LT(s.Tone(kLeft, fx::kPingHz, at - Frames(0.6), at - Frames(0.2)), kGone);
  EXPECT_GT(s.Tone(kLeft, fx::kPingHz, at - Frames(0.02), at + Frames(0.15)), 0.1);

  // C: the callback message comes once when playback passes the cue, 3 s on.
  s.Press("c", "\n[KEY] キューポイント追加 id=1 at ");
  const size_t cueKey = s.LastKeyOutput();
  EXPECT_TRUE(p.WaitForOutput("\n[CALLBACK] キューポイント通過 id=1\n", cueKey, 8000));
  p.Pump(500);
  const std::string afterCue = p.Output().substr(cueKey);
  EXPECT_EQ(afterCue.find("キューポイント通過"), afterCue.rfind("キューポイント通過"));

  // A: a 10 s segment repeats; the status position wraps back to its start and stays inside.
  {
    s.Press("a", "\n[KEY] A-B リピート 設定 [");
    const size_t ack = s.LastKeyOutput();
    ASSERT_TRUE(p.WaitForOutput("]\n", ack, 2000));
    std::smatch m;
    const std::string line = p.Output().substr(ack);
    ASSERT_TRUE(
        std::regex_search(line, m, std::regex(R"(\[(\d+):(\d\d)\.(\d{3}) - (\d+):(\d\d)\.(\d{3})\])")));
    const long start = std::stol(m[1]) * 60000 + std::stol(m[2]) * 1000 + std::stol(m[3]);
    const long end = std::stol(m[4]) * 60000 + std::stol(m[5]) * 1000 + std::stol(m[6]);
    EXPECT_EQ(end - start, 10000);
    p.Pump(11500);
    const std::vector<long> positions = StatusPositionsMs(p.Output(), ack);
    ASSERT_GE(positions.size(), 20u);
    bool wrapped = false;
    for (size_t i = 0; i < positions.size(); ++i) {
      EXPECT_GE(positions[i], start - 50);
      EXPECT_LE(positions[i], end + 50);
      if (i > 0 && positions[i] < positions[i - 1]) wrapped = true;
    }
    EXPECT_TRUE(wrapped) << "the position never went back to the segment's start";
    s.Press("a", "\n[KEY] A-B リピート 解除\n");
  }

  // q: the orderly shutdown, exit status 0 and the terminal as it was.
  s.Press("q", "[INFO] 終了しました\n");
  const int status = p.WaitForExit(20000);
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << Tail(p.Output());
  const termios now = p.TerminalSettings();
  EXPECT_EQ(now.c_lflag, p.InitialTerminalSettings().c_lflag);
  EXPECT_EQ(now.c_iflag, p.InitialTerminalSettings().c_iflag);
}

// The bundled demo tracks: the BGM sounds like music at a sensible level, S and X work, and the
// tags show in Japanese.
TEST(PlaybackScenario, BundledTracksPlay) {
  Session s({TrackPath("bgm.opus"), TrackPath("se.opus"), TrackPath("next.opus")});
  auto& p = s.process();
  ASSERT_TRUE(p.WaitForOutput("\r  [", 0, 20000)) << p.Output();
  EXPECT_NE(p.Output().find("[TAG]  Title  : "), std::string::npos);

  const long pinged = s.Press("s", "\n[KEY] SE 再生 (handle=");
  s.WaitUntilRecorded(pinged + Frames(1.0));
  const long crossfading = s.Press("x", "\n[KEY] クロスフェード開始 (3秒)\n");
  s.WaitUntilRecorded(crossfading + Frames(4.0));

  // Music at a sensible level all along: never a silent stretch of 50 ms, never at full scale.
  const tavrine::audio::Stereo sound = s.Recording();
  for (long from = Frames(0.5); from + Frames(0.05) <= sound.frames(); from += Frames(0.05))
    ASSERT_GT(tavrine::audio::Db(tavrine::audio::Power(sound, from, from + Frames(0.05))), -45.0)
        << "at " << from;
  EXPECT_LT(tavrine::audio::Peak(sound, 0, sound.frames()), 0.999f);
  s.Press("q", "[INFO] 終了しました\n");
  const int status = p.WaitForExit(20000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << Tail(p.Output());
}

}  // namespace
}  // namespace e2e
