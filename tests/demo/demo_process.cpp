#include "demo_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace demo_test {
namespace {}  // namespace

std::string MakeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "tavrine-demo-XXXXXX").string();
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

namespace {

void WriteFile(const std::string& path, const std::string& contents) {
  std::ofstream file(path, std::ios::binary);
  file << contents;
}

std::string ReadFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream contents;
  contents << file.rdbuf();
  return contents.str();
}

// The inherited environment, without what the test sets itself.
std::vector<std::string> ChildEnvironment(const RunOptions& options, const std::string& dir) {
  std::vector<std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    if (text.rfind("LD_LIBRARY_PATH=", 0) == 0 || text.rfind("TAVRINE_FAKE_", 0) == 0) continue;
    env.push_back(text);
  }
  if (!options.libraryDir.empty()) env.push_back("LD_LIBRARY_PATH=" + options.libraryDir);
  if (!options.script.empty()) env.push_back("TAVRINE_FAKE_SCRIPT=" + dir + "/script.txt");
  env.push_back("TAVRINE_FAKE_LOG=" + dir + "/calls.log");
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string IsolatedProgram() {
  return TAVRINE_TEST_ISOLATED_PROGRAM;
}
std::string ProgramBesideFake() {
  return TAVRINE_TEST_BESIDE_PROGRAM;
}
std::string FakeDir(const std::string& variant) {
  return std::string(TAVRINE_TEST_FAKE_ROOT) + "/" + variant;
}

DemoProcess::DemoProcess(const RunOptions& options) : dir_(MakeTempDir()) {
  // Keys sent after the program has ended (a failed bring-up, a quit) must fail the write with
  // EPIPE, not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (!options.script.empty()) WriteFile(dir_ + "/script.txt", options.script);

  std::vector<std::string> argStrings{options.program};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings = ChildEnvironment(options, dir_);
  std::vector<char*> argv, envp;
  for (std::string& s : argStrings)
    argv.push_back(&s[0]);
  for (std::string& s : envStrings)
    envp.push_back(&s[0]);
  argv.push_back(nullptr);
  envp.push_back(nullptr);

  int childIn = -1, childOut = -1;
  if (options.terminal) {
    // Output post-processing off, so that the bytes read are the bytes written.
    termios settings{};
    int master = -1;
    if (openpty(&master, &terminal_, nullptr, nullptr, nullptr) != 0)
      throw std::runtime_error("openpty failed");
    tcgetattr(terminal_, &settings);
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(terminal_, TCSANOW, &settings);
    tcgetattr(terminal_, &initialSettings_);
    input_ = output_fd_ = master;
  } else {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    childIn = in[0];
    input_ = in[1];
    childOut = out[1];
    output_fd_ = out[0];
  }

  pid_ = fork();
  if (pid_ == 0) {
    if (options.terminal) {
      setsid();
      ioctl(terminal_, TIOCSCTTY, 0);
      dup2(terminal_, 0);
      dup2(terminal_, 1);
      dup2(terminal_, 2);
    } else {
      dup2(childIn, 0);
      dup2(childOut, 1);
    }
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (childIn >= 0) close(childIn);
  if (childOut >= 0) close(childOut);
  fcntl(output_fd_, F_SETFL, fcntl(output_fd_, F_GETFL) | O_NONBLOCK);
}

DemoProcess::~DemoProcess() {
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (input_ >= 0 && input_ != output_fd_) close(input_);
  if (output_fd_ >= 0) close(output_fd_);
  if (terminal_ >= 0) close(terminal_);
  std::error_code ignored;
  std::filesystem::remove_all(dir_, ignored);
}

void DemoProcess::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(input_, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void DemoProcess::CloseInput() {
  if (terminal_ < 0 && input_ >= 0) {
    close(input_);
    input_ = -1;
  }
}

// Reads what is there, waiting up to timeoutMs for something; false when nothing more can come.
bool DemoProcess::ReadSome(int timeoutMs) {
  pollfd fd{output_fd_, POLLIN, 0};
  if (poll(&fd, 1, timeoutMs) <= 0) return true;
  char buffer[4096];
  bool gotSome = false;
  for (;;) {
    const ssize_t n = read(output_fd_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<size_t>(n));
      gotSome = true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return gotSome;  // end of the pipe
  }
}

bool DemoProcess::WaitForOutput(const std::string& pattern, size_t from, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto found = [&] { return output_.size() >= from && output_.find(pattern, from) != std::string::npos; };
  while (!found()) {
    if (exited_) {
      Drain(deadline);
      return found();
    }
    if (RemainingMs(deadline) == 0) return false;
    ReadSome(20);
    if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  }
  return true;
}

void DemoProcess::Pump(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!exited_ && RemainingMs(deadline) > 0) {
    ReadSome(std::min(20, RemainingMs(deadline)));
    if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
  }
}

int DemoProcess::WaitForExit(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!exited_) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
      exited_ = true;
      break;
    }
    if (RemainingMs(deadline) == 0) return -1;
    ReadSome(20);
  }
  Drain(deadline);
  return status_;
}

