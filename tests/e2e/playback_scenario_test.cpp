// A user's session with the demo, key by key, checked on the screen and on the recorded sound.
//
// The BGM is a 40 s tone (left 440 Hz, right 660 Hz), the NEXT track a 1000 Hz tone and the SE a
// 1760 Hz ping, so each one is measured in its own frequency bin. The demo starts the crossfade
// manager on the BGM too; the session crossfades it to NEXT first, so that from then on the
// 440/660 Hz bins hold the player alone and every key's effect on the player shows exactly.
//
// Time is the recording's: on a busy machine the audio runs slower than the wall clock, so every
// wait ends on an event or on a count of recorded frames, and every "when" is a frame of the
// recording. What the test knows of when the program did something is bounded by what it saw:
// an effect of a key is not recorded before the frame count at the moment the key was sent, and
// a status line was taken no later than the frame count when the test read it.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <climits>
#include <functional>
#include <thread>

#include "fixtures.h"
#include "real_program.h"

namespace e2e {
namespace {

namespace fx = tavrine::fixtures;
using demo_test::TempDir;
using tavrine::audio::ToneAmplitude;
using tavrine::audio::ToneCrossing;

constexpr int kLeft = 0, kRight = 1;
// The player's tone at volume 0.8.
constexpr double kPlayerTone = 0.8 * fx::kToneAmplitude;
// The crossfade manager's NEXT tone at volume 0.8.
constexpr double kNextTone = 0.8 * fx::kCrossfadeAmplitude;
// Below this a tone counts as gone (the level of a silent bin is far lower still).
constexpr double kGone = 0.01;
// Time for a key's change to reach the recording once acknowledged: one period, the file buffer.
constexpr double kSettle = 0.12;
// How far the recording's frame count may lag behind the mixer: the disk driver's file buffer
// (4 KiB) and the period being rendered.
const long kLag = Frames(0.03);

double Ms(long frames) {
  return 1000.0 * static_cast<double>(frames) / kRate;
}

// The end of the program's output, for failure messages.
std::string Tail(const std::string& output) {
  return output.substr(output.size() > 2000 ? output.size() - 2000 : 0);
}

// A key press as the recording saw it.
struct Key {
  long sent = 0;     // frames recorded when it was sent: its effect is not heard before this frame
  long acked = 0;    // frames recorded once its acknowledgement was read: heard by acked + kLag
  size_t ackAt = 0;  // output offset of the acknowledgement: what follows was printed after the key
};

// A status line as the test read it.
struct Status {
  long ms;      // the position shown
  size_t end;   // output offset just after its position text
  long readBy;  // frames recorded once it had been read: the position was taken by readBy + kLag
};

class Session {
 public:
  explicit Session(const std::vector<std::string>& args)
      : capture_(dir_.Path("out.raw")), process_(RecordedRun(args, dir_.Path("out.raw"))) {}

  demo_test::DemoProcess& process() { return process_; }
  long Recorded() const { return capture_.Frames(); }

  // Reads the program's output until `done`. Gives up once the recording holds `untilFrame`
  // frames, or when it has not grown for `stallMs` (the program or its output has stopped).
  bool WaitFor(const std::function<bool()>& done, long untilFrame = LONG_MAX, int stallMs = 10000) {
    using Clock = std::chrono::steady_clock;
    long frames = capture_.Frames();
    auto grew = Clock::now();
    for (;;) {
      if (done()) return true;
      if (frames >= untilFrame) return false;
      if (Clock::now() - grew > std::chrono::milliseconds(stallMs)) return false;
      Step();
      const long now = capture_.Frames();
      if (now > frames) grew = Clock::now();
      frames = now;
    }
  }

  // Sends a key and waits for its acknowledgement.
  Key Press(const std::string& key, const std::string& ack) {
    Key k;
    k.sent = capture_.Frames();
    const size_t from = process_.Output().size();
    process_.Send(key);
    const bool seen =
        WaitFor([&] { return process_.Output().find(ack, from) != std::string::npos; }, k.sent + Frames(20));
    EXPECT_TRUE(seen) << "no \"" << ack << "\" after " << key << "\n" << Tail(process_.Output());
    k.ackAt = std::min(process_.Output().find(ack, from), process_.Output().size());
    k.acked = capture_.Frames();
    return k;
  }

  // Waits until the recording holds `frame` frames, reading the program's output meanwhile.
  void WaitUntilRecorded(long frame) {
    WaitFor([&] { return capture_.Frames() >= frame; });
    ASSERT_GE(capture_.Frames(), frame) << "the recording stopped growing";
  }

