// The status line's exact bytes, from the seven values the fake reports.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "demo_process.h"

namespace demo_test {
namespace {

struct StatusCase {
  const char* name;
  std::string script;  // results of the seven status queries
  std::string line;
};

void PrintTo(const StatusCase& c, std::ostream* out) {
  *out << c.name;
}

class StatusLine : public testing::TestWithParam<StatusCase> {};

TEST_P(StatusLine, ShowsTheSevenValuesInItsFixedLayout) {
  RunOptions options;
  options.args = {"bgm.opus"};
  options.script = GetParam().script;
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 0);
  const std::vector<std::string> lines = StatusLines(outcome.output);
  ASSERT_FALSE(lines.empty()) << "the first pass prints the status line at once";
  for (const std::string& line : lines)
    EXPECT_EQ(line, GetParam().line);
  // Printed between the key help and the quit message, and followed by nothing but "\n".
  EXPECT_NE(outcome.output.find("------\n" + GetParam().line), std::string::npos);
  EXPECT_NE(outcome.output.find(GetParam().line + "\n[KEY] 終了\n"), std::string::npos);
}

std::string Script(const char* position, const char* total, const char* volume, const char* pan,
                   const char* rate, int muted, int paused) {
  return std::string("result OpusPlayer_GetPositionMs ") + position + "\nresult OpusPlayer_GetTotalMs " +
         total + "\nresult OpusPlayer_GetVolume " + volume + "\nresult OpusPlayer_GetPan " + pan +
         "\nresult OpusPlayer_GetPlaybackRate " + rate + "\nresult OpusPlayer_IsMuted " +
         std::to_string(muted) + "\nresult OpusPlayer_IsPaused " + std::to_string(paused) + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Values, StatusLine,
    testing::Values(
        StatusCase{"paused_at_1_05", Script("65432", "180000", "0.8", "0.0", "1.0", 0, 1),
                   "\r  [01:05.432 / 03:00.000]  音量:  80%  パン: +0.0  速度: 1.00x        [PAUSE]     "},
        StatusCase{"muted_paused_an_hour", Script("-5", "3600000", "1.0", "-1.0", "1.25", 1, 1),
                   "\r  [00:00.000 / 60:00.000]  音量: 100%  パン: -1.0  速度: 1.25x  [MUTE][PAUSE]     "},
        StatusCase{"silent_right_slow", Script("0", "0", "0.0", "1.0", "0.75", 1, 0),
                   "\r  [00:00.000 / 00:00.000]  音量:   0%  パン: +1.0  速度: 0.75x  [MUTE]            "},
        StatusCase{"just_below_30_percent", Script("1000", "2000", "0.29999998", "0.0", "1.5", 0, 0),
                   "\r  [00:01.000 / 00:02.000]  音量:  29%  パン: +0.0  速度: 1.50x                    "},
        StatusCase{
            "over_100_minutes", Script("6000000", "2147483647", "0.5", "-0.25", "2.0", 2, 7),
            "\r  [100:00.000 / 35791:23.647]  音量:  50%  パン: -0.2  速度: 2.00x  [MUTE][PAUSE]     "},
        StatusCase{"ties_round_to_even", Script("0", "0", "0.5", "0.75", "1.125", 0, 0),
                   "\r  [00:00.000 / 00:00.000]  音量:  50%  パン: +0.8  速度: 1.12x                    "}),
    [](const testing::TestParamInfo<StatusCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace demo_test

namespace demo_test {
namespace {

// The line with the fake's defaults (0:00 of 3:00, volume 0.8, neither muted nor paused): 62
// columns of content and 20 trailing blanks.
const std::string kDefaultLine =
    "\r  [00:00.000 / 03:00.000]  音量:  80%  パン: +0.0  速度: 1.00x                    ";

struct WidthCase {
  const char* name;
  int columns;
  bool outputToPipe;
  std::string line;
};

void PrintTo(const WidthCase& c, std::ostream* out) {
  *out << c.name;
}

class StatusLineWidth : public testing::TestWithParam<WidthCase> {};

// On a terminal the line ends before the terminal's last column, so rewriting it in place never
// wraps onto a new row; a pipe gets every byte whatever the terminal beside it.
TEST_P(StatusLineWidth, StaysShortOfTheTerminalsLastColumn) {
  const WidthCase& c = GetParam();
  RunOptions options;
  options.args = {"bgm.opus"};
  options.terminal = true;
  options.columns = c.columns;
  options.outputToPipe = c.outputToPipe;
  DemoProcess process(options);
  // Two refreshes, then a key whose message comes between status lines.
  ASSERT_TRUE(process.WaitForOutput("\r  [")) << process.Output();
  ASSERT_TRUE(process.WaitForOutput("\r  [", process.Output().find("\r  [") + 1)) << process.Output();
  process.Send("l");
  ASSERT_TRUE(process.WaitForOutput("\n[KEY] ループ: ON\n\r  [")) << process.Output();
  process.Send("q");
  const int status = process.WaitForExit();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  const std::vector<std::string> lines = StatusLines(process.Output());
  ASSERT_GE(lines.size(), 3u);
  for (const std::string& line : lines) {
    EXPECT_EQ(line, c.line);
    // (Narrow terminals wrap the longer help lines; the status line must never wrap.)
    if (!c.outputToPipe) {
      EXPECT_EQ(FullRows(line, c.columns), 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, StatusLineWidth,
    testing::Values(
        // 79 columns: three of the twenty trailing blanks are left out.
        WidthCase{"columns_80", 80, false, kDefaultLine.substr(0, kDefaultLine.size() - 3)},
        // Narrower than the content: cut at 59 columns.
        WidthCase{"columns_60", 60, false, "\r  [00:00.000 / 03:00.000]  音量:  80%  パン: +0.0  速度: 1."},
        // The 42nd column would be the second half of ン: the cut leaves it out whole.
        WidthCase{"columns_43_inside_a_wide_character", 43, false,
                  "\r  [00:00.000 / 03:00.000]  音量:  80%  パ"},
        WidthCase{"columns_200", 200, false, kDefaultLine},
        WidthCase{"pipe_beside_an_80_column_terminal", 80, true, kDefaultLine}),
    [](const testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace demo_test
