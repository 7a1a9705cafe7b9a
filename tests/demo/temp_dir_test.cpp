// Temporary directories: each owner removes its own, and a test program leaves none behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>

#include "demo_process.h"

namespace demo_test {
namespace {

namespace fs = std::filesystem;

// After the last test of this program: every directory it made is gone. (gtest_discover_tests
// runs each test in a program of its own, so this checks each test.)
class NothingLeftBehind : public testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& dir : LeftoverTempDirs())
      ADD_FAILURE() << "left behind: " << dir;
  }
};
const testing::Environment* const kNothingLeftBehind =
    testing::AddGlobalTestEnvironment(new NothingLeftBehind);

TEST(TempDir, IsRemovedWithItsContentsWhenItsOwnerEnds) {
  std::string path;
  {
    const TempDir dir;
    path = dir.Path();
    ASSERT_TRUE(fs::is_directory(path));
    fs::create_directories(dir.Path("a/b"));
    std::ofstream(dir.Path("a/b/file")) << "x";
    EXPECT_EQ(LeftoverTempDirs(), std::vector<std::string>{path});
  }
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(LeftoverTempDirs().empty());
}

TEST(TempDir, AMoveHandsOverTheDirectoryAndAnAssignmentRemovesTheOldOne) {
  TempDir first;
  const std::string firstPath = first.Path();
  TempDir second(std::move(first));
  EXPECT_EQ(second.Path(), firstPath);
  EXPECT_TRUE(first.Path().empty());

  TempDir third;
  const std::string thirdPath = third.Path();
  third = std::move(second);
  EXPECT_FALSE(fs::exists(thirdPath));
  EXPECT_EQ(third.Path(), firstPath);
  EXPECT_TRUE(fs::is_directory(firstPath));
}

TEST(TempDir, ARunRemovesItsDirectoryWithTheLogAndScript) {
  std::string dir;
  {
    RunOptions options;
    options.args = {"bgm.opus"};
    options.script = "fail OpusPlayer_LoadFile cannot open\n";
    DemoProcess process(options);
    dir = process.Dir();
    process.CloseInput();
    const int status = process.WaitForExit();
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_TRUE(fs::exists(dir + "/calls.log"));
    ASSERT_TRUE(fs::exists(dir + "/script.txt"));
  }
  EXPECT_FALSE(fs::exists(dir));
}

}  // namespace
}  // namespace demo_test
