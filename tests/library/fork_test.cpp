// A host that forks while the library plays: in the child the library's threads do not exist, so
// Opus_FinalizeAll there must release the library without joining them (it crashed in
// std::thread::join or hung), and every other call must fail with a text instead of waiting for
// threads that are gone. The parent plays on untouched. So with the library's own device and with
// the host rendering (TAVRINE_OUTPUT_HOST), whose Opus_Render takes the lock-free way in.
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

using namespace std::chrono_literals;

constexpr char kForked[] = ": the library was initialised in another process (fork)";

// What the child found, as its exit code: 0 when all is as it should be, else the sum of the
// faults below (a crash or a hang shows in the parent instead).
enum ChildFault {
  kCallBeforeFinalizeWorked = 1,
  kCallBeforeFinalizeWithoutForkText = 2,
  kFinalizeSetAnError = 4,
  kCallAfterFinalizeWorked = 8,
  kInitInTheChildWorked = 16,
  kInitInTheChildWithoutForkText = 32,
  kRenderInTheChildWorked = 64,
  kRenderWithoutForkText = 128,
};

bool Starts(const char* operation, const char* rest) {
  return std::string(Opus_GetLastError()).rfind(std::string(operation) + rest, 0) == 0;
}

int ChildBody(OpusPlayer* player) {
  int faults = 0;
  float buffer[2 * 480];
  if (Opus_Render(buffer, 480) != 0 || Opus_GetOutputFrame() != -1) faults |= kRenderInTheChildWorked;
  if (!Starts("Opus_GetOutputFrame", kForked)) faults |= kRenderWithoutForkText;
  if (OpusPlayer_IsPlaying(player) != 0) faults |= kCallBeforeFinalizeWorked;
  if (!Starts("OpusPlayer_IsPlaying", kForked)) faults |= kCallBeforeFinalizeWithoutForkText;
  Opus_FinalizeAll();
  if (*Opus_GetLastError() != '\0') faults |= kFinalizeSetAnError;
  if (OpusPlayer_Play(player) != 0 ||
      std::string(Opus_GetLastError()).find("not initialised") == std::string::npos)
    faults |= kCallAfterFinalizeWorked;
  if (Opus_InternalInit() != 0) faults |= kInitInTheChildWorked;
  if (!Starts("Opus_InternalInit", kForked)) faults |= kInitInTheChildWithoutForkText;
  return faults;
}

// The child's end: "exit N", "signal N" or "hung" (killed after the deadline).
std::string WaitForChild(pid_t pid, std::chrono::seconds deadline) {
  const auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
      if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
      return "status " + std::to_string(status);
    }
    if (done < 0) return "waitpid failed";
    if (std::chrono::steady_clock::now() > until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return "hung";
    }
    std::this_thread::sleep_for(1ms);  // polling the child against the deadline
  }
}

TEST(Fork, TheChildFinalizesWithoutTheParentsThreadsAndEveryOtherCallFails) {
  setenv("SDL_AUDIODRIVER", "dummy", 0);  // as under ctest: a device that plays nowhere
  const std::u16string tone = FixturePath(fixtures::kStereoTone), ping = FixturePath(fixtures::kSePing);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const bool host = round % 2 == 1;
    OpusInitOptions options{};
    options.size = sizeof options;
    options.output = host ? TAVRINE_OUTPUT_HOST : TAVRINE_OUTPUT_DEVICE;
    ASSERT_EQ(Opus_InitEx(&options), 1) << Opus_GetLastError();
    float buffer[2 * 480];
    OpusPlayer* player = OpusPlayer_Create();
    ASSERT_EQ(OpusPlayer_LoadFile(player, tone.c_str()), 1) << Opus_GetLastError();
    OpusPlayer_SetLoop(player, 1);
    OpusPlayer_AddCuePoint(player, 5, 1);
    ASSERT_EQ(OpusPlayer_Play(player), 1) << Opus_GetLastError();
    ASSERT_EQ(OpusSePool_Init(4), 1) << Opus_GetLastError();
    ASSERT_GE(OpusSePool_Play(ping.c_str(), 1.0f), 0) << Opus_GetLastError();
    // Playing for real: the device has rendered (its thread, the decoder and the event thread
    // all had work) before the fork.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (OpusPlayer_GetPositionMs(player) < 20 + round && std::chrono::steady_clock::now() < until) {
      if (host)
        Opus_Render(buffer, 480);
      else
        std::this_thread::yield();
    }
    ASSERT_GE(OpusPlayer_GetPositionMs(player), 20 + round) << "the device did not play within 10 s";

    std::fflush(nullptr);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0) << "fork failed";
    if (pid == 0) _exit(ChildBody(player));
    EXPECT_EQ(WaitForChild(pid, 10s), "exit 0") << "exit codes: the sum of the ChildFault values";

    EXPECT_EQ(OpusPlayer_IsPlaying(player), 1) << Opus_GetLastError();  // the parent plays on
    if (host) {
      EXPECT_EQ(Opus_Render(buffer, 480), 1) << Opus_GetLastError();
    }
    Opus_FinalizeAll();
    EXPECT_STREQ(Opus_GetLastError(), "");
  }
}

}  // namespace
}  // namespace tavrine::testing
