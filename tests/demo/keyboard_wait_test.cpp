// The key wait of the POSIX keyboard, on standard input replaced by a pipe or a pseudo-terminal:
// it sleeps (one wake-up, not a poll on a timer) until a key arrives, the input ends or its time
// is up, and escape sequences still decode after it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/keyboard.h"

namespace {

using Clock = std::chrono::steady_clock;

// A wait far longer than any test may take: returning before it proves the key woke it.
constexpr uint32_t kLongWaitMs = 60000;
constexpr auto kWokenWithin = std::chrono::seconds(30);

// Standard input is `fd` (taken over) until the end of the scope.
class StandardInput {
 public:
  explicit StandardInput(int fd) : saved_(dup(STDIN_FILENO)) {
    dup2(fd, STDIN_FILENO);
    close(fd);
  }
  ~StandardInput() {
    dup2(saved_, STDIN_FILENO);
    close(saved_);
  }
  StandardInput(const StandardInput&) = delete;
  StandardInput& operator=(const StandardInput&) = delete;

 private:
  int saved_;
};

long VoluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_nvcsw;
}

pid_t ThreadId() {
  return static_cast<pid_t>(syscall(SYS_gettid));
}

// True once thread `tid` of this process sleeps (state S), within 30 s.
bool WaitUntilAsleep(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid) + "/stat";
  const auto deadline = Clock::now() + std::chrono::seconds(30);
  while (Clock::now() < deadline) {
    std::ifstream file(path);
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name != std::string::npos && name + 2 < stat.size() && stat[name + 2] == 'S') return true;
    std::this_thread::yield();
  }
  return false;
}

// Writes `bytes` to `fd` once the calling thread has gone to sleep (in the wait it calls next);
// if it never seems to, writes them anyway, and the wait finds them at once.
std::thread WriteWhenAsleep(int fd, std::string bytes) {
  const pid_t waiter = ThreadId();
  return std::thread([fd, bytes, waiter] {
    WaitUntilAsleep(waiter);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  });
}

struct Pipe {
  Pipe() {
    int fds[2];
    if (pipe(fds) != 0) throw std::runtime_error("pipe");
    readEnd = fds[0];
    writeEnd = fds[1];
  }
  ~Pipe() {
    if (writeEnd >= 0) close(writeEnd);
  }
  int readEnd = -1;  // handed to StandardInput
  int writeEnd = -1;
};

TEST(KeyWaitOnAPipe, SleepsOnceUntilItsTimeIsUpWhenNothingComes) {
  Pipe input;
  StandardInput in(input.readEnd);
  Keyboard keyboard;
  OpenKeyboard(keyboard);
  EXPECT_FALSE(WaitForKeyOrTimeout(keyboard, 0));

  const long switchesBefore = VoluntarySwitches();
  const auto start = Clock::now();
  EXPECT_FALSE(WaitForKeyOrTimeout(keyboard, 1000));
  const auto waited = Clock::now() - start;
  const long wakeUps = VoluntarySwitches() - switchesBefore;
  EXPECT_GE(waited, std::chrono::milliseconds(1000));
  // One sleep for the whole second; a poll every 20 ms would wake 50 times.
  EXPECT_LE(wakeUps, 5);
  CloseKeyboard(keyboard);
}

TEST(KeyWaitOnAPipe, ReturnsWhenAKeyArrivesAndTheKeyIsRead) {
  Pipe input;
  StandardInput in(input.readEnd);
  Keyboard keyboard;
  OpenKeyboard(keyboard);
  std::thread writer = WriteWhenAsleep(input.writeEnd, "M");
  const auto start = Clock::now();
  const bool woken = WaitForKeyOrTimeout(keyboard, kLongWaitMs);
  const auto waited = Clock::now() - start;
  writer.join();
  ASSERT_TRUE(woken);
  EXPECT_LT(waited, kWokenWithin);
  EXPECT_EQ(ReadKey(keyboard), 'M');
  EXPECT_FALSE(WaitForKeyOrTimeout(keyboard, 0)) << "nothing more waits";

  // Keys already there are found without sleeping.
  ASSERT_EQ(write(input.writeEnd, "ab", 2), 2);
  EXPECT_TRUE(WaitForKeyOrTimeout(keyboard, kLongWaitMs));
  EXPECT_EQ(ReadKey(keyboard), 'a');
  EXPECT_TRUE(WaitForKeyOrTimeout(keyboard, 0));
  EXPECT_EQ(ReadKey(keyboard), 'b');
  CloseKeyboard(keyboard);
}

