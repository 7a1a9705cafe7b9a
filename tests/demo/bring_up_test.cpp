// Bring-up, shutdown and failure cleanup: what is printed, what is called, the exit status.
#include <gtest/gtest.h>

#include "bring_up_cases.h"
#include "demo_process.h"
#include "expected_output.h"

namespace demo_test {
namespace {

// Status lines and the queries behind them are filtered from both sides of the run, so this test
// pins the order of everything else, from loading to release.
TEST(BringUp, RunsEverythingInOrderAndShutsDownInReverseAfterQuit) {
  RunOptions options;
  options.args = {"bgm.opus"};
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(WithoutStatusLines(outcome.output), DefaultBringUp(false, false) + kShutdownLines);
  EXPECT_EQ(WithoutStatusQueries(outcome.log), Concat(BringUpCalls(), ShutdownCalls()));
}

// The two flags are handed to DefaultBringUp and say which optional help lines the given arguments
// must produce.
struct ArgumentsCase {
  const char* name;
  std::vector<std::string> args;
  bool seLine;
  bool nextLine;
};

void PrintTo(const ArgumentsCase& c, std::ostream* out) {
  *out << c.name;
}

class Arguments : public testing::TestWithParam<ArgumentsCase> {};

TEST_P(Arguments, ShowTheSeAndCrossfadeHelpLinesOnlyForGivenPaths) {
  RunOptions options;
  options.args = GetParam().args;
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(WithoutStatusLines(outcome.output),
            DefaultBringUp(GetParam().seLine, GetParam().nextLine) + kShutdownLines);
}

// What counts is that an argument is present, not what it holds: the empty SE path in
// empty_se_counts still brings its help line. extra_ignored expects the same output as all_three,
// so arguments after the third change nothing.
INSTANTIATE_TEST_SUITE_P(
    CommandLine, Arguments,
    testing::Values(ArgumentsCase{"bgm_only", {"bgm.opus"}, false, false},
                    ArgumentsCase{"bgm_and_se", {"bgm.opus", "se.opus"}, true, false},
                    ArgumentsCase{"empty_se_counts", {"bgm.opus", ""}, true, false},
                    ArgumentsCase{"all_three", {"bgm.opus", "se.opus", "next.opus"}, true, true},
                    ArgumentsCase{
                        "extra_ignored", {"bgm.opus", "se.opus", "next.opus", "more.opus", "x"}, true, true}),
    [](const testing::TestParamInfo<ArgumentsCase>& info) { return std::string(info.param.name); });

TEST(BringUp, HandsTheCommandLinePathsToTheLibraryByteForByte) {
  RunOptions options;
  // Not valid UTF-8 (Latin-1 é), and Japanese: both must arrive unchanged.
  options.args = {"caf\xE9.opus", "効果音.opus", "next.opus"};
  // The s key plays the sound effect and x starts the crossfade, so that all three paths reach the
  // library in one run.
  const Outcome outcome = RunWithKeys(options, "sx");
  EXPECT_EQ(outcome.exitCode, 0);
  const std::vector<std::string> calls = WithoutStatusQueries(outcome.log);
  // The BGM path is handed over twice, to the player at bring-up and to the crossfade manager on
  // x, and both calls must carry the raw E9 byte. These searches check that the calls are present,
  // not their order.
  EXPECT_NE(std::find(calls.begin(), calls.end(), "OpusPlayer_LoadFile(player, \"caf\xE9.opus\")"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "OpusCrossfade_Play(crossfade, \"caf\xE9.opus\", 0)"),
            calls.end());
  EXPECT_NE(std::find(calls.begin(), calls.end(), "OpusSePool_Play(\"効果音.opus\", 1)"), calls.end());
  EXPECT_NE(
      std::find(calls.begin(), calls.end(), "OpusCrossfade_CrossfadeTo(crossfade, \"next.opus\", 3000, 0)"),
      calls.end());
}

// lines is what the script must add between the stream properties and the playback message; it is
// empty when no tag line may appear.
struct TagsCase {
  const char* name;
  std::string script;
  std::string lines;
};

void PrintTo(const TagsCase& c, std::ostream* out) {
  *out << c.name;
}

class Tags : public testing::TestWithParam<TagsCase> {};

TEST_P(Tags, PrintOnlyPresentNonEmptyTagsAndAPositiveCommentCount) {
  RunOptions options;
  options.args = {"bgm.opus"};
  options.script = GetParam().script;
  const Outcome outcome = RunWithKeys(options, "q");
  // The full text is compared and not searched, so a label printed for an absent or empty tag
  // fails the case.
  EXPECT_EQ(WithoutStatusLines(outcome.output),
            BindingLines() + InitLines() + kSePoolReady + kCrossfadeReady + kDefaultStreamLines +
                GetParam().lines + kPlaybackStarted + KeyHelp(false, false) + kShutdownLines);
}

// The comment count line depends on a value above zero: 1 and 5 print it, 0 and -3 do not. Each
// text is judged by itself, so in empty_texts_and_no_comments the album still appears although
// title and artist are empty.
INSTANTIATE_TEST_SUITE_P(
    Stream, Tags,
    testing::Values(
        TagsCase{"absent", "", ""},
        TagsCase{"all_present",
                 "text OpusPlayer_GetTitle Night Song\ntext OpusPlayer_GetArtist The Band\n"
                 "text OpusPlayer_GetAlbum First\nresult OpusPlayer_GetCommentCount 5\n",
                 "[TAG]  Title  : Night Song\n[TAG]  Artist : The Band\n[TAG]  Album  : First\n"
                 "[TAG]  コメント数: 5 件\n"},
        TagsCase{"japanese",
                 "text OpusPlayer_GetTitle 夜の歌\ntext OpusPlayer_GetArtist 山田\nresult "
                 "OpusPlayer_GetCommentCount 1\n",
                 "[TAG]  Title  : 夜の歌\n[TAG]  Artist : 山田\n[TAG]  コメント数: 1 件\n"},
        TagsCase{"empty_texts_and_no_comments",
                 "text OpusPlayer_GetTitle\ntext OpusPlayer_GetArtist\ntext OpusPlayer_GetAlbum Only Album\n"
                 "result OpusPlayer_GetCommentCount 0\n",
                 "[TAG]  Album  : Only Album\n"},
        TagsCase{"negative_count", "result OpusPlayer_GetCommentCount -3\n", ""}),
    [](const testing::TestParamInfo<TagsCase>& info) { return std::string(info.param.name); });

TEST(BringUp, PrintsTheStreamPropertiesAsTheLibraryReportsThem) {
  RunOptions options;
  options.args = {"bgm.opus"};
  // The values sit at the edges of the formatting. 3600000 ms is 60 minutes and must show as
  // 60:00.000, with no carry into hours. 9876543210 samples do not fit in 32 bits; cut to that
  // width, the count would print as 1286608618.
  options.script =
      "result OpusPlayer_GetSampleRate 44100\nresult OpusPlayer_GetChannels 1\nresult OpusPlayer_GetBitrate "
      "96000\n"
      "result OpusPlayer_GetTotalMs 3600000\nresult OpusPlayer_GetTotalSamples 9876543210\n";
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_NE(WithoutStatusLines(outcome.output)
                .find("[INFO] サンプルレート: 44100 Hz  チャンネル: 1  ビットレート: 96000 bps\n"
                      "[INFO] 総再生時間: 60:00.000  (9876543210 サンプル)\n"),
            std::string::npos);
}

class BringUpFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(BringUpFailure, ReportsTheLibrarysTextReleasesWhatExistsAndExitsWithOne) {
  RunOptions options;
  // All three paths are given although every case fails before the key help, so neither the SE nor
  // the NEXT path may show up in the expected calls.
  options.args = {"bgm.opus", "se.opus", "next.opus"};
  options.script = GetParam().script;
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 1);
  // Output and log are compared unfiltered, unlike in the successful runs: bring-up ends before
  // playback, so a status line or status query here would be an error.
  EXPECT_EQ(outcome.output, GetParam().output);
  EXPECT_EQ(Lines(outcome.log), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Steps, BringUpFailure, testing::ValuesIn(BringUpFailureCases()),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(OptionalFeatures, AFailedSePoolWarnsAndIsStillStoppedAndFinalized) {
  RunOptions options;
  options.args = {"bgm.opus", "se.opus"};
  // The pool is optional, so its failure costs a warning and one error query while the run goes on
  // to exit status 0. The SE help line stays as well, since it follows the arguments and not the
  // state of the pool.
  options.script = "fail OpusSePool_Init no voices\n";
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(WithoutStatusLines(outcome.output),
            BindingLines() + InitLines() + "[WARN] OpusSePool_Init 失敗（SE 再生は無効）: no voices\n" +
                kCrossfadeReady + kDefaultStreamLines + kPlaybackStarted + KeyHelp(true, false) +
                kShutdownLines);
  std::vector<std::string> expected = BringUpCalls();
  // Six entries come first: <loaded>, the version and build getters, init, Opus_DebugSimd and
  // OpusSePool_Init. Index 6 thus puts the error query right after the failed call. A call added
  // before the pool's init shifts this index.
  expected.insert(expected.begin() + 6, "Opus_GetLastError()");
  // ShutdownCalls is used unchanged, which requires the same shutdown calls as after a successful
  // pool init.
  EXPECT_EQ(WithoutStatusQueries(outcome.log), Concat(expected, ShutdownCalls()));
}

TEST(OptionalFeatures, WithoutACrossfadeManagerNoCrossfadeCallIsMadeButTheHelpLineStays) {
  RunOptions options;
  options.args = {"bgm.opus", "se.opus", "next.opus"};
  options.script = "fail OpusCrossfade_Create no decks\n";
  // Pressing x makes the demo reach for the missing manager; it must answer with the [KEY] message
  // and carry on.
  const Outcome outcome = RunWithKeys(options, "x");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(WithoutStatusLines(outcome.output),
            BindingLines() + InitLines() + kSePoolReady +
                "[WARN] OpusCrossfade_Create 失敗（クロスフェードは無効）: no decks\n" + kDefaultStreamLines +
                kPlaybackStarted + KeyHelp(true, true) +
                "\n[KEY] クロスフェードマネージャーが初期化されていません\n" + kShutdownLines);
  // Checks the raw log, so the shutdown is covered too: a destroy call on the manager that was not
  // created would fail here. rfind with position 0 matches at the start of the string alone, which
  // makes it a prefix test.
  for (const std::string& call : Lines(outcome.log)) {
    EXPECT_TRUE(call.rfind("OpusCrossfade_", 0) != 0 || call == "OpusCrossfade_Create()") << call;
  }
}

TEST(BringUp, PrintsNullLibraryTextsAsEmpty) {
  RunOptions options;
  options.args = {"bgm.opus"};
  // Covers null from three getters and from the error text of a failed pool init. Passing null to
  // %s or to a std::string constructor is undefined, so each place that prints a library text has
  // to handle it.
  options.script =
      "text Opus_GetVersionString @null\ntext Opus_GetBuildInfo @null\ntext Opus_DebugSimd @null\n"
      "fail OpusSePool_Init @null\n";
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 0);
  // The labels and line ends remain, with nothing where the text would be.
  EXPECT_EQ(WithoutStatusLines(outcome.output), BindingLines("", "") + InitLines("") +
                                                    "[WARN] OpusSePool_Init 失敗（SE 再生は無効）: \n" +
                                                    kCrossfadeReady + kDefaultStreamLines + kPlaybackStarted +
                                                    KeyHelp(false, false) + kShutdownLines);
}

TEST(BringUp, PrintsLibraryTextsAsTextsNeverAsFormats) {
  RunOptions options;
  options.args = {"bgm.opus"};
  // Tries both an ordinary information line and an error line. Used as a format, %s would read an
  // argument that was not passed and %n would write through one, so the percent sequences must
  // come out character for character. The exit status is 1 because the load is scripted to fail.
  options.script = "text Opus_DebugSimd 100% %s %n\nfail OpusPlayer_LoadFile %s%s%n\n";
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.output, BindingLines() + InitLines("100% %s %n") + kSePoolReady + kCrossfadeReady +
                                "[ERROR] OpusPlayer_LoadFile 失敗: %s%s%n\n");
}

}  // namespace
}  // namespace demo_test
