// The output device as a guest in the host's process: bringing the library up leaves the host's
// signal dispositions as they were (a SIGTERM still ends the process), and SDL's probing of ALSA
// on a machine without a sound card writes nothing to the host's stderr; the reason of the
// fallback goes to the debug text and to Opus_InternalInit's notice instead. Each case runs in a
// child process of its own, with its stdout and stderr captured.
#include <SDL.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include "render_helpers.h"

namespace tavrine::testing {
namespace {

struct ChildResult {
  int status = -1;  // as waitpid reports it
  std::string out;
  std::string err;
};

// Runs `body` in a forked child whose stdout and stderr go to pipes; the child exits with what
// body returns, unless a signal ends it first. A child still running after `limit` is killed.
ChildResult RunInChild(const std::function<int()>& body,
                       std::chrono::seconds limit = std::chrono::seconds(60)) {
  ChildResult result;
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return result;
  }
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid < 0) {
    ADD_FAILURE() << "fork: " << std::strerror(errno);
    return result;
  }
  if (pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    dup2(err[1], STDERR_FILENO);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    int code = body();
    std::fflush(nullptr);
    _exit(code);
  }
  close(out[1]);
  close(err[1]);
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* texts[2] = {&result.out, &result.err};
  int open = 2;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (open > 0) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ADD_FAILURE() << "the child did not end within " << limit.count() << " s";
      kill(pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        texts[i]->append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& fd : fds)
    if (fd.fd >= 0) close(fd.fd);
  waitpid(pid, &result.status, 0);
  return result;
}

std::string Describe(const ChildResult& child) {
  std::string text;
  if (WIFEXITED(child.status))
    text = "exited with " + std::to_string(WEXITSTATUS(child.status));
  else if (WIFSIGNALED(child.status))
    text = std::string("ended by ") + strsignal(WTERMSIG(child.status));
  return text + "\n--- stdout:\n" + child.out + "\n--- stderr:\n" + child.err;
}

// ---- Signals -------------------------------------------------------------------------------

void HostHandler(int) {}

enum class HostSetup { kDefault, kIgnored, kOwnHandler };

struct SignalCase {
  const char* name;
  HostSetup setup;
  const char* driver;  // SDL_AUDIODRIVER
};

void PrintTo(const SignalCase& c, std::ostream* os) {
  *os << c.name;
}

class SignalDispositions : public ::testing::TestWithParam<SignalCase> {};

bool SameDisposition(int signal, const struct sigaction& before, std::string* why) {
  struct sigaction now;
  sigaction(signal, nullptr, &now);
  if (now.sa_handler == before.sa_handler && now.sa_flags == before.sa_flags) return true;
  *why += std::string(strsignal(signal)) + " changed; ";
  return false;
}

TEST_P(SignalDispositions, AreTheHostsWhileTheLibraryIsUpAndAfter) {
  const SignalCase& c = GetParam();
  ChildResult child = RunInChild([&] {
    setenv("SDL_AUDIODRIVER", c.driver, 1);
    struct sigaction host;
    std::memset(&host, 0, sizeof host);
    sigemptyset(&host.sa_mask);
    host.sa_handler = c.setup == HostSetup::kDefault   ? SIG_DFL
                      : c.setup == HostSetup::kIgnored ? SIG_IGN
                                                       : &HostHandler;
    sigaction(SIGINT, &host, nullptr);
    sigaction(SIGTERM, &host, nullptr);
    struct sigaction intBefore, termBefore;
    sigaction(SIGINT, nullptr, &intBefore);
    sigaction(SIGTERM, nullptr, &termBefore);

    if (Opus_InternalInit() != 1) {
      std::printf("init failed: %s\n", Opus_GetLastError());
      return 10;
    }
    std::string why;
    bool same = SameDisposition(SIGINT, intBefore, &why) & SameDisposition(SIGTERM, termBefore, &why);
    if (SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS) != nullptr) why += "the host's SDL hint was left changed; ";
    Opus_FinalizeAll();
    if (!same || !why.empty()) {
      std::printf("while up: %s\n", why.c_str());
      return 11;
    }
    why.clear();
    if (!(SameDisposition(SIGINT, intBefore, &why) & SameDisposition(SIGTERM, termBefore, &why))) {
      std::printf("after Opus_FinalizeAll: %s\n", why.c_str());
      return 12;
    }
    return 0;
  });
  EXPECT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << Describe(child);
}

