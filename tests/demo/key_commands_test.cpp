// Every key command, through piped input (whose bytes are the key codes): what it prints and
// which library calls it makes, between the end of bring-up and the start of shutdown.
#include <gtest/gtest.h>

#include "demo_process.h"
#include "expected_output.h"
#include "key_cases.h"

namespace demo_test {
namespace {

// The part of the output between the key help and the shutdown lines.
std::string CommandOutput(const std::string& output, const KeyCase& c) {
  // Status lines go first, since they may fall between a command's messages and would break the
  // exact comparison.
  const std::string text = WithoutStatusLines(output);
  // The help varies with the presence of a second and a third argument, so it is rebuilt from the
  // case's own argument count; a mismatch would make the search below fail.
  const std::string help = KeyHelp(c.args.size() >= 2, c.args.size() >= 3);
  const size_t begin = text.find(help);
  const size_t end = text.rfind(kShutdownLines);
  // The last test keeps the unsigned length in the final substr from wrapping around. The marker
  // plus the whole text makes the failed comparison show what was printed instead.
  if (begin == std::string::npos || end == std::string::npos || end < begin + help.size())
    return "<no loop>\n" + text;
  return text.substr(begin + help.size(), end - begin - help.size());
}

// The calls between the end of bring-up and OpusPlayer_Stop.
std::vector<std::string> CommandCalls(const std::string& log) {
  const std::vector<std::string> calls = WithoutStatusQueries(log);
  // The float 0.8f at nine significant digits gives 0.800000012, so the text must match to the
  // last digit.
  auto begin = std::find(calls.begin(), calls.end(), "OpusCrossfade_SetVolume(crossfade, 0.800000012)");
  auto end = std::find(calls.begin(), calls.end(), "OpusPlayer_Stop(player)");
  if (begin == calls.end() || end == calls.end() || end < begin) return {"<no loop>"};
  // Starting at begin + 1 leaves the bring-up's own volume call out; a key that makes no calls
  // yields an empty list.
  return std::vector<std::string>(begin + 1, end);
}

class KeyCommand : public testing::TestWithParam<KeyCase> {};

TEST_P(KeyCommand, PrintsItsMessageAndMakesExactlyItsCalls) {
  const KeyCase& c = GetParam();
  RunOptions options;
  options.args = c.args;
  options.script = c.script;
  const Outcome outcome = RunWithKeys(options, c.keys);
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(CommandOutput(outcome.output, c), c.output);
  EXPECT_EQ(CommandCalls(outcome.log), c.calls);
}

// Names must be unique only within one instantiation, because the prefix (Toggles, Seek and so on)
// is part of the full test name.
std::string Name(const testing::TestParamInfo<KeyCase>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Toggles, KeyCommand, testing::ValuesIn(TogglesKeyCases()), Name);

INSTANTIATE_TEST_SUITE_P(Seek, KeyCommand, testing::ValuesIn(SeekKeyCases()), Name);

INSTANTIATE_TEST_SUITE_P(Volume, KeyCommand, testing::ValuesIn(VolumeKeyCases()), Name);

INSTANTIATE_TEST_SUITE_P(RepeatAndCues, KeyCommand, testing::ValuesIn(RepeatAndCuesKeyCases()), Name);

INSTANTIATE_TEST_SUITE_P(Information, KeyCommand, testing::ValuesIn(InformationKeyCases()), Name);

INSTANTIATE_TEST_SUITE_P(SoundEffect, KeyCommand, testing::ValuesIn(SoundEffectKeyCases()), Name);

INSTANTIATE_TEST_SUITE_P(Crossfade, KeyCommand, testing::ValuesIn(CrossfadeKeyCases()), Name);

INSTANTIATE_TEST_SUITE_P(Inert, KeyCommand, testing::ValuesIn(InertKeyCases()), Name);

struct QuitCase {
  const char* name;
  std::string keys;
};

// GoogleTest finds this by argument-dependent lookup and prints the name rather than the struct's
// raw bytes.
void PrintTo(const QuitCase& c, std::ostream* out) {
  *out << c.name;
}

class Quit : public testing::TestWithParam<QuitCase> {};

TEST_P(Quit, EndsTheLoopAtOnceAndLaterKeysDoNothing) {
  RunOptions options;
  options.args = {"bgm.opus"};
  const Outcome outcome = RunWithKeys(options, GetParam().keys);
  EXPECT_EQ(outcome.exitCode, 0);
  // The whole output is compared, so a message from the trailing M would show up here.
  EXPECT_EQ(WithoutStatusLines(outcome.output), DefaultBringUp(false, false) + kShutdownLines);
  // An unreached loop fails too, as "<no loop>" is not an empty list.
  EXPECT_EQ(CommandCalls(outcome.log), std::vector<std::string>{});
}

// M is no hex digit, so "\x1bM" is two bytes, Esc and M. The empty string holds no quit key: the
// end of input alone must end the run.
INSTANTIATE_TEST_SUITE_P(Keys, Quit,
                         testing::Values(QuitCase{"lower_q", "qM"}, QuitCase{"upper_q", "QM"},
                                         QuitCase{"escape", "\x1bM"}, QuitCase{"end_of_input", ""}),
                         [](const testing::TestParamInfo<QuitCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace demo_test
