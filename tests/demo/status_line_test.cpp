// The status line's exact bytes, from the seven values the fake reports.
#include <gtest/gtest.h>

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
