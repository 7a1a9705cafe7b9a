// Loading the library and binding its entry points: usage, load failures, missing entry points.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>

#include "bring_up_cases.h"
#include "demo_process.h"
#include "expected_output.h"

namespace demo_test {
namespace {

TEST(Usage, WithoutArgumentsPrintsTheTwoUsageLinesAndNeverLoadsTheLibrary) {
  RunOptions options;
  const Outcome outcome = RunWithKeys(options, "");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_EQ(outcome.output, kUsageLines);
  EXPECT_EQ(outcome.log, "");
}

// What the search finds as libtavrine.so.
enum class Found { kNothing, kFileWithContents, kDirectory, kCopyOfLibrary };

// One way for the load to fail, with the parts from which the test puts together the two expected
// error lines.
struct LoadFailureCase {
  const char* name;
  Found found;
  std::string source;        // the file's contents, or the library to copy
  std::string failedObject;  // what the reason names: empty for the libtavrine.so found
  std::string reason;        // dlerror's text after the object
  unsigned errorCode;        // errno's value for the cause
};

// googletest finds this through argument-dependent lookup and shows the case's name in failure
// messages instead of the struct's raw bytes.
void PrintTo(const LoadFailureCase& c, std::ostream* out) {
  *out << c.name;
}

class LoadFailure : public testing::TestWithParam<LoadFailureCase> {};

TEST_P(LoadFailure, PrintsTheLoadLineWithTheCauseAsErrorCodeAndThenTheReason) {
  const LoadFailureCase& c = GetParam();
  const TempDir dir;
  // The path serves twice: the case plants its file here, and the expected reason names it when
  // failedObject is empty.
  const std::string library = dir.Path("libtavrine.so");
  // kNothing matches none of the three branches and leaves the directory empty. The temporary
  // stream closes at the end of its statement, so the contents are written out before the demo
  // starts.
  if (c.found == Found::kFileWithContents) std::ofstream(library, std::ios::binary) << c.source;
  if (c.found == Found::kDirectory) std::filesystem::create_directory(library);
  if (c.found == Found::kCopyOfLibrary) std::filesystem::copy_file(c.source, library);
  RunOptions options;
  options.args = {"bgm.opus"};
  options.libraryDir = dir.Path();
  const Outcome outcome = RunWithKeys(options, "q");

  EXPECT_EQ(outcome.exitCode, 1);
  // The first line always has the bare library name, the second the object that failed. For
  // "truncated", ENOEXEC is 8 on Linux, which gives "(error=8)" and then the full path in the
  // temporary directory followed by ": file too short".
  EXPECT_EQ(outcome.output, "[ERROR] LoadLibrary 失敗: libtavrine.so (error=" + std::to_string(c.errorCode) +
                                ")\n[ERROR] " + (c.failedObject.empty() ? library : c.failedObject) + ": " +
                                c.reason + "\n");
}

// glibc's wording, shared by the case where the library itself is absent and the one where its
// dependency is.
const char* const kNoSuchFile = "cannot open shared object file: No such file or directory";

// The two bad files fail at different checks: "not a library" is 13 bytes, shorter than an ELF
// header, while 4096 bytes of 'x' are long enough to be read as a header but lack the ELF magic.
// "missing" has to give failedObject, since without a file the reason holds the bare name and no
// path.
INSTANTIATE_TEST_SUITE_P(
    Library, LoadFailure,
    testing::Values(LoadFailureCase{"missing", Found::kNothing, "", "libtavrine.so", kNoSuchFile, ENOENT},
                    LoadFailureCase{"truncated", Found::kFileWithContents, "not a library", "",
                                    "file too short", ENOEXEC},
                    LoadFailureCase{"not_elf", Found::kFileWithContents, std::string(4096, 'x'), "",
                                    "invalid ELF header", ENOEXEC},
                    LoadFailureCase{"directory", Found::kDirectory, "", "",
                                    "cannot read file data: Is a directory", EISDIR},
                    // The library is there but its dependency is nowhere: the text names the dependency.
                    LoadFailureCase{"missing_dependency", Found::kCopyOfLibrary,
                                    TAVRINE_TEST_NEEDS_ABSENT_LIBRARY, "libtavrine_test_absent.so",
                                    kNoSuchFile, ENOENT}),
    [](const testing::TestParamInfo<LoadFailureCase>& info) { return std::string(info.param.name); });

class MissingEntryPoint : public testing::TestWithParam<MissingEntryPointCase> {};

TEST_P(MissingEntryPoint, NamesOnlyTheLowestMissingSlotAndCallsNothing) {
  RunOptions options;
  options.args = {"bgm.opus"};
  options.libraryDir = FakeDir(GetParam().variant);
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 1);
  // The whole output is compared, so a second missing name, or a version line printed before
  // binding is complete, would fail the test.
  EXPECT_EQ(outcome.output, std::string("[ERROR] GetProcAddress 失敗: ") + GetParam().firstMissing + "\n");
  // Loaded, no entry point called, released again.
  EXPECT_EQ(outcome.log, "<loaded>\n<unloaded>\n");
}

// The variant doubles as the test's name suffix, so it must be unique and made of letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Fake, MissingEntryPoint, testing::ValuesIn(MissingEntryPointCases()),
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
  // Just the beginning is compared, as the rest of a successful run belongs to the bring-up tests.
  // substr shortens its count to what is there, so a too short output fails the comparison and
  // does not throw.
  EXPECT_EQ(outcome.output.substr(0, BindingLines().size()), BindingLines());
}

TEST(LibrarySearch, LetsTheSearchPathComeBeforeTheProgramsDirectory) {
  const TempDir dir;
  // A broken file in the search path competes with the working fake beside the program. Exit
  // status 1 and an error naming this path show that the search path was tried first and that the
  // demo did not fall back to the fake.
  std::ofstream(dir.Path("libtavrine.so")) << "not a library";
  RunOptions options;
  options.args = {"bgm.opus"};
  options.program = ProgramBesideFake();
  options.libraryDir = dir.Path();
  const Outcome outcome = RunWithKeys(options, "q");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.output.find("[ERROR] " + dir.Path("libtavrine.so") + ": file too short\n"),
            std::string::npos)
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
  // Has to be an ASSERT: with fewer than four entries, begin() + 4 below would run past the end of
  // the vector.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(calls.begin(), calls.begin() + 4),
            (std::vector<std::string>{"<loaded>", "Opus_GetVersionString()", "Opus_GetBuildInfo()",
                                      "Opus_InternalInit()"}));
  // The first four entries cannot show a repeated call later in the run, so the entire log is
  // counted.
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Opus_GetVersionString()"), 1);
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "Opus_GetBuildInfo()"), 1);
}

}  // namespace
}  // namespace demo_test
