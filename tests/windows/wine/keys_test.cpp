// Keys under wine. From the console (_kbhit/_getch): stdin a pseudo-terminal, kept open until the
// program exits, and stdout a pipe; one run presses a series of keys from the Linux key table,
// each waited for by its acknowledgement, and quits. From a pipe, a file or NUL: each byte is a
// key code, as on Linux, and the end of input quits as Esc does.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "bring_up_cases.h"
#include "demo_process.h"
#include "expected_output.h"
#include "key_cases.h"
#include "wine_run.h"

namespace wine_test {
namespace {

using demo_test::KeyCase;

KeyCase Find(const std::vector<KeyCase>& cases, const std::string& name) {
  for (const KeyCase& c : cases)
    if (c.name == name) return c;
  throw std::runtime_error("no key case " + name);
}

struct Step {
  KeyCase keyCase;
  bool useScript;  // false: the state left by the steps before gives what its script sets
};

TEST(WineKeys, SpaceArrowsMuteRateTagsDebugSeAndCrossfadeAreAcknowledgedThenQQuits) {
  using namespace demo_test;
  const std::vector<Step> steps = {
      {Find(SeekKeyCases(), "right_arrow_is_never_mute"), true},
      // The seek to 5 s before it is what this case's script stands for.
      {Find(SeekKeyCases(), "back_from_exactly_5_s"), false},
      {Find(VolumeKeyCases(), "message_uses_the_new_value_not_a_read_back"), true},
      {Find(TogglesKeyCases(), "pause_then_resume"), true},
      {Find(TogglesKeyCases(), "mute_reads_the_library_first"), true},
      {Find(TogglesKeyCases(), "rate_cycle_starts_at_1_25"), true},
      {Find(InformationKeyCases(), "tags_absent"), true},
      {Find(InformationKeyCases(), "debug_dump"), true},
      {Find(SoundEffectKeyCases(), "plays"), true},
      {Find(CrossfadeKeyCases(), "starts_and_asks_for_the_same_file_again"), true},
  };
  demo_test::RunOptions options = UnderWine(ProgramIn("full"), {"bgm.opus", "se.opus", "next.opus"});
  for (const Step& step : steps)
    if (step.useScript) options.script += step.keyCase.script;
  options.terminal = true;
  options.outputToPipe = true;
  DemoProcess process(options);

  std::string expected = WindowsBytes(DefaultBringUp(true, true));
  std::vector<std::string> calls = BringUpCalls();
  ASSERT_TRUE(WaitForText(process, expected, 0, kStartMs)) << Utf8FromCp932(process.Output());
  for (const Step& step : steps) {
    const size_t from = expected.size();
    const std::string acknowledgement = WindowsBytes(step.keyCase.output);
    process.Send(TerminalKeys(step.keyCase.keys));
    ASSERT_TRUE(WaitForText(process, acknowledgement, from, kAckMs))
        << step.keyCase.name << ": no acknowledgement\n"
        << Utf8FromCp932(WithoutStatusLines(process.Output()).substr(from));
    expected += acknowledgement;
    calls = Concat(calls, step.keyCase.calls);
  }
  process.Send("q");
  const int status = WaitForWineExit(process, kAckMs);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(
      SameBytes(wine_test::WithoutStatusLines(process.Output()), expected + WindowsBytes(kShutdownLines)));
  EXPECT_EQ(WithoutStatusQueries(process.CallLog()), Concat(calls, ShutdownCalls()));
}

// Keys in the pipe's form (an arrow as 224 and its code), each sent on a pipe that stays open and
// waited for by its acknowledgement, so that the wait must wake for input that is not the end; then
// the end of input ends the run as Esc does, with the usual shutdown.
TEST(WineKeysFromAPipe, EachKeyIsReadAsItArrivesAndTheEndOfInputQuitsAsEsc) {
  using namespace demo_test;
  const std::vector<KeyCase> steps = {
      Find(VolumeKeyCases(), "message_uses_the_new_value_not_a_read_back"),
      Find(TogglesKeyCases(), "pause_then_resume"),
      Find(SeekKeyCases(), "prefix_0_works_like_224"),
      Find(InformationKeyCases(), "debug_dump"),
      Find(SoundEffectKeyCases(), "plays"),
  };
  demo_test::RunOptions options = UnderWine(ProgramIn("full"), {"bgm.opus", "se.opus", "next.opus"});
  for (const KeyCase& step : steps)
    options.script += step.script;
  DemoProcess process(options);

  std::string expected = WindowsBytes(DefaultBringUp(true, true));
  std::vector<std::string> calls = BringUpCalls();
  ASSERT_TRUE(WaitForText(process, expected, 0, kStartMs)) << Utf8FromCp932(process.Output());
  for (const KeyCase& step : steps) {
    const size_t from = expected.size();
    const std::string acknowledgement = WindowsBytes(step.output);
    process.Send(step.keys);
    ASSERT_TRUE(WaitForText(process, acknowledgement, from, kAckMs))
        << step.name << ": no acknowledgement\n"
        << Utf8FromCp932(wine_test::WithoutStatusLines(process.Output()).substr(from));
    expected += acknowledgement;
    calls = Concat(calls, step.calls);
  }
  process.CloseInput();
  const int status = WaitForWineExit(process, kAckMs);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(
      SameBytes(wine_test::WithoutStatusLines(process.Output()), expected + WindowsBytes(kShutdownLines)));
  EXPECT_EQ(WithoutStatusQueries(process.CallLog()), Concat(calls, ShutdownCalls()));
}

size_t Count(const std::string& text, const std::string& pattern) {
  size_t count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1))
    ++count;
  return count;
}