// After the exit: a pipe is read to its end; the terminal holds what was written, since the test
// keeps its slave side open.
void DemoProcess::Drain(std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd fd{output_fd_, POLLIN, 0};
    const bool ready = poll(&fd, 1, terminal_ >= 0 ? 0 : RemainingMs(deadline)) > 0;
    if (!ready || !ReadSome(0)) return;
  }
}

std::string DemoProcess::CallLog() const {
  return ReadFile(dir_ + "/calls.log");
}

termios DemoProcess::TerminalSettings() const {
  termios settings{};
  tcgetattr(terminal_, &settings);
  return settings;
}

Outcome RunWithKeys(const RunOptions& options, const std::string& keys) {
  DemoProcess process(options);
  process.Send(keys);
  process.CloseInput();
  const int status = process.WaitForExit();
  Outcome outcome;
  outcome.exitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.output = process.Output();
  outcome.log = process.CallLog();
  return outcome;
}

std::string WithoutStatusLines(const std::string& output) {
  std::string kept;
  for (size_t i = 0; i < output.size();) {
    if (output[i] == '\r') {
      const size_t end = output.find_first_of("\r\n", i + 1);
      i = end == std::string::npos ? output.size() : end;
    } else {
      kept += output[i++];
    }
  }
  return kept;
}

std::vector<std::string> StatusLines(const std::string& output) {
  std::vector<std::string> lines;
  for (size_t i = output.find('\r'); i != std::string::npos; i = output.find('\r', i + 1)) {
    const size_t end = output.find_first_of("\r\n", i + 1);
    lines.push_back(output.substr(i, end == std::string::npos ? std::string::npos : end - i));
  }
  return lines;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line))
    lines.push_back(line);
  return lines;
}

std::vector<std::string> WithoutStatusQueries(const std::string& log) {
  static const std::vector<std::string> kStatusQueries = {
      "OpusPlayer_GetPositionMs(player)",   "OpusPlayer_GetTotalMs(player)",
      "OpusPlayer_GetVolume(player)",       "OpusPlayer_GetPan(player)",
      "OpusPlayer_GetPlaybackRate(player)", "OpusPlayer_IsMuted(player)",
      "OpusPlayer_IsPaused(player)"};
  const std::vector<std::string> lines = Lines(log);
  std::vector<std::string> kept;
  for (size_t i = 0; i < lines.size();) {
    if (i + kStatusQueries.size() <= lines.size() &&
        std::equal(kStatusQueries.begin(), kStatusQueries.end(), lines.begin() + static_cast<long>(i))) {
      i += kStatusQueries.size();
    } else {
      kept.push_back(lines[i++]);
    }
  }
  return kept;
}

}  // namespace demo_test