INSTANTIATE_TEST_SUITE_P(Host, SignalDispositions,
                         ::testing::Values(SignalCase{"DefaultOnDummy", HostSetup::kDefault, "dummy"},
                                           SignalCase{"DefaultOnFallback", HostSetup::kDefault,
                                                      "no_such_driver"},
                                           SignalCase{"Ignored", HostSetup::kIgnored, "dummy"},
                                           SignalCase{"OwnHandler", HostSetup::kOwnHandler, "dummy"}),
                         [](const auto& info) { return std::string(info.param.name); });

class RaisedSignal : public ::testing::TestWithParam<int> {};

TEST_P(RaisedSignal, StillEndsTheHostWhileTheLibraryIsUp) {
  const int signal = GetParam();
  ChildResult child = RunInChild([&] {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    ::signal(signal, SIG_DFL);
    if (Opus_InternalInit() != 1) {
      std::printf("init failed: %s\n", Opus_GetLastError());
      return 10;
    }
    raise(signal);
    std::printf("still running after %s\n", strsignal(signal));
    Opus_FinalizeAll();
    return 0;
  });
  EXPECT_TRUE(WIFSIGNALED(child.status) && WTERMSIG(child.status) == signal) << Describe(child);
}

INSTANTIATE_TEST_SUITE_P(Host, RaisedSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// ---- ALSA probing on a machine without a sound card ------------------------------------------

// Brings the library up and prints what it says: the return value, the last error right after
// Opus_InternalInit, and the debug text.
int InitAndReport() {
  int up = Opus_InternalInit();
  std::string notice = Opus_GetLastError();
  std::printf("init %d\nnotice %s\n%s", up, notice.c_str(), up ? Opus_DebugDumpAll() : "");
  Opus_FinalizeAll();
  return up ? 0 : 10;
}

TEST(AlsaProbing, WritesNothingOnStderrWithTheDefaultDrivers) {
  ChildResult child = RunInChild([] {
    unsetenv("SDL_AUDIODRIVER");  // SDL tries its drivers in turn, ALSA among them
    return InitAndReport();
  });
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << Describe(child);
  EXPECT_EQ(child.err.find("ALSA lib"), std::string::npos) << Describe(child);
  // Without a sound card (this test's usual machine) the library falls back and says why.
  if (child.out.find("fallback to the silent dummy driver") != std::string::npos) {
    EXPECT_NE(
        child.out.find("notice Opus_InternalInit: no audio device, playing silently on the dummy driver ("),
        std::string::npos)
        << Describe(child);
  }
}

// ALSA alone, with a configuration that defines no device, so that opening the default one fails
// the same way on every machine, with or without a sound card.
TEST(AlsaProbing, FailedOpenIsQuietAndItsReasonReachesTheTexts) {
  // Named by this process: another test program running at once must not remove it under us.
  const std::string config =
      ::testing::TempDir() + "/tavrine_empty_asound_" + std::to_string(getpid()) + ".conf";
  std::ofstream(config) << "# no devices\n";
  using LocalHandler = void (*)(const char*, int, const char*, int, const char*, va_list);
  static LocalHandler hostHandler = [](const char*, int, const char*, int, const char*, va_list) {};
  ChildResult child = RunInChild([&] {
    setenv("SDL_AUDIODRIVER", "alsa", 1);
    setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
    // The host's own thread-local alsa-lib handler is back in place afterwards.
    void* alsa = dlopen("libasound.so.2", RTLD_NOW);
    auto setLocal =
        alsa ? reinterpret_cast<LocalHandler (*)(LocalHandler)>(dlsym(alsa, "snd_lib_error_set_local"))
             : nullptr;
    if (setLocal) setLocal(hostHandler);
    int code = InitAndReport();
    if (setLocal && setLocal(nullptr) != hostHandler) {
      std::printf("the host's alsa-lib handler was not put back\n");
      code = 11;
    }
    return code;
  });
  std::remove(config.c_str());
  ASSERT_TRUE(WIFEXITED(child.status) && WEXITSTATUS(child.status) == 0) << Describe(child);
  EXPECT_EQ(child.err, "") << Describe(child);
  EXPECT_NE(child.out.find("notice Opus_InternalInit: no audio device, playing silently on the dummy driver "
                           "(no device opened (ALSA: Couldn't open audio device"),
            std::string::npos)
      << Describe(child);
  EXPECT_NE(
      child.out.find("library: output dummy, 48000 Hz, 480 frames, limiter look-ahead 96 frames (fallback to "
                     "the silent dummy driver: no device opened (ALSA: "),
      std::string::npos)
      << Describe(child);
  EXPECT_NE(child.out.find("(alsa-lib said: Unknown PCM default)"), std::string::npos) << Describe(child);
}

}  // namespace
}  // namespace tavrine::testing