TEST(KeyWaitOnAPipe, TheEndOfInputWakesItAndReadsAsEscFromThenOn) {
  Pipe input;
  StandardInput in(input.readEnd);
  Keyboard keyboard;
  OpenKeyboard(keyboard);
  std::thread closer([&input, waiter = ThreadId()] {
    WaitUntilAsleep(waiter);
    close(input.writeEnd);
    input.writeEnd = -1;
  });
  const auto start = Clock::now();
  const bool woken = WaitForKeyOrTimeout(keyboard, kLongWaitMs);
  const auto waited = Clock::now() - start;
  closer.join();
  ASSERT_TRUE(woken);
  EXPECT_LT(waited, kWokenWithin);
  EXPECT_EQ(ReadKey(keyboard), kKeyEscape);
  EXPECT_TRUE(WaitForKeyOrTimeout(keyboard, kLongWaitMs));
  EXPECT_EQ(ReadKey(keyboard), kKeyEscape);
  CloseKeyboard(keyboard);
}

// A pseudo-terminal's slave side as standard input, the master side to type on.
class KeyWaitOnATerminal : public testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    const int slave = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    input_ = std::make_unique<StandardInput>(slave);
    OpenKeyboard(keyboard_);
    ASSERT_TRUE(keyboard_.isTerminal);
  }
  void TearDown() override {
    CloseKeyboard(keyboard_);
    input_.reset();
    if (master_ >= 0) close(master_);
  }

  // Types `bytes` once this thread sleeps in the wait, which must then return for them.
  void ExpectWokenBy(const std::string& bytes) {
    std::thread typist = WriteWhenAsleep(master_, bytes);
    const auto start = Clock::now();
    const bool woken = WaitForKeyOrTimeout(keyboard_, kLongWaitMs);
    const auto waited = Clock::now() - start;
    typist.join();
    EXPECT_TRUE(woken);
    EXPECT_LT(waited, kWokenWithin);
  }

  int master_ = -1;
  std::unique_ptr<StandardInput> input_;
  Keyboard keyboard_;
};

TEST_F(KeyWaitOnATerminal, SleepsUntilItsTimeIsUpWhenNothingIsTyped) {
  EXPECT_FALSE(WaitForKeyOrTimeout(keyboard_, 0));
  const long switchesBefore = VoluntarySwitches();
  const auto start = Clock::now();
  EXPECT_FALSE(WaitForKeyOrTimeout(keyboard_, 1000));
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(1000));
  EXPECT_LE(VoluntarySwitches() - switchesBefore, 5);
}

TEST_F(KeyWaitOnATerminal, AnArrowWakesItAndReadsAsPrefixAndSecondCode) {
  ExpectWokenBy("\x1b[A");
  EXPECT_EQ(ReadKey(keyboard_), kKeyPrefix);
  EXPECT_TRUE(WaitForKeyOrTimeout(keyboard_, 0)) << "the second code waits";
  EXPECT_EQ(ReadKey(keyboard_), 72);
  EXPECT_FALSE(WaitForKeyOrTimeout(keyboard_, 0));
}

TEST_F(KeyWaitOnATerminal, ALoneEscWakesItAndReadsAsEscAfterTheSilence) {
  ExpectWokenBy("\x1b");
  EXPECT_EQ(ReadKey(keyboard_), kKeyEscape);
  ExpectWokenBy("q");
  EXPECT_EQ(ReadKey(keyboard_), 'q');
}

}  // namespace
