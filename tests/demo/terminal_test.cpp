// Keys from a terminal: escape sequences, the lone Esc, and the terminal's settings: key mode from
// the start (no echo during the bring-up), restored on every way out and on the signals that end
// or stop the program, entered again when it continues.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include "demo_process.h"
#include "expected_output.h"

namespace demo_test {
namespace {

const char* const kStatusStart = "\r  [";

#ifdef TAVRINE_TEST_SANITIZED
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

// ThreadSanitizer takes every signal itself and runs the program's handler later, at a point of
// its choosing: on two busy cores a handler, and the stop or the death it raises, came too late or
// not at all. The endings by signal and the stops are tested in the other builds.
#if defined(__SANITIZE_THREAD__)
#define SKIP_WHERE_SIGNALS_ARE_REROUTED() GTEST_SKIP() << "ThreadSanitizer re-routes signals"
#else
#define SKIP_WHERE_SIGNALS_ARE_REROUTED() (void)0
#endif

::testing::AssertionResult SameSettings(const termios& a, const termios& b) {
  if (a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
      a.c_cc[VMIN] == b.c_cc[VMIN] && a.c_cc[VTIME] == b.c_cc[VTIME]) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "lflag " << std::hex << a.c_lflag << " vs " << b.c_lflag;
}

// Keys one by one without echo, signals on, no XON/XOFF flow control.
bool InKeyMode(const termios& t) {
  return (t.c_lflag & (ICANON | ECHO)) == 0 && (t.c_lflag & ISIG) != 0 && (t.c_iflag & IXON) == 0;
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
  EXPECT_EQ(during.c_iflag & IXON, 0u) << "Ctrl+S must not freeze the output";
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
  std::string keys;               // typed on the terminal instead of kill() when not empty
  bool sanitizerHandles = false;  // a sanitizer's handler, run after ours, ends the process its way
};

void PrintTo(const SignalCase& c, std::ostream* out) {
  *out << c.name;
}

class TerminalSignal : public testing::TestWithParam<SignalCase> {};

TEST_P(TerminalSignal, RestoresTheTerminalAndDiesByTheSameSignalWithoutShutdown) {
  SKIP_WHERE_SIGNALS_ARE_REROUTED();
  const SignalCase& c = GetParam();
  DemoProcess process(TerminalRun({"bgm.opus"}));
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  if (!c.keys.empty()) {
    process.Send(c.keys);
  } else {
    kill(process.Pid(), c.signal);
  }
  const int status = process.WaitForExit();
  ASSERT_NE(status, -1) << "still running";
  if (kSanitized && c.sanitizerHandles) {
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  } else {
    ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
  }
  EXPECT_TRUE(SameSettings(process.TerminalSettings(), process.InitialTerminalSettings()));
  EXPECT_EQ(process.Output().find("[KEY] 終了"), std::string::npos);
  const std::vector<std::string> calls = Lines(process.CallLog());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "OpusPlayer_Stop(player)"), calls.end());
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminalSignal,
    testing::Values(SignalCase{"sigterm", SIGTERM, ""}, SignalCase{"sighup", SIGHUP, ""},
                    SignalCase{"sigint_by_ctrl_c", SIGINT, "\x03"}, SignalCase{"sigquit", SIGQUIT, ""},
                    SignalCase{"sigquit_by_ctrl_backslash", SIGQUIT, "\x1c"},
                    SignalCase{"sigpipe", SIGPIPE, ""}, SignalCase{"sigabrt", SIGABRT, ""},
                    SignalCase{"sigsegv", SIGSEGV, "", true}, SignalCase{"sigbus", SIGBUS, "", true}),
    [](const testing::TestParamInfo<SignalCase>& info) { return std::string(info.param.name); });

// "tavrine_sample bgm.opus | head -1": keys from the terminal, output into a pipe that closes.
TEST(TerminalPipe, AClosedOutputPipeEndsTheRunBySigpipeWithTheTerminalRestored) {
  SKIP_WHERE_SIGNALS_ARE_REROUTED();
  RunOptions options = TerminalRun({"bgm.opus"});
  options.outputToPipe = true;
  DemoProcess process(options);
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  ASSERT_TRUE(InKeyMode(process.TerminalSettings()));
  process.CloseOutput();
  const int status = process.WaitForExit();
  ASSERT_TRUE(WIFSIGNALED(status)) << "status " << status;
  EXPECT_EQ(WTERMSIG(status), SIGPIPE);
  EXPECT_TRUE(SameSettings(process.TerminalSettings(), process.InitialTerminalSettings()));
}

