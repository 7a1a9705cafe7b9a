// Keys from a terminal: escape sequences, the lone Esc, and the terminal's settings, which are
// changed only while the loop reads keys and restored on every way out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "demo_process.h"
#include "expected_output.h"

namespace demo_test {
namespace {

const char* const kStatusStart = "\r  [";

::testing::AssertionResult SameSettings(const termios& a, const termios& b) {
  if (a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
      a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME]) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "lflag " << std::hex << a.c_lflag << " vs " << b.c_lflag;
}

RunOptions TerminalRun(std::vector<std::string> args = {"bgm.opus", "se.opus", "next.opus"}) {
  RunOptions options;
  options.args = std::move(args);
  options.terminal = true;
  return options;
}

struct SequenceCase {
  const char* name;
  std::string sequence;
  std::string output;              // what the key prints; empty when it must do nothing
  std::vector<std::string> calls;  // what it calls, status queries left out
};

void PrintTo(const SequenceCase& c, std::ostream* out) {
  *out << c.name;
}

class EscapeSequence : public testing::TestWithParam<SequenceCase> {};

TEST_P(EscapeSequence, IsDecodedIntoOneKey) {
  const SequenceCase& c = GetParam();
  DemoProcess process(TerminalRun());
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  // The L after the sequence shows where the sequence's effect, if any, has ended.
  process.Send(c.sequence + "L");
  ASSERT_TRUE(process.WaitForOutput("\n[KEY] ループ: ON\n")) << process.Output();
  process.Send("q");
  const int status = process.WaitForExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::string text = WithoutStatusLines(process.Output());
  const std::string help = KeyHelp(true, true);
  const size_t begin = text.find(help) + help.size();
  EXPECT_EQ(text.substr(begin), c.output + "\n[KEY] ループ: ON\n" + kShutdownLines);

  std::vector<std::string> calls = WithoutStatusQueries(process.CallLog());
  auto first = std::find(calls.begin(), calls.end(), "OpusCrossfade_SetVolume(crossfade, 0.800000012)");
  auto last = std::find(calls.begin(), calls.end(), "OpusPlayer_SetLoop(player, 1)");
  ASSERT_TRUE(first != calls.end() && last != calls.end());
  EXPECT_EQ(std::vector<std::string>(first + 1, last), c.calls);
}

const std::vector<std::string> kSeekForwardCalls = {
    "OpusPlayer_GetPositionMs(player)", "OpusPlayer_GetTotalMs(player)", "OpusPlayer_SeekMs(player, 5000)"};
const std::vector<std::string> kSeekBackCalls = {"OpusPlayer_GetPositionMs(player)",
                                                 "OpusPlayer_SeekMs(player, 0)"};

// SetVolume as the fake logs it.
std::string SetVolumeCall(float volume) {
  char text[64];
  std::snprintf(text, sizeof text, "OpusPlayer_SetVolume(player, %.9g)", static_cast<double>(volume));
  return text;
}

const std::vector<std::string> kVolumeDownCalls = {"OpusPlayer_GetVolume(player)",
                                                   SetVolumeCall(0.8f - 0.1f)};
const std::vector<std::string> kVolumeUpTwiceCalls = {"OpusPlayer_GetVolume(player)",
                                                      SetVolumeCall(0.8f + 0.1f),
                                                      "OpusPlayer_GetVolume(player)", SetVolumeCall(1.0f)};

INSTANTIATE_TEST_SUITE_P(
    Keys, EscapeSequence,
    testing::Values(
        // The demo starts the fake at volume 0.8 and position 0.
        SequenceCase{"up_csi", "\x1b[A\x1b[A", "\n[KEY] 音量: 90%\n\n[KEY] 音量: 100%\n",
                     kVolumeUpTwiceCalls},
        SequenceCase{"up_ss3", "\x1bOA\x1bOA", "\n[KEY] 音量: 90%\n\n[KEY] 音量: 100%\n",
                     kVolumeUpTwiceCalls},
        SequenceCase{"down_csi", "\x1b[B", "\n[KEY] 音量: 70%\n", kVolumeDownCalls},
        SequenceCase{"down_ss3", "\x1bOB", "\n[KEY] 音量: 70%\n", kVolumeDownCalls},
        SequenceCase{"right_csi", "\x1b[C", "\n[KEY] 早送り -> 00:05.000\n", kSeekForwardCalls},
        SequenceCase{"right_ss3", "\x1bOC", "\n[KEY] 早送り -> 00:05.000\n", kSeekForwardCalls},
        SequenceCase{"left_csi", "\x1b[D", "\n[KEY] 巻き戻し -> 00:00.000\n", kSeekBackCalls},
        SequenceCase{"left_ss3", "\x1bOD", "\n[KEY] 巻き戻し -> 00:00.000\n", kSeekBackCalls},
        // Extended keys whose second code is a command letter's code must not run it.
        SequenceCase{"delete_is_not_s", "\x1b[3~", "", {}},
        SequenceCase{"page_down_is_not_q", "\x1b[6~", "", {}},
        SequenceCase{"end_is_not_o", "\x1b[4~\x1b[F\x1bOF", "", {}},
        SequenceCase{"page_up_is_not_i", "\x1b[5~", "", {}},
        SequenceCase{"home_is_not_g", "\x1b[H\x1b[1~\x1bOH", "", {}},
        SequenceCase{"insert_is_not_r", "\x1b[2~", "", {}},
        SequenceCase{"modified_arrow", "\x1b[1;5A", "", {}},
        SequenceCase{"function_keys", "\x1bOP\x1b[15~\x1b[24~", "", {}},
        SequenceCase{"alt_letter", "\x1bm", "", {}},
        // A stray NUL or UTF-8 lead byte 0xE0 does not take the next key as an extended code.
        SequenceCase{"typed_nul",
                     std::string("\0M", 2),
                     "\n[KEY] ミュート: ON\n",
                     {"OpusPlayer_IsMuted(player)", "OpusPlayer_SetMute(player, 1)"}},
        SequenceCase{"utf8_text", "\xE0\xA4\x95\xE3\x81\x82", "", {}}),
    [](const testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

struct QuitCase {
  const char* name;
  std::string key;
};

void PrintTo(const QuitCase& c, std::ostream* out) {
  *out << c.name;
}

class TerminalQuit : public testing::TestWithParam<QuitCase> {};

TEST_P(TerminalQuit, EndsTheRunAndRestoresTheTerminal) {
  DemoProcess process(TerminalRun({"bgm.opus"}));
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  const termios during = process.TerminalSettings();
  EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u) << "keys are read one by one, without echo";
  EXPECT_NE(during.c_lflag & ISIG, 0u) << "Ctrl+C still interrupts";
  EXPECT_FALSE(SameSettings(during, process.InitialTerminalSettings()));

  process.Send(GetParam().key);
  const int status = process.WaitForExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(WithoutStatusLines(process.Output()), DefaultBringUp(false, false) + kShutdownLines);
  EXPECT_TRUE(SameSettings(process.TerminalSettings(), process.InitialTerminalSettings()));
}

INSTANTIATE_TEST_SUITE_P(Keys, TerminalQuit,
                         testing::Values(QuitCase{"lower_q", "q"}, QuitCase{"upper_q", "Q"},
                                         QuitCase{"lone_escape", "\x1b"}),
                         [](const testing::TestParamInfo<QuitCase>& info) {
                           return std::string(info.param.name);
                         });

struct SignalCase {
  const char* name;
  int signal;
  bool byKeyboard;  // Ctrl+C typed on the terminal instead of kill()
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class TerminalSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(TerminalSignal, RestoresTheTerminalAndDiesByTheSameSignalWithoutShutdown) {
  DemoProcess process(TerminalRun({"bgm.opus"}));
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  if (GetParam().byKeyboard) {
    process.Send("\x03");
  } else {
    kill(process.Pid(), GetParam().signal);
  }
  const int status = process.WaitForExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), GetParam().signal);
  EXPECT_TRUE(SameSettings(process.TerminalSettings(), process.InitialTerminalSettings()));
  EXPECT_EQ(process.Output().find("[KEY] 終了"), std::string::npos);
  const std::vector<std::string> calls = Lines(process.CallLog());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "OpusPlayer_Stop(player)"), calls.end());
}

INSTANTIATE_TEST_SUITE_P(Signals, TerminalSignal,
                         testing::Values(SignalCase{"sigterm", SIGTERM, false},
                                         SignalCase{"sighup", SIGHUP, false},
                                         SignalCase{"sigint_by_ctrl_c", SIGINT, true}),
                         [](const testing::TestParamInfo<SignalCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(TerminalFailure, ABringUpFailureLeavesTheTerminalAsItWas) {
  RunOptions options = TerminalRun({"bgm.opus"});
  options.script = "fail OpusPlayer_LoadFile cannot open\n";
  DemoProcess process(options);
  const int status = process.WaitForExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(process.Output().find("[ERROR] OpusPlayer_LoadFile 失敗: cannot open\n"), std::string::npos);
  EXPECT_TRUE(SameSettings(process.TerminalSettings(), process.InitialTerminalSettings()));
}

}  // namespace
}  // namespace demo_test
