// The player event callbacks, fired by the fake from a thread of its own.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "demo_process.h"
#include "expected_output.h"

namespace demo_test {
namespace {

// A script line names the library call during which the fake raises the event, and the keys make
// the program reach that call.
struct CallbackCase {
  const char* name;
  std::string script;
  std::string keys;
  std::string output;  // between the key help and the shutdown, status lines left out
};

// GoogleTest finds this by argument-dependent lookup, so a failing case shows its name rather than
// a dump of the struct's bytes.
void PrintTo(const CallbackCase& c, std::ostream* out) {
  *out << c.name;
}

class Callback : public testing::TestWithParam<CallbackCase> {};

TEST_P(Callback, PrintsOneMessagePerEventBelowTheStatusLine) {
  RunOptions options;
  options.args = {"bgm.opus"};
  options.script = GetParam().script;
  const Outcome outcome = RunWithKeys(options, GetParam().keys);
  EXPECT_EQ(outcome.exitCode, 0);
  // The whole remaining output is compared, so a lost or doubled message fails the case. Status
  // lines are dropped first because their number depends on timing.
  EXPECT_EQ(WithoutStatusLines(outcome.output),
            DefaultBringUp(false, false) + GetParam().output + kShutdownLines);
}

// The callback text is expected before the key's own text, because the event arrives during the
// library call and the key is reported after it. The lambda puts the case names into the test
// names, so they must stay plain identifiers.
INSTANTIATE_TEST_SUITE_P(
    Events, Callback,
    testing::Values(
        CallbackCase{"started", "fire OpusPlayer_StartFadeIn started\n", "I",
                     "\n[CALLBACK] 再生開始\n\n[KEY] フェードイン 開始 (2秒)\n"},
        CallbackCase{"stopped", "fire OpusPlayer_StartFadeOut stopped\n", "O",
                     "\n[CALLBACK] 再生停止\n\n[KEY] フェードアウト 開始 (2秒)\n"},
        CallbackCase{"ended", "fire OpusPlayer_SetLoop ended\n", "L",
                     "\n[CALLBACK] ストリーム終端\n\n[KEY] ループ: ON\n"},
        CallbackCase{"cue_id_as_given", "fire OpusPlayer_AddCuePoint cue -7\n", "C",
                     "\n[CALLBACK] キューポイント通過 id=-7\n\n[KEY] キューポイント追加 id=1 at 00:03.000\n"},
        CallbackCase{
            "repeats_are_reported", "fire OpusPlayer_StartFadeIn ended\nfire OpusPlayer_StartFadeIn ended\n",
            "I",
            "\n[CALLBACK] ストリーム終端\n\n[CALLBACK] ストリーム終端\n\n[KEY] フェードイン 開始 (2秒)\n"}),
    [](const testing::TestParamInfo<CallbackCase>& info) { return std::string(info.param.name); });

TEST(Callback, IsRegisteredBeforePlaybackStarts) {
  RunOptions options;
  options.args = {"bgm.opus"};
  options.script = "fire OpusPlayer_Play started\n";
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_NE(outcome.output.find(kDefaultStreamLines + "\n[CALLBACK] 再生開始\n" + kPlaybackStarted),
            std::string::npos)
      << outcome.output;
}

TEST(Callback, ComingAfterAStatusLineLeavesItAndTheNextOneStartsBelowTheMessage) {
  RunOptions options;
  options.args = {"bgm.opus"};
  // The event comes from the library's thread during the second status refresh, 200 ms in.
  options.script = "fire OpusPlayer_GetPositionMs#2 cue 5\n";
  const std::string status =
      "\r  [00:00.000 / 03:00.000]  音量:  80%  パン: +0.0  速度: 1.00x                    ";
  // RunWithKeys would close the input at once, which could end the program before its second
  // refresh, so the process is driven by hand.
  DemoProcess process(options);
  EXPECT_TRUE(process.WaitForOutput(status + "\n[CALLBACK] キューポイント通過 id=5\n" + status))
      << process.Output();
  process.Send("q");
  process.CloseInput();
  // A timeout fails here too: WaitForExit then gives -1, whose exit status reads as 255.
  EXPECT_EQ(WEXITSTATUS(process.WaitForExit()), 0);
}

}  // namespace
}  // namespace demo_test