// Sends `key` once the loop runs and waits for its line; true when it came.
bool LoopAnswers(DemoProcess& process, const std::string& key, const std::string& line,
                 int timeoutMs = 30000) {
  const size_t from = process.Output().size();
  process.Send(key);
  return process.WaitForOutput(line, from, timeoutMs);
}

void QuitAndExpectTheTerminalRestored(DemoProcess& process) {
  process.Send("q");
  const int status = process.WaitForExit();
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(SameSettings(process.TerminalSettings(), process.InitialTerminalSettings()));
}

TEST(TerminalKeyMode, CtrlSAndCtrlQAreKeysAndDoNotStopTheOutput) {
  DemoProcess process(TerminalRun({"bgm.opus"}));
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  // With XON/XOFF on, Ctrl+S would hold every later line back.
  EXPECT_TRUE(LoopAnswers(process, "\x13L", "\n[KEY] ループ: ON\n", 10000)) << process.Output();
  EXPECT_TRUE(LoopAnswers(process, "\x11L", "\n[KEY] ループ: OFF\n", 10000)) << process.Output();
  QuitAndExpectTheTerminalRestored(process);
}

// The program's output is held back, so it waits at its first line, already in key mode; the
// keys typed then are neither echoed nor, once the loop starts, run: they are thrown away.
TEST(TerminalKeyMode, KeysTypedDuringTheBringUpAreNeitherEchoedNorRun) {
  RunOptions options = TerminalRun({"bgm.opus"});
  options.holdOutput = true;
  DemoProcess process(options);
  ASSERT_TRUE(process.WaitForTerminalSettings(InKeyMode)) << "the bring-up starts outside key mode";
  const std::string typed = "mq";
  process.Send(typed);
  ASSERT_TRUE(process.WaitForInputQueued(typed.size()));
  process.ResumeOutput();
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  ASSERT_TRUE(LoopAnswers(process, "L", "\n[KEY] ループ: ON\n")) << process.Output();
  QuitAndExpectTheTerminalRestored(process);

  EXPECT_EQ(WithoutStatusLines(process.Output()),
            DefaultBringUp(false, false) + "\n[KEY] ループ: ON\n" + kShutdownLines);
  const std::vector<std::string> calls = Lines(process.CallLog());
  EXPECT_EQ(std::find(calls.begin(), calls.end(), "OpusPlayer_SetMute(player, 1)"), calls.end());
}

struct StopCase {
  const char* name;
  std::string keys;  // typed on the terminal instead of kill() when not empty
  int signal;
  bool restoredByProgram;  // false for SIGSTOP, which no program sees
};

void PrintTo(const StopCase& c, std::ostream* out) {
  *out << c.name;
}

class TerminalStop : public testing::TestWithParam<StopCase> {};

TEST_P(TerminalStop, LeavesKeyModeWhileStoppedAndEntersItAgainWhenContinued) {
  SKIP_WHERE_SIGNALS_ARE_REROUTED();
  const StopCase& c = GetParam();
  RunOptions options = TerminalRun({"bgm.opus"});
  options.jobControl = true;
  DemoProcess process(options);
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  if (!c.keys.empty()) {
    process.Send(c.keys);
  } else {
    kill(process.Pid(), c.signal);
  }
  int change = process.WaitForJobChange();
  ASSERT_TRUE(change != -1 && WIFSTOPPED(change)) << "status " << change;
  EXPECT_EQ(WSTOPSIG(change), c.signal);
  if (c.restoredByProgram) {
    EXPECT_TRUE(SameSettings(process.TerminalSettings(), process.InitialTerminalSettings()));
  }

  // The shell takes the terminal back with its own settings, then "fg" continues the job.
  process.SetTerminalSettings(process.InitialTerminalSettings());
  kill(process.Pid(), SIGCONT);
  change = process.WaitForJobChange();
  ASSERT_TRUE(change != -1 && WIFCONTINUED(change)) << "status " << change;
  ASSERT_TRUE(process.WaitForTerminalSettings(InKeyMode)) << "no key mode after fg";
  // A key acts at once, without Enter.
  EXPECT_TRUE(LoopAnswers(process, "L", "\n[KEY] ループ: ON\n")) << process.Output();
  QuitAndExpectTheTerminalRestored(process);
}

