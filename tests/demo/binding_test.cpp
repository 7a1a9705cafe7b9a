// Loading the library and binding its entry points: usage, load failures, missing entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>

#include "demo_process.h"
#include "expected_output.h"

namespace demo_test {
namespace {

TEST(Usage, WithoutArgumentsPrintsTheTwoUsageLinesAndNeverLoadsTheLibrary) {
  RunOptions options;
  const Outcome outcome = RunWithKeys(options, "");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.output,
            "使い方: tavrine_sample <BGM.opus> [SE.opus] [NEXT.opus]\n"
            "例:     tavrine_sample bgm.opus se.opus next.opus\n");
  EXPECT_EQ(outcome.log, "");
}

struct LoadFailureCase {
  const char* name;
  std::string libraryContents;  // empty: no library file at all
  std::string reason;           // the dlerror text after the directory
};

void PrintTo(const LoadFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class LoadFailure : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(LoadFailure, PrintsTheLoadLineWithTheErrorCodeAndThenTheReason) {
  const LoadFailureCase& c = GetParam();
  const std::string dir = MakeTempDir();
  std::string reasonLine = "[ERROR] libtavrine.so: " + c.reason + "\n";
  if (!c.libraryContents.empty()) {
    std::ofstream(dir + "/libtavrine.so", std::ios::binary) << c.libraryContents;
    reasonLine = "[ERROR] " + dir + "/libtavrine.so: " + c.reason + "\n";
  }
  RunOptions options;
  options.args = {"bgm.opus"};
  options.libraryDir = dir;
  const Outcome outcome = RunWithKeys(options, "q");
  std::filesystem::remove_all(dir);

  EXPECT_EQ(outcome.exitCode, 1);
  const std::string firstLine = outcome.output.substr(0, outcome.output.find('\n') + 1);
  EXPECT_TRUE(std::regex_match(
      firstLine, std::regex("\\[ERROR\\] LoadLibrary 失敗: libtavrine\\.so \\(error=[0-9]+\\)\n")))
      << firstLine;
  EXPECT_EQ(outcome.output.substr(firstLine.size()), reasonLine);
}

INSTANTIATE_TEST_SUITE_P(
    Library, LoadFailure,
    testing::Values(LoadFailureCase{"missing", "",
                                    "cannot open shared object file: No such file or directory"},
                    LoadFailureCase{"truncated", "not a library", "file too short"},
                    LoadFailureCase{"not_elf", std::string(4096, 'x'), "invalid ELF header"}),
    [](const testing::TestParamInfo<LoadFailureCase>& info) { return std::string(info.param.name); });

struct MissingEntryPointCase {
  const char* variant;
  const char* firstMissing;
};

void PrintTo(const MissingEntryPointCase& c, std::ostream* out) {
  *out << c.variant;
}

class MissingEntryPoint : public testing::TestWithParam<MissingEntryPointCase> {};

TEST_P(MissingEntryPoint, NamesOnlyTheLowestMissingSlotAndCallsNothing) {
  RunOptions options;
  options.args = {"bgm.opus"};
  options.libraryDir = FakeDir(GetParam().variant);
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.output, std::string("[ERROR] GetProcAddress 失敗: ") + GetParam().firstMissing + "\n");
  // Loaded, no entry point called, released again.
  EXPECT_EQ(outcome.log, "<loaded>\n<unloaded>\n");
}

INSTANTIATE_TEST_SUITE_P(Fake, MissingEntryPoint,
                         testing::Values(MissingEntryPointCase{"no_debug_dump_all", "Opus_DebugDumpAll"},
                                         MissingEntryPointCase{"no_set_callbacks", "OpusPlayer_SetCallbacks"},
                                         MissingEntryPointCase{"no_several", "OpusPlayer_IsPlaying"}),
                         [](const testing::TestParamInfo<MissingEntryPointCase>& info) {
                           return std::string(info.param.variant);
                         });

TEST(LibrarySearch, FindsTheLibraryBesideTheProgramWithoutAnySearchPath) {
#ifdef TAVRINE_TEST_DLOPEN_INTERCEPTED
  GTEST_SKIP() << "the sanitizer runtime calls dlopen, so the program's RUNPATH does not apply";
#endif
  RunOptions options;
  options.args = {"bgm.opus"};
  options.program = ProgramBesideFake();
  options.libraryDir = "";
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 0);
  EXPECT_EQ(outcome.output.substr(0, BindingLines().size()), BindingLines());
}

TEST(LibrarySearch, LetsTheSearchPathComeBeforeTheProgramsDirectory) {
  const std::string dir = MakeTempDir();
  std::ofstream(dir + "/libtavrine.so") << "not a library";
  RunOptions options;
  options.args = {"bgm.opus"};
  options.program = ProgramBesideFake();
  options.libraryDir = dir;
  const Outcome outcome = RunWithKeys(options, "q");
  std::filesystem::remove_all(dir);
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.output.find("[ERROR] " + dir + "/libtavrine.so: file too short\n"), std::string::npos)
      << outcome.output;
}

TEST(Binding, CallsTheVersionAndBuildGettersOnceEachBeforeInit) {
  RunOptions options;
  options.args = {"bgm.opus"};
  options.script =
      "text Opus_GetVersionString 2.5.0 ベータ\n"
      "text Opus_GetBuildInfo gcc 12 \\uD800 x86_64\n";
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 0);
  const std::string expected = BindingLines("2.5.0 ベータ", "gcc 12 \xEF\xBF\xBD x86_64");
  EXPECT_EQ(outcome.output.substr(0, expected.size()), expected);
  const std::vector<std::string> calls = Lines(outcome.log);
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"<loaded>", "Opus_GetVersionString()", "Opus_GetBuildInfo()",
                                      "Opus_InternalInit()"}));
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Opus_GetVersionString()"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Opus_GetBuildInfo()"), 1);
}

}  // namespace
}  // namespace demo_test