  // Amplitude of a tone in the recording over [from, to) frames, once they are recorded.
  double Tone(int channel, double hz, long from, long to) {
    WaitUntilRecorded(to);
    return ToneAmplitude(capture_.Read(), channel, hz, from, to);
  }
  tavrine::audio::Stereo Recording() const { return capture_.Read(); }

  // The status lines read so far that were printed after output offset `from`.
  std::vector<Status> StatusesAfter(size_t from) const {
    std::vector<Status> after;
    for (const Status& status : statuses_)
      if (status.end > from) after.push_back(status);
    return after;
  }
  // Waits for at least `count` status lines after output offset `from`.
  std::vector<Status> WaitForStatuses(size_t from, size_t count, long untilFrame) {
    WaitFor([&] { return StatusesAfter(from).size() >= count; }, untilFrame);
    return StatusesAfter(from);
  }

  // After a pause: the position the status line shows once it stands still, two lines alike in
  // a row, and checks that the lines after them show it too; -1 when it never stood still.
  long StandingPosition(const Key& pause) {
    long standing = -1;
    size_t first = 0;
    const auto stood = [&] {
      const std::vector<Status> lines = StatusesAfter(pause.ackAt);
      for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].ms == lines[i - 1].ms) {
          standing = lines[i].ms;
          first = i;
          return lines.size() >= i + 3;
        }
      }
      return false;
    };
    EXPECT_TRUE(WaitFor(stood, pause.acked + Frames(2.0))) << "the position did not stand still";
    const std::vector<Status> lines = StatusesAfter(pause.ackAt);
    for (size_t i = first; standing >= 0 && i < lines.size(); ++i)
      EXPECT_EQ(lines[i].ms, standing) << "status line " << i << " after the pause";
    return standing;
  }

 private:
  // Reads output for a moment and notes the status lines that came with it.
  void Step() {
    const auto start = std::chrono::steady_clock::now();
    process_.Pump(10);
    // Pump returns at once when the program has ended.
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const long readBy = capture_.Frames();
    for (const StatusPosition& status : StatusPositions(process_.Output(), scanned_)) {
      statuses_.push_back({status.ms, status.end, readBy});
      scanned_ = status.end;
    }
  }

  TempDir dir_;  // first in, last out: removed once the program has ended
  DiskCapture capture_;
  demo_test::DemoProcess process_;
  std::vector<Status> statuses_;
  size_t scanned_ = 0;
};

// A seek key: the demo seeks `step` ms from the position at the key, and the library goes there.
// `previous` is the key before, so that a status line printed after it shows a position taken
// once it had been sent.
void Seek(Session& s, const Key& previous, const std::string& keys, const std::string& ack, long step) {
  const std::vector<Status> shown = s.WaitForStatuses(previous.ackAt, 1, previous.acked + Frames(2));
  ASSERT_FALSE(shown.empty());
  const Key seek = s.Press(keys, ack);
  long target = -1;
  ASSERT_TRUE(s.WaitFor([&] {
    size_t at = seek.ackAt + ack.size();
    return ReadTimeText(s.process().Output(), at, target) && s.process().Output().compare(at, 1, "\n") == 0;
  })) << ack;
  std::vector<Status> before;
  for (const Status& status : s.StatusesAfter(previous.ackAt))
    if (status.end < seek.ackAt) before.push_back(status);
  ASSERT_FALSE(before.empty());
  // The position at the key: no earlier than the last line before it, and later by no more than
  // what was heard between that line's earliest moment and the acknowledgement.
  EXPECT_GE(target - step, before.back().ms - 1) << ack;
  EXPECT_LE(target - step, before.back().ms + Ms(seek.acked + kLag - previous.sent) + 1) << ack;
  // The next line shows the target, plus at most what was heard since the key.
  const std::vector<Status> after = s.WaitForStatuses(seek.ackAt, 1, seek.acked + Frames(2));
  ASSERT_FALSE(after.empty());
  EXPECT_GE(after.front().ms, target - 1) << ack;
  EXPECT_LE(after.front().ms, target + Ms(after.front().readBy + kLag - seek.sent) + 1) << ack;
}

