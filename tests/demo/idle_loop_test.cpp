// Between keys the key loop sleeps: its thread wakes for the status refreshes (every 200 ms) and
// for keys, not on a polling timer. Counted against the refreshes it printed, not against time.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <string>

#include "demo_process.h"

namespace demo_test {
namespace {

const char* const kStatusStart = "\r  [";
constexpr size_t kRefreshes = 10;
// Wake-ups of the main thread per refresh allowed: its one timed-out wait, and room for a write
// that had to wait for the reader. A loop that polled every 20 ms would wake about 10 times.
constexpr long kWakeUpsPerRefresh = 3;

size_t Count(const std::string& text, const std::string& pattern) {
  size_t count = 0;
  for (size_t at = text.find(pattern); at != std::string::npos; at = text.find(pattern, at + 1))
    ++count;
  return count;
}

// The program's main thread's voluntary context switches so far; -1 when they cannot be read.
long MainThreadWakeUps(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
  }
  return -1;
}

// Reads output until it holds `count` status refreshes; false when 60 s pass first.
bool WaitForRefreshes(DemoProcess& process, size_t count) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Count(process.Output(), kStatusStart) < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    process.Pump(20);
  }
  return true;
}

struct IdleCase {
  const char* name;
  bool terminal;
};

void PrintTo(const IdleCase& c, std::ostream* out) {
  *out << c.name;
}

class IdleLoop : public testing::TestWithParam<IdleCase> {};

TEST_P(IdleLoop, WakesAboutOncePerStatusRefreshAndStillTakesKeys) {
  RunOptions options;
  options.args = {"bgm.opus", "se.opus", "next.opus"};
  options.terminal = GetParam().terminal;
  DemoProcess process(options);
  ASSERT_TRUE(WaitForRefreshes(process, 2)) << process.Output();

  const size_t refreshesBefore = Count(process.Output(), kStatusStart);
  const long wakeUpsBefore = MainThreadWakeUps(process.Pid());
  ASSERT_GE(wakeUpsBefore, 0);
  ASSERT_TRUE(WaitForRefreshes(process, refreshesBefore + kRefreshes)) << process.Output();
  const long wakeUps = MainThreadWakeUps(process.Pid()) - wakeUpsBefore;
  // The output read lags what the program wrote, so it may have refreshed more often than
  // counted here, never less.
  const size_t refreshes = Count(process.Output(), kStatusStart) - refreshesBefore;
  EXPECT_LE(wakeUps, kWakeUpsPerRefresh * static_cast<long>(refreshes))
      << wakeUps << " wake-ups over " << refreshes << " refreshes";

  // A key after the long idle stretch is still acted on.
  const size_t from = process.Output().size();
  process.Send("l");
  EXPECT_TRUE(process.WaitForOutput("\n[KEY] ループ: ON\n", from)) << process.Output().substr(from);
  process.Send("q");
  if (!GetParam().terminal) process.CloseInput();
  const int status = process.WaitForExit();
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Input, IdleLoop,
                         testing::Values(IdleCase{"terminal", true}, IdleCase{"pipe", false}),
                         [](const testing::TestParamInfo<IdleCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace demo_test
