// Bad files and awkward paths through the whole program: each one either plays or ends with the
// right message carrying the library's reason, with exit status 1, and never crashes or hangs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "fixtures.h"
#include "real_program.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;
namespace fx = tavrine::fixtures;
using demo_test::TempDir;

const char kLoadFailed[] = "[ERROR] OpusPlayer_LoadFile 失敗: OpusPlayer_LoadFile: ";

demo_test::Outcome RunPiped(const std::vector<std::string>& args, const std::string& keys) {
  return demo_test::RunWithKeys(RealRun(args, /*terminal=*/false), keys);
}

struct UnplayableCase {
  const char* name;
  // Makes the BGM file in the directory (or not) and returns its path.
  std::string (*make)(const TempDir& dir);
  const char* cause;  // what the library's reason must say
};

void PrintTo(const UnplayableCase& c, std::ostream* out) {
  *out << c.name;
}

const UnplayableCase kUnplayable[] = {
    {"missing", [](const TempDir& d) { return d.Path("missing.opus"); }, "No such file or directory"},
    {"directory",
     [](const TempDir& d) {
       fs::create_directory(d.Path("folder.opus"));
       return d.Path("folder.opus");
     },
     "is not a regular file (a directory)"},
    {"empty",
     [](const TempDir& d) {
       std::ofstream(d.Path("empty.opus")).flush();
       return d.Path("empty.opus");
     },
     "OP_ENOTFORMAT"},
    {"wav", [](const TempDir&) { return fx::Path(fx::kNotOpus); }, "not an Opus stream (OP_ENOTFORMAT)"},
    {"truncated", [](const TempDir&) { return fx::Path(fx::kTruncated); }, "truncated"},
};

class UnplayableBgm : public testing::TestWithParam<UnplayableCase> {};

TEST_P(UnplayableBgm, EndsWithTheLibrarysReason) {
  TempDir dir;
  const std::string bgm = GetParam().make(dir);
  const demo_test::Outcome outcome = RunPiped({bgm, fx::Path(fx::kSePing)}, "");
  EXPECT_EQ(outcome.exitCode, 1) << outcome.output;
  // The load failure is the last thing printed: no properties, no help, no loop.
  const size_t at = outcome.output.find(kLoadFailed);
  ASSERT_NE(at, std::string::npos) << outcome.output;
  const std::string line = outcome.output.substr(at);
  EXPECT_EQ(line.find('\n'), line.size() - 1) << outcome.output;
  EXPECT_NE(line.find(GetParam().cause), std::string::npos) << line;
  EXPECT_EQ(outcome.output.find("[INFO] 再生開始"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Files, UnplayableBgm, testing::ValuesIn(kUnplayable),
                         [](const testing::TestParamInfo<UnplayableCase>& info) { return info.param.name; });

// File names that are not plain ASCII reach the library intact: Japanese with spaces, and bytes
// that are not UTF-8 at all.
TEST(AwkwardPaths, Play) {
  TempDir dir;
  const std::string latin1 = dir.Path("caf\xe9 \xff.opus");
  fs::copy_file(fx::Path(fx::kStereoTone), latin1);
  for (const std::string& bgm : {fx::Path(fx::kJapanesePath), latin1}) {
    const demo_test::Outcome outcome = RunPiped({bgm}, "q");
    EXPECT_EQ(outcome.exitCode, 0) << bgm << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find("[INFO] 再生開始\n"), std::string::npos) << outcome.output;
    EXPECT_NE(outcome.output.find("[INFO] 終了しました\n"), std::string::npos) << outcome.output;
  }
}

// A missing SE and an unusable NEXT leave the demo running; S and X report the library's reason.
TEST(OptionalFiles, FailuresAreReportedAndTheRunGoesOn) {
  TempDir dir;
  const demo_test::Outcome outcome =
      RunPiped({fx::Path(fx::kStereoTone), dir.Path("no-se.opus"), fx::Path(fx::kNotOpus)}, "sxsq");
  EXPECT_EQ(outcome.exitCode, 0) << outcome.output;
  const std::string seFailed = "\n[KEY] SE 再生 失敗: OpusSePool_Play: ";
  const size_t first = outcome.output.find(seFailed);
  ASSERT_NE(first, std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find("No such file or directory\n", first), std::string::npos) << outcome.output;
  EXPECT_NE(outcome.output.find(seFailed, first + 1), std::string::npos) << "the second S failed differently";
  EXPECT_NE(outcome.output.find("\n[KEY] クロスフェード失敗: OpusCrossfade_CrossfadeTo: not an Opus stream "
                                "(OP_ENOTFORMAT)\n"),
            std::string::npos)
      << outcome.output;
  EXPECT_NE(outcome.output.find("[INFO] 終了しました\n"), std::string::npos);
}

}  // namespace
}  // namespace e2e