TEST(PlaybackScenario, EveryKeyIsHeardAndShown) {
  Session s({fx::Path(fx::kLongTone), fx::Path(fx::kSePing), fx::Path(fx::kCrossfadeB)});
  auto& p = s.process();
  ASSERT_TRUE(s.WaitFor([&] { return p.Output().find("\r  [") != std::string::npos; }, LONG_MAX, 30000))
      << p.Output();

  // X: the manager's BGM fades into NEXT over 3 s, gradually, and the player plays on. The fade
  // began between the frames at x.sent and x.acked + kLag, and NEXT only rises: measured from the
  // earliest start it is no louder, from the latest no softer than 1.3-1.7 s into the fade.
  const Key x = s.Press("x", "\n[KEY] クロスフェード開始 (3秒)\n");
  EXPECT_GT(s.Tone(kLeft, fx::kCrossfadeBHz, x.sent + Frames(1.3), x.sent + Frames(1.7)), 0.3 * kNextTone);
  EXPECT_LT(s.Tone(kLeft, fx::kCrossfadeBHz, x.acked + kLag + Frames(1.3), x.acked + kLag + Frames(1.7)),
            0.9 * kNextTone);
  EXPECT_NEAR(s.Tone(kLeft, fx::kCrossfadeBHz, x.acked + Frames(3.3), x.acked + Frames(3.6)), kNextTone,
              0.1 * kNextTone);
  // The manager's copy of the BGM is gone: the 440 Hz bin holds exactly the player.
  EXPECT_NEAR(s.Tone(kLeft, fx::kStereoLeftHz, x.acked + Frames(3.3), x.acked + Frames(3.6)), kPlayerTone,
              0.1 * kPlayerTone);

  // Space: silence with the position standing still, then the tone again.
  Key k = s.Press(" ", "\n[KEY] 一時停止\n");
  EXPECT_LT(s.Tone(kLeft, fx::kStereoLeftHz, k.acked + Frames(kSettle), k.acked + Frames(0.7)), kGone);
  EXPECT_GE(s.StandingPosition(k), 0);
  k = s.Press(" ", "\n[KEY] 再開\n");
  EXPECT_NEAR(s.Tone(kLeft, fx::kStereoLeftHz, k.acked + Frames(kSettle), k.acked + Frames(0.4)), kPlayerTone,
              0.1 * kPlayerTone);

  // M: silence on both channels, and back.
  k = s.Press("m", "\n[KEY] ミュート: ON\n");
  EXPECT_LT(s.Tone(kLeft, fx::kStereoLeftHz, k.acked + Frames(kSettle), k.acked + Frames(0.4)), kGone);
  EXPECT_LT(s.Tone(kRight, fx::kStereoRightHz, k.acked + Frames(kSettle), k.acked + Frames(0.4)), kGone);
  s.Press("m", "\n[KEY] ミュート: OFF\n");

  // P: centre, then right (left channel silent, right unchanged), then left, then centre.
  s.Press("p", "\n[KEY] パン: 中央 (0.0)\n");
  k = s.Press("p", "\n[KEY] パン: 右 (+1.0)\n");
  EXPECT_LT(s.Tone(kLeft, fx::kStereoLeftHz, k.acked + Frames(kSettle), k.acked + Frames(0.4)), kGone);
  EXPECT_NEAR(s.Tone(kRight, fx::kStereoRightHz, k.acked + Frames(kSettle), k.acked + Frames(0.4)),
              kPlayerTone, 0.1 * kPlayerTone);
  k = s.Press("p", "\n[KEY] パン: 左 (-1.0)\n");
  EXPECT_LT(s.Tone(kRight, fx::kStereoRightHz, k.acked + Frames(kSettle), k.acked + Frames(0.4)), kGone);
  const Key centre = s.Press("p", "\n[KEY] パン: 中央 (0.0)\n");

  // Right: 5 s on.
  Seek(s, centre, "\x1b[C", "\n[KEY] 早送り -> ", 5000);

  // O: a gradual fade to silence within 2 s; I: the tone comes back. The fade began between
  // o.sent and o.acked + kLag and only falls: from the earliest start the level halfway is no
  // softer, from the latest no louder than the fade's own.
  k = s.Press("o", "\n[KEY] フェードアウト 開始 (2秒)\n");
  EXPECT_GT(s.Tone(kLeft, fx::kStereoLeftHz, k.acked + kLag + Frames(0.9), k.acked + kLag + Frames(1.1)),
            0.4 * kPlayerTone);
  EXPECT_LT(s.Tone(kLeft, fx::kStereoLeftHz, k.sent + Frames(0.9), k.sent + Frames(1.1)), 0.9 * kPlayerTone);
  EXPECT_LT(s.Tone(kLeft, fx::kStereoLeftHz, k.acked + Frames(2.0 + kSettle), k.acked + Frames(2.4)), kGone);
  k = s.Press("i", "\n[KEY] フェードイン 開始 (2秒)\n");
  EXPECT_NEAR(s.Tone(kLeft, fx::kStereoLeftHz, k.acked + Frames(2.0 + kSettle), k.acked + Frames(2.4)),
              kPlayerTone, 0.1 * kPlayerTone);

  // F: 1.25x keeps the pitch (the energy stays at 440 Hz, none moves to 550 Hz), the status line
  // says 1.25x, and the position runs 1.25 ms per ms heard. That rate is measured between two
  // pauses, where the status line's position stands still and the recording shows to the frame
  // where the tone came back and where it stopped again.
  {
    const Key f = s.Press("f", "\n[KEY] 再生速度: 1.25x (WSOLA)\n");
    EXPECT_GT(s.Tone(kLeft, fx::kStereoLeftHz, f.acked + Frames(0.3), f.acked + Frames(1.3)),
              0.8 * kPlayerTone);
    EXPECT_LT(s.Tone(kLeft, 1.25 * fx::kStereoLeftHz, f.acked + Frames(0.3), f.acked + Frames(1.3)),
              0.05 * kPlayerTone);
    EXPECT_NE(p.Output().find("  速度: 1.25x", f.ackAt), std::string::npos) << "the status line's rate";

    const long from = s.StandingPosition(s.Press(" ", "\n[KEY] 一時停止\n"));
    const Key resume = s.Press(" ", "\n[KEY] 再開\n");
    s.WaitUntilRecorded(resume.acked + Frames(3.0));
    const Key pause = s.Press(" ", "\n[KEY] 一時停止\n");
    const long to = s.StandingPosition(pause);
    s.Press(" ", "\n[KEY] 再開\n");
    s.WaitUntilRecorded(pause.acked + kLag + Frames(0.1));
    const tavrine::audio::Stereo sound = s.Recording();
    const double half = 0.5 * kPlayerTone;
    const long back = ToneCrossing(sound, kLeft, fx::kStereoLeftHz, half, /*rising=*/true,
                                   resume.sent - Frames(0.05), resume.acked + kLag + Frames(0.01));
    const long stopped = ToneCrossing(sound, kLeft, fx::kStereoLeftHz, half, /*rising=*/false,
                                      pause.sent - Frames(0.05), pause.acked + kLag + Frames(0.01));
    ASSERT_GE(back, 0) << "the tone did not come back";
    ASSERT_GT(stopped, back) << "the tone did not stop";
    ASSERT_GE(from, 0);
    ASSERT_GE(to, 0);
    // Pause and resume each ramp over 5 ms, the same time heard either way.
    EXPECT_NEAR(double(to - from) / Ms(stopped - back), 1.25, 0.03)
        << "position " << from << " -> " << to << " ms over " << Ms(stopped - back) << " ms heard";

    s.Press("f", "\n[KEY] 再生速度: 1.5x (WSOLA)\n");
    s.Press("f", "\n[KEY] 再生速度: 0.75x (WSOLA)\n");
    s.Press("f", "\n[KEY] 再生速度: 1.0x (WSOLA)\n");
  }

  // S: the ping joins the mix: nothing of it before the key, then, within a window starting
  // where it can have started (between se.sent and se.acked + kLag), the ping.
  {
    const Key se = s.Press("s", "\n[KEY] SE 再生 (handle=");
    EXPECT_LT(s.Tone(kLeft, fx::kPingHz, se.sent - Frames(0.4), se.sent), kGone);
    s.WaitUntilRecorded(se.acked + kLag + Frames(0.17));
    const tavrine::audio::Stereo sound = s.Recording();
    double ping = 0;
    for (long from = se.sent; from <= se.acked + kLag; from += Frames(0.005))
      ping = std::max(ping, ToneAmplitude(sound, kLeft, fx::kPingHz, from, from + Frames(0.17)));
    EXPECT_GT(ping, 0.1);
    // Left: 5 s back.
    Seek(s, se, "\x1b[D", "\n[KEY] 巻き戻し -> ", -5000);
  }

  // C: the callback message comes once, when playback passes the cue 3 s on.
  {
    const Key c = s.Press("c", "\n[KEY] キューポイント追加 id=1 at ");
    const std::string passed = "\n[CALLBACK] キューポイント通過 id=1\n";
    const bool called =
        s.WaitFor([&] { return p.Output().find(passed, c.ackAt) != std::string::npos; }, c.acked + Frames(6));
    EXPECT_TRUE(called) << Tail(p.Output());
    const long heard = s.Recorded();
    // Not before: the cue lies 3 s of sound past the key (the period holding it counted in kLag).
    EXPECT_GE(heard + kLag, c.sent + Frames(3.0));
    s.WaitUntilRecorded(heard + Frames(0.5));
    const std::string afterCue = p.Output().substr(c.ackAt);
    EXPECT_EQ(afterCue.find("キューポイント通過"), afterCue.rfind("キューポイント通過"));
  }

  // A: a 10 s segment repeats; the status position wraps back to its start, not before 10 s have
  // been heard, and stays inside.
  {
    const Key a = s.Press("a", "\n[KEY] A-B リピート 設定 [");
    ASSERT_TRUE(s.WaitFor([&] { return p.Output().find("]\n", a.ackAt) != std::string::npos; }));
    // "[mm:ss.mmm - mm:ss.mmm]"
    size_t at = a.ackAt + std::string("\n[KEY] A-B リピート 設定 [").size();
    long start = -1, end = -1;
    ASSERT_TRUE(ReadTimeText(p.Output(), at, start) && p.Output().compare(at, 3, " - ") == 0 &&
                ReadTimeText(p.Output(), at += 3, end) && p.Output().compare(at, 1, "]") == 0)
        << Tail(p.Output());
    EXPECT_EQ(end - start, 10000);
    // The first line after the wrap, once 5 more lines have followed it.
    size_t wrap = 0;
    const auto wrappedAndAfter = [&] {
      const std::vector<Status> lines = s.StatusesAfter(a.ackAt);
      for (size_t i = 1; i < lines.size(); ++i) {
        if (lines[i].ms < lines[i - 1].ms) {
          wrap = i;
          return lines.size() >= i + 6;
        }
      }
      return false;
    };
    EXPECT_TRUE(s.WaitFor(wrappedAndAfter, a.acked + Frames(14.0)))
        << "the position never went back to the segment's start";
    const std::vector<Status> positions = s.StatusesAfter(a.ackAt);
    for (const Status& status : positions) {
      EXPECT_GE(status.ms, start - 50);
      EXPECT_LE(status.ms, end + 50);
    }
    if (wrap > 0) {
      // The wrap came 10 s of sound after the key (less the position's rounding to 1 ms and a
      // period): the line showing it was taken no earlier.
      EXPECT_GE(positions[wrap].readBy + kLag, a.sent + Frames(10.0) - Frames(0.02))
          << "wrapped after " << Ms(positions[wrap].readBy + kLag - a.sent) << " ms at most";
    }
    s.Press("a", "\n[KEY] A-B リピート 解除\n");
  }

  // q: the orderly shutdown, exit status 0 and the terminal as it was.
  s.Press("q", "[INFO] 終了しました\n");
  const int status = p.WaitForExit(30000);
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
  ASSERT_TRUE(s.WaitFor([&] { return p.Output().find("\r  [") != std::string::npos; }, LONG_MAX, 30000))
      << p.Output();
  EXPECT_NE(p.Output().find("[TAG]  Title  : "), std::string::npos);

  const Key pinged = s.Press("s", "\n[KEY] SE 再生 (handle=");
  s.WaitUntilRecorded(pinged.acked + Frames(1.0));
  const Key crossfading = s.Press("x", "\n[KEY] クロスフェード開始 (3秒)\n");
  s.WaitUntilRecorded(crossfading.acked + Frames(4.0));

  // Music at a sensible level all along: never a silent stretch of 50 ms, never at full scale.
  const tavrine::audio::Stereo sound = s.Recording();
  for (long from = Frames(0.5); from + Frames(0.05) <= sound.frames(); from += Frames(0.05))
    ASSERT_GT(tavrine::audio::Db(tavrine::audio::Power(sound, from, from + Frames(0.05))), -45.0)
        << "at " << from;
  EXPECT_LT(tavrine::audio::Peak(sound, 0, sound.frames()), 0.999f);
  s.Press("q", "[INFO] 終了しました\n");
  const int status = p.WaitForExit(30000);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << Tail(p.Output());
}

}  // namespace
}  // namespace e2e
