// tavrine_sample.exe under wine against the fake tavrine.dll, its output redirected: the usage
// lines, loading and binding failures, each bring-up failure and the whole bring-up and shutdown,
// compared byte for byte in CP932 with the Linux tests' tables, and the calls the fake saw.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "bring_up_cases.h"
#include "demo_process.h"
#include "expected_output.h"
#include "wine_run.h"

namespace wine_test {
namespace {

using demo_test::Lines;
using demo_test::Outcome;
using demo_test::RunOptions;

Outcome RunOnce(const RunOptions& options, const std::string& keys) {
  demo_test::DemoProcess process(options);
  process.Send(keys);
  process.CloseInput();
  const int status = WaitForWineExit(process, kStartMs);
  Outcome outcome;
  outcome.exitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.output = process.Output();
  outcome.log = process.CallLog();
  return outcome;
}

// Every run of the demo prints something. A run that printed nothing and never loaded the
// library is wine failing to start the program (seen once in a parallel run on a busy machine:
// exit code 1 within 15 ms, wine's own messages being off): it is run once more.
Outcome RunUnderWine(const RunOptions& options, const std::string& keys) {
  Outcome outcome = RunOnce(options, keys);
  if (outcome.output.empty() && outcome.log.empty()) outcome = RunOnce(options, keys);
  return outcome;
}

TEST(WineUsage, WithoutArgumentsPrintsTheTwoUsageLinesAndNeverLoadsTheLibrary) {
  const Outcome outcome = RunUnderWine(UnderWine(ProgramIn("full"), {}), "");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(SameBytes(outcome.output, WindowsBytes(demo_test::kUsageLines)));
  EXPECT_EQ(outcome.log, "");
}

// What LoadLibraryW finds as tavrine.dll beside the program, and the error code it reports.
struct LoadFailureCase {
  const char* name;
  const char* contents;  // of tavrine.dll; null for no file
  unsigned errorCode;
};

void PrintTo(const LoadFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class WineLoadFailure : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(WineLoadFailure, PrintsTheLoadLineWithWindowsErrorCode) {
  const demo_test::TempDir dir;
  std::filesystem::copy_file(ProgramIn("alone"), dir.Path("tavrine_sample.exe"));
  if (GetParam().contents != nullptr)
    std::ofstream(dir.Path("tavrine.dll"), std::ios::binary) << GetParam().contents;
  const Outcome outcome = RunUnderWine(UnderWine(dir.Path("tavrine_sample.exe"), {"bgm.opus"}), "q");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(SameBytes(outcome.output, WindowsBytes("[ERROR] LoadLibrary 失敗: tavrine.dll (error=" +
                                                     std::to_string(GetParam().errorCode) + ")\n")));
}

INSTANTIATE_TEST_SUITE_P(
    Library, WineLoadFailure,
    testing::Values(LoadFailureCase{"missing", nullptr, 126},             // ERROR_MOD_NOT_FOUND
                    LoadFailureCase{"not_a_dll", "not a library", 193}),  // ERROR_BAD_EXE_FORMAT
    [](const testing::TestParamInfo<LoadFailureCase>& info) { return std::string(info.param.name); });

class WineMissingEntryPoint : public testing::TestWithParam<demo_test::MissingEntryPointCase> {};

TEST_P(WineMissingEntryPoint, NamesOnlyTheLowestMissingSlotAndCallsNothing) {
  const Outcome outcome = RunUnderWine(UnderWine(ProgramIn(GetParam().variant), {"bgm.opus"}), "q");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(SameBytes(outcome.output, WindowsBytes(std::string("[ERROR] GetProcAddress 失敗: ") +
                                                     GetParam().firstMissing + "\n")));
  EXPECT_EQ(outcome.log, "<loaded>\n<unloaded>\n");
}

INSTANTIATE_TEST_SUITE_P(Fake, WineMissingEntryPoint, testing::ValuesIn(demo_test::MissingEntryPointCases()),
                         [](const testing::TestParamInfo<demo_test::MissingEntryPointCase>& info) {
                           return std::string(info.param.variant);
                         });

class WineBringUpFailure : public testing::TestWithParam<demo_test::FailureCase> {};

TEST_P(WineBringUpFailure, ReportsTheLibrarysTextReleasesWhatExistsAndExitsWithOne) {
  RunOptions options = UnderWine(ProgramIn("full"), {"bgm.opus", "se.opus", "next.opus"});
  options.script = GetParam().script;
  const Outcome outcome = RunUnderWine(options, "q");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(SameBytes(outcome.output, WindowsBytes(GetParam().output)));
  EXPECT_EQ(Lines(outcome.log), GetParam().calls);
}

INSTANTIATE_TEST_SUITE_P(Steps, WineBringUpFailure, testing::ValuesIn(demo_test::BringUpFailureCases()),
                         [](const testing::TestParamInfo<demo_test::FailureCase>& info) {
                           return std::string(info.param.name);
                         });

// A run whose keys come from a console: stdin on a pseudo-terminal (kept open until the program
// exits), stdout to a pipe.
RunOptions OnConsole(RunOptions options) {
  options.terminal = true;
  options.outputToPipe = true;
  return options;
}

TEST(WineBringUp, RunsEverythingInOrderAndShutsDownInReverseAfterQ) {
  demo_test::DemoProcess process(
      OnConsole(UnderWine(ProgramIn("full"), {"bgm.opus", "se.opus", "next.opus"})));
  const std::string bringUp = WindowsBytes(demo_test::DefaultBringUp(true, true));
  ASSERT_TRUE(WaitForText(process, bringUp, 0, kStartMs)) << Utf8FromCp932(process.Output());
  process.Send("q");
  const int status = WaitForWineExit(process, kAckMs);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(
      SameBytes(WithoutStatusLines(process.Output()), bringUp + WindowsBytes(demo_test::kShutdownLines)));
  EXPECT_EQ(demo_test::WithoutStatusQueries(process.CallLog()),
            demo_test::Concat(demo_test::BringUpCalls(), demo_test::ShutdownCalls()));
}

// Tags come through the wide texts' route: the characters CP932 has arrive as CP932, the others
// as '?'. The play step fails, so the run ends without a key.
TEST(WineBringUp, WritesTagsInCp932AndCharactersItLacksAsQuestionMarks) {
  RunOptions options = UnderWine(ProgramIn("full"), {"bgm.opus"});
  options.script =
      "text OpusPlayer_GetTitle 夜の歌\ntext OpusPlayer_GetArtist 雪だるま☃\ntext OpusPlayer_GetAlbum café\n"
      "result OpusPlayer_GetCommentCount 1\nfail OpusPlayer_Play no device\n";
  const Outcome outcome = RunUnderWine(options, "");
  EXPECT_EQ(outcome.exitCode, 1);
  using namespace demo_test;
  EXPECT_TRUE(SameBytes(
      outcome.output,
      WindowsBytes(BindingLines() + InitLines() + kSePoolReady + kCrossfadeReady + kDefaultStreamLines +
                   "[TAG]  Title  : 夜の歌\n[TAG]  Artist : 雪だるま?\n[TAG]  Album  : caf?\n"
                   "[TAG]  コメント数: 1 件\n[ERROR] OpusPlayer_Play 失敗: no device\n")));
}

// The library's texts are UTF-8, a path in them too. Redirected, they come out in CP932 like the
// demo's own texts: a character CP932 lacks as '?' (never a look-alike), a byte that is not UTF-8
// as '?' (its U+FFFD has no CP932 form).
struct LibraryTextCase {
  const char* name;
  std::string text;      // the fake's failure text (script escapes: "\\\\" is one backslash)
  std::string expected;  // as printed, UTF-8 here, with '?' where CP932 has no character
};

void PrintTo(const LibraryTextCase& c, std::ostream* out) {
  *out << c.name;
}

class WineLoadFailureText : public testing::TestWithParam<LibraryTextCase> {};

TEST_P(WineLoadFailureText, ShowsThePathInCp932ByteForByte) {
  RunOptions options = UnderWine(ProgramIn("full"), {"bgm.opus"});
  options.script = "fail OpusPlayer_LoadFile " + GetParam().text + "\n";
  const Outcome outcome = RunUnderWine(options, "");
  EXPECT_EQ(outcome.exitCode, 1);
  using namespace demo_test;
  EXPECT_TRUE(SameBytes(outcome.output,
                        WindowsBytes(BindingLines() + InitLines() + kSePoolReady + kCrossfadeReady +
                                     "[ERROR] OpusPlayer_LoadFile 失敗: " + GetParam().expected + "\n")));
}

INSTANTIATE_TEST_SUITE_P(
    Paths, WineLoadFailureText,
    testing::Values(
        // ソ and 表 end in the byte 0x5C in CP932, the backslash's.
        LibraryTextCase{"japanese",
                        "cannot open 'C:\\\\音楽\\\\ソナタ 第1番 表.opus': File not found (error 2)",
                        "cannot open 'C:\\音楽\\ソナタ 第1番 表.opus': File not found (error 2)"},
        LibraryTextCase{"characters_cp932_lacks", "cannot open 'café ☃ 한국.opus'",
                        "cannot open 'caf? ? ??.opus'"},
        LibraryTextCase{"outside_the_bmp", "cannot open '𠮷野家.opus'", "cannot open '?野家.opus'"},
        LibraryTextCase{"not_utf8", "cannot open '\\xff\\xc3.opus'", "cannot open '??.opus'"},
        LibraryTextCase{"controls", "cannot open '歌\\x1b[2J\\x7f.opus'", "cannot open '歌^[[2J^?.opus'"}),
    [](const testing::TestParamInfo<LibraryTextCase>& info) { return std::string(info.param.name); });

// On a console the text is written as Unicode (WriteConsoleW), so a character CP932 lacks shows
// too. Wine's console writes to the pseudo-terminal in the locale's encoding, UTF-8 here, with
// its own cursor sequences between the writes.
TEST(WineLoadFailureOnAConsole, ShowsThePathAsUnicode) {
  RunOptions options = UnderWine(ProgramIn("full"), {"bgm.opus"});
  options.terminal = true;
  options.env.push_back("LC_ALL=C.UTF-8");
  options.script = "fail OpusPlayer_LoadFile cannot open 'C:\\\\音楽\\\\ソナタ café 表.opus'\n";
  demo_test::DemoProcess process(options);
  const int status = WaitForWineExit(process, kStartMs);
  ASSERT_TRUE(status >= 0 && WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_NE(
      process.Output().find("[ERROR] OpusPlayer_LoadFile 失敗: cannot open 'C:\\音楽\\ソナタ café 表.opus'"),
      std::string::npos)
      << process.Output();
}

// The key loop's texts from the library (a failure's last error, the debug dumps) take the same
// route; keys from a pipe.
TEST(WineLibraryTexts, KeyFailuresAndDumpsShowThePathsInCp932) {
  RunOptions options = UnderWine(ProgramIn("full"), {"bgm.opus", "se.opus", "next.opus"});
  options.script =
      "fail OpusSePool_Play cannot open '効果音\\\\ピン.opus'\n"
      "fail OpusCrossfade_CrossfadeTo 'つぎ☃.opus' is not a regular file (a directory)\n"
      "text OpusPlayer_DumpState file=夜の歌.opus\\nvol=0.8\n";
  const Outcome outcome = RunUnderWine(options, "sxd");
  EXPECT_EQ(outcome.exitCode, 0);
  using namespace demo_test;
  EXPECT_TRUE(
      SameBytes(wine_test::WithoutStatusLines(outcome.output),
                WindowsBytes(DefaultBringUp(true, true) +
                             "\n[KEY] SE 再生 失敗: cannot open '効果音\\ピン.opus'\n"
                             "\n[KEY] クロスフェード失敗: 'つぎ?.opus' is not a regular file (a directory)\n"
                             "\n[DEBUG] --- DumpState ---\nfile=夜の歌.opus\nvol=0.8\n"
                             "[DEBUG] --- SIMD ---\nSIMD: fake\n" +
                             kShutdownLines)));
}

}  // namespace
}  // namespace wine_test