// The voluntary context switches of every thread of process `pid` so far (under wine each thread
// of the Windows program is one of them); -1 when they cannot be read.
long WakeUpsOfAllThreads(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code error;
  long total = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream status(task.path() / "status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) total += std::stol(line.substr(line.find(':') + 1));
  }
  return error ? -1 : total;
}

// Between keys on an open pipe the program sleeps: its threads wake for the status refreshes
// (every 200 ms), not on a timer of their own. Counted against the refreshes printed, not against
// time. Under wine a refresh costs the main thread about three wake-ups (its calls to wine's
// server); a wait that looked at the pipe every 20 ms costs about nineteen.
TEST(WineKeysFromAPipe, ThePipesWaitSleepsBetweenStatusRefreshes) {
  constexpr size_t kRefreshes = 15;
  constexpr long kWakeUpsPerRefresh = 6;
  const char* const kStatusStart = "\r  [";
  demo_test::RunOptions options = UnderWine(ProgramIn("full"), {"bgm.opus"});
  options.logCalls = false;  // its writes would cost more wake-ups than the refreshes
  demo_test::DemoProcess process(options);
  const auto refreshed = [&](size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
    while (Count(process.Output(), kStatusStart) < count) {
      if (std::chrono::steady_clock::now() >= deadline || process.WaitForExit(0) != -1) return false;
      process.Pump(20);
    }
    return true;
  };
  ASSERT_TRUE(refreshed(3)) << Utf8FromCp932(process.Output());

  const size_t refreshesBefore = Count(process.Output(), kStatusStart);
  const long wakeUpsBefore = WakeUpsOfAllThreads(process.Pid());
  ASSERT_GT(wakeUpsBefore, 0);
  ASSERT_TRUE(refreshed(refreshesBefore + kRefreshes));
  const long wakeUps = WakeUpsOfAllThreads(process.Pid()) - wakeUpsBefore;
  // The output read lags what the program wrote, so it may have refreshed more often than
  // counted here, never less.
  const size_t refreshes = Count(process.Output(), kStatusStart) - refreshesBefore;
  std::printf("%ld wake-ups over %zu refreshes\n", wakeUps, refreshes);
  EXPECT_LE(wakeUps, kWakeUpsPerRefresh * static_cast<long>(refreshes))
      << wakeUps << " wake-ups over " << refreshes << " refreshes";

  // A key after the idle stretch is still read, and the end of input still ends the run.
  const size_t from = WithoutStatusLines(process.Output()).size();
  process.Send("l");
  EXPECT_TRUE(WaitForText(process, WindowsBytes("\n[KEY] ループ: ON\n"), from, kAckMs));
  process.CloseInput();
  const int status = WaitForWineExit(process, kAckMs);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A run of the keys from standard input that is not the console: the acknowledgements and calls
// they make between the bring-up and the shutdown.
struct PipedRun {
  std::string keys;
  std::string output;
  std::vector<std::string> calls;
};

PipedRun Join(const std::vector<KeyCase>& cases) {
  PipedRun run;
  for (const KeyCase& c : cases) {
    run.keys += c.keys;
    run.output += c.output;
    run.calls = demo_test::Concat(run.calls, c.calls);
  }
  return run;
}

// Standard input whose keys are all there before the loop starts, and then ends.
struct InputCase {
  const char* name;
  enum Kind { kClosedPipe, kFile, kNul } kind;
  std::vector<KeyCase> keys;  // none for NUL
};

void PrintTo(const InputCase& c, std::ostream* out) {
  *out << c.name;
}

class WineKeysFromInput : public testing::TestWithParam<InputCase> {};

TEST_P(WineKeysFromInput, RunsEveryKeyThenQuitsAtTheEnd) {
  using namespace demo_test;
  const InputCase& c = GetParam();
  const PipedRun run = Join(c.keys);
  const TempDir dir;
  demo_test::RunOptions options = UnderWine(ProgramIn("full"), {"bgm.opus", "se.opus", "next.opus"});
  for (const KeyCase& k : c.keys)
    options.script += k.script;
  if (c.kind == InputCase::kFile) {
    options.inputFile = dir.Path("keys");
    std::ofstream(options.inputFile, std::ios::binary) << run.keys;
  } else if (c.kind == InputCase::kNul) {
    options.inputFile = "/dev/null";
  }
  DemoProcess process(options);
  process.Send(run.keys);
  process.CloseInput();
  const int status = WaitForWineExit(process, kStartMs);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status << "\n" << Utf8FromCp932(process.Output());
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(SameBytes(wine_test::WithoutStatusLines(process.Output()),
                        WindowsBytes(DefaultBringUp(true, true) + run.output + kShutdownLines)));
  EXPECT_EQ(WithoutStatusQueries(process.CallLog()),
            Concat(Concat(BringUpCalls(), run.calls), ShutdownCalls()));
}

INSTANTIATE_TEST_SUITE_P(
    Input, WineKeysFromInput,
    testing::Values(InputCase{"closed_pipe",
                              InputCase::kClosedPipe,
                              {Find(demo_test::TogglesKeyCases(), "mute_reads_the_library_first"),
                               Find(demo_test::SeekKeyCases(), "right_arrow_is_never_mute")}},
                    InputCase{
                        "file",
                        InputCase::kFile,
                        {Find(demo_test::TogglesKeyCases(), "pause_then_resume"),
                         Find(demo_test::VolumeKeyCases(), "message_uses_the_new_value_not_a_read_back")}},
                    InputCase{"nul", InputCase::kNul, {}}),
    [](const testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wine_test
