// The real tavrine.dll under wine, playing into a file: wine's audio driver writes through ALSA,
// whose default device here is a file (raw interleaved float32 stereo at 48 kHz, the mix format
// SDL's WASAPI driver gets from wine). The BGM is a 40 s tone (left 440 Hz, right 660 Hz) and
// the SE a 1760 Hz ping; both are measured on the recording against opusfile's decode of the
// same files, and time is the recording's frames, never the wall clock.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "audio_analysis.h"
#include "real_program.h"
#include "wine_run.h"

namespace wine_test {
namespace {

using e2e::Frames;
using tavrine::audio::Frequency;
using tavrine::audio::Stereo;
using tavrine::audio::ToneAmplitude;

constexpr int kLeft = 0, kRight = 1;
constexpr double kLeftHz = 440.0, kRightHz = 660.0, kPingHz = 1760.0;
// Below this a tone counts as absent (a silent bin is far lower still).
constexpr double kAbsent = 0.01;

// The first frame either channel exceeds `threshold` from `from` on, or -1.
long FirstSound(const Stereo& s, long from, float threshold) {
  for (long i = std::max(0L, from); i < s.frames(); ++i)
    if (std::abs(s.at(i, 0)) > threshold || std::abs(s.at(i, 1)) > threshold) return i;
  return -1;
}

// The largest amplitude of `hz` over windows of 0.1 s stepped by 10 ms within [from, to).
double LoudestWindow(const Stereo& s, int channel, double hz, long from, long to) {
  double loudest = 0;
  for (long t = std::max(0L, from); t + Frames(0.1) <= std::min(to, s.frames()); t += Frames(0.01))
    loudest = std::max(loudest, ToneAmplitude(s, channel, hz, t, t + Frames(0.1)));
  return loudest;
}

// The median of the tone's frequency over windows of 0.1 s within [from, to): a gap a busy
// machine leaves in wine's output lowers the count of crossings of the windows it falls in only.
double MedianFrequency(const Stereo& s, int channel, long from, long to) {
  std::vector<double> found;
  for (long t = std::max(0L, from); t + Frames(0.1) <= std::min(to, s.frames()); t += Frames(0.1))
    found.push_back(Frequency(s, channel, t, t + Frames(0.1)));
  if (found.empty()) return 0.0;
  std::nth_element(found.begin(), found.begin() + static_cast<long>(found.size() / 2), found.end());
  return found[found.size() / 2];
}

// Reads the program's output until the recording holds `frames` frames; false at the deadline
// or when the program has exited.
bool WaitForRecorded(demo_test::DemoProcess& process, const e2e::DiskCapture& capture, long frames,
                     int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (capture.Frames() < frames) {
    if (std::chrono::steady_clock::now() > deadline || process.WaitForExit(0) != -1) return false;
    process.Pump(50);
  }
  return true;
}

TEST(WinePlayback, TheBgmToneAndTheSeAfterSReachTheAlsaDeviceAtTheirLevels) {
  if (AlsaConfiguration().empty()) GTEST_SKIP() << "no ALSA configuration on this machine";
  const demo_test::TempDir dir;
  const std::string recording = dir.Path("out.raw");
  std::ofstream(dir.Path("asound.conf")) << "pcm.!default {\n  type file\n  slave.pcm \"null\"\n  file \""
                                         << recording << "\"\n  format \"raw\"\n}\n";
  demo_test::RunOptions options =
      UnderWine(RealProgram(), {FixturePath("tone_long.opus"), FixturePath("se_ping.opus")});
  options.env.push_back("ALSA_CONFIG_PATH=" + AlsaConfiguration() + ":" + dir.Path("asound.conf"));
  options.terminal = true;
  options.outputToPipe = true;
  demo_test::DemoProcess process(options);
  const e2e::DiskCapture capture(recording);

  ASSERT_TRUE(WaitForText(process, WindowsBytes("  Q / ESC : 終了\n"), 0, kStartMs))
      << Utf8FromCp932(process.Output());
  // The BGM: one second of it, a quarter second after it starts (the player's and the crossfade
  // manager's copies, both at volume 0.8, started on the same frame, so their sum).
  ASSERT_TRUE(WaitForRecorded(process, capture, Frames(1.0), kStartMs)) << "the recording does not grow";
  Stereo sound = capture.Read();
  const long start = FirstSound(sound, 0, 0.01f);
  ASSERT_GE(start, 0) << "no sound in " << sound.frames() << " frames";
  const long from = start + Frames(0.25), to = from + Frames(1.0);
  ASSERT_TRUE(WaitForRecorded(process, capture, to, kAckMs)) << "the recording stopped growing";
  sound = capture.Read();
  const Stereo reference = tavrine::audio::DecodeStereo(FixturePath("tone_long.opus"));
  ASSERT_GE(reference.frames(), Frames(1.25));
  for (const auto& [channel, hz] : {std::pair{kLeft, kLeftHz}, std::pair{kRight, kRightHz}}) {
    SCOPED_TRACE(hz);
    const double frequency = MedianFrequency(sound, channel, from, to);
    EXPECT_NEAR(frequency, hz, 0.5);
    // Its loudest 0.1 s: a busy machine may leave gaps in wine's output, never a louder tone.
    const double expected = 2 * 0.8 * LoudestWindow(reference, channel, hz, Frames(0.25), Frames(1.25));
    const double level = LoudestWindow(sound, channel, hz, from, to);
    EXPECT_NEAR(level, expected, 0.03 * expected);
    std::printf("channel %d: %.2f Hz at %.4f (expected %.4f)\n", channel, frequency, level, expected);
    EXPECT_LT(ToneAmplitude(sound, channel, kPingHz, from, to), kAbsent);
  }

  // The SE: heard only after S was sent, at about the level opusfile decodes (the pool plays it
  // at volume 1, centred; on top of the BGM the master limiter turns it down a little).
  const long sent = capture.Frames();
  process.Send("s");
  ASSERT_TRUE(WaitForText(process, WindowsBytes("[KEY] SE 再生 (handle="), 0, kAckMs))
      << Utf8FromCp932(process.Output());
  ASSERT_TRUE(WaitForRecorded(process, capture, sent + Frames(1.5), kAckMs))
      << "the recording stopped growing";
  sound = capture.Read();
  const Stereo ping = tavrine::audio::DecodeStereo(FixturePath("se_ping.opus"));
  const double pingLevel = LoudestWindow(ping, kLeft, kPingHz, 0, ping.frames());
  ASSERT_GT(pingLevel, 0.1);
  EXPECT_LT(LoudestWindow(sound, kLeft, kPingHz, start, sent), kAbsent);
  for (int channel : {kLeft, kRight}) {
    SCOPED_TRACE(channel);
    const double heard = LoudestWindow(sound, channel, kPingHz, sent, sent + Frames(1.5));
    std::printf("channel %d: the SE at %.4f (opusfile: %.4f)\n", channel, heard, pingLevel);
    EXPECT_GT(heard, 0.5 * pingLevel);
    EXPECT_LT(heard, 1.1 * pingLevel);
  }

  process.Send("q");
  const int status = WaitForWineExit(process, kAckMs);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// The real library's failure text names the path it was given, in UTF-8; redirected, the line
// comes out in CP932. What follows the path is the system's text, which is wine's own.
TEST(WineRealLibrary, ALoadFailureNamesTheJapanesePathInCp932) {
  const std::string path = "存在しない 夜の歌.opus";
  demo_test::RunOptions options = UnderWine(RealProgram(), {path});
  // No device is needed for a failed load; wine reads the arguments in the locale's encoding.
  options.env.insert(options.env.end(), {"SDL_AUDIODRIVER=dummy", "LC_ALL=C.UTF-8"});
  demo_test::DemoProcess process(options);
  process.CloseInput();
  const int status = WaitForWineExit(process, kStartMs);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  const std::string output = process.Output();
  const std::string line =
      WindowsBytes("[ERROR] OpusPlayer_LoadFile 失敗: OpusPlayer_LoadFile: cannot open '" + path + "': ");
  const size_t at = output.rfind(line);
  ASSERT_NE(at, std::string::npos) << Utf8FromCp932(output);
  const std::string end = " (error 2)\r\n";  // ERROR_FILE_NOT_FOUND
  EXPECT_TRUE(output.size() >= at + line.size() + end.size() &&
              output.compare(output.size() - end.size(), end.size(), end) == 0)
      << Utf8FromCp932(output.substr(at));
  EXPECT_EQ(output.find('\n', at), output.size() - 1) << "the last line";
}

}  // namespace
}  // namespace wine_test
