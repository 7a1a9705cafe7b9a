// Keys under wine: tavrine_sample.exe reads them from the console (_kbhit/_getch), so its stdin
// is a pseudo-terminal, kept open until it exits, and its stdout a pipe. One run presses a
// series of keys from the Linux key table, each waited for by its acknowledgement, and quits.
#include <gtest/gtest.h>
#include <sys/wait.h>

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

}  // namespace
}  // namespace wine_test