INSTANTIATE_TEST_SUITE_P(Stops, TerminalStop,
                         testing::Values(StopCase{"ctrl_z", "\x1a", SIGTSTP, true},
                                         StopCase{"sigtstp", "", SIGTSTP, true},
                                         StopCase{"sigstop", "", SIGSTOP, false}),
                         [](const testing::TestParamInfo<StopCase>& info) {
                           return std::string(info.param.name);
                         });

// With no shell in its session to continue it (an orphaned process group), the kernel discards
// the stop: the program goes on in key mode.
TEST(TerminalStop, AStopThatCannotHappenLeavesTheProgramRunningInKeyMode) {
  SKIP_WHERE_SIGNALS_ARE_REROUTED();
  DemoProcess process(TerminalRun({"bgm.opus"}));
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  kill(process.Pid(), SIGTSTP);
  EXPECT_TRUE(LoopAnswers(process, "L", "\n[KEY] ループ: ON\n")) << process.Output();
  EXPECT_TRUE(InKeyMode(process.TerminalSettings()));
  QuitAndExpectTheTerminalRestored(process);
}

struct IgnoredCase {
  const char* name;
  int signal;
};

void PrintTo(const IgnoredCase& c, std::ostream* out) {
  *out << c.name;
}

class IgnoredSignal : public testing::TestWithParam<IgnoredCase> {};

TEST_P(IgnoredSignal, StaysIgnored) {
  RunOptions options = TerminalRun({"bgm.opus"});
  options.jobControl = true;  // so that an unwanted stop would really stop it
  options.ignoredSignals = {GetParam().signal};
  DemoProcess process(options);
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  kill(process.Pid(), GetParam().signal);
  EXPECT_TRUE(LoopAnswers(process, "L", "\n[KEY] ループ: ON\n")) << process.Output();
  QuitAndExpectTheTerminalRestored(process);
}

INSTANTIATE_TEST_SUITE_P(Signals, IgnoredSignal,
                         testing::Values(IgnoredCase{"sighup", SIGHUP}, IgnoredCase{"sigint", SIGINT},
                                         IgnoredCase{"sigquit", SIGQUIT}, IgnoredCase{"sigterm", SIGTERM},
                                         IgnoredCase{"sigpipe", SIGPIPE}, IgnoredCase{"sigtstp", SIGTSTP}),
                         [](const testing::TestParamInfo<IgnoredCase>& info) {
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

namespace demo_test {
namespace {

// A session on an 80-column terminal, with the status line at its widest ([MUTE][PAUSE]) and
// messages of every kind between its refreshes: no row of the output ever reaches the last
// column, so nothing wraps and the screen scrolls only by the messages' own newlines.
TEST(TerminalWidth, AtEightyColumnsNoLineWrapsOrScrolls) {
  RunOptions options = TerminalRun();
  options.columns = 80;
  DemoProcess process(options);
  ASSERT_TRUE(process.WaitForOutput(kStatusStart)) << process.Output();
  for (const char* key : {"m", " ", "p", "f", "a", "c", "t", "d", "s", "x", "\x1b[A"}) {
    const size_t from = process.Output().size();
    process.Send(key);
    ASSERT_TRUE(process.WaitForOutput("\n", from)) << key;
    ASSERT_TRUE(process.WaitForOutput(kStatusStart, from)) << key;
  }
  // Refreshes with nothing between them.
  const size_t from = process.Output().size();
  ASSERT_TRUE(process.WaitForOutput(kStatusStart, from));
  ASSERT_TRUE(process.WaitForOutput(kStatusStart, process.Output().find(kStatusStart, from) + 1));
  process.Send("q");
  const int status = process.WaitForExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  EXPECT_NE(process.Output().find("[MUTE][PAUSE]"), std::string::npos) << process.Output();
  EXPECT_EQ(FullRows(process.Output(), 80), 0) << process.Output();
}

}  // namespace
}  // namespace demo_test
