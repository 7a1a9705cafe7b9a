/*
 * Starts the program under test as a child process, feeds it input through a pipe or
 * pseudo-terminal and gathers what it prints. The constructor prepares the script, environment and
 * descriptors before forking. The waiting methods then alternate short reads with a check for the
 * child's exit, sharing the collected output and the exit state. Once an exit is noted, the
 * remaining output is drained before a result is given. Separate helpers manage temporary
 * directories and take the output and call log apart for comparison.
 */
#include "demo_process.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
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

// POSIX leaves the declaration of this variable to the program that uses it.
extern char** environ;

namespace demo_test {
namespace {

// "tavrine-demo-<pid>-": the directories of this process, told apart from other programs'.
std::string TempPrefix() {
  // The closing dash keeps pid 12 from matching the directories of pid 123.
  return "tavrine-demo-" + std::to_string(getpid()) + "-";
}

std::string CreateTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / (TempPrefix() + "XXXXXX")).string();
  // mkdtemp replaces the six X's in place, so afterwards the pattern itself is the directory's
  // name.
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// The directories MakeTempDir handed out, removed when the program exits.
class HandedOutDirs {
 public:
  ~HandedOutDirs() {
    for (const std::string& dir : dirs_) {
      // The overload taking an error code does not report a failed removal by throwing, which
      // would end the program when it happens in a destructor.
      std::error_code ignored;
      std::filesystem::remove_all(dir, ignored);
    }
  }
  void Add(const std::string& dir) { dirs_.push_back(dir); }

 private:
  std::vector<std::string> dirs_;
};

}  // namespace

TempDir::TempDir() : path_(CreateTempDir()) {}

TempDir::~TempDir() {
  Remove();
}

TempDir::TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) {
  // An empty path means that nothing is owned. A moved-from string has no guaranteed value, so
  // without this the old owner might remove the new owner's directory.
  other.path_.clear();
}

TempDir& TempDir::operator=(TempDir&& other) noexcept {
  // Without this check, moving an object onto itself would delete its own directory.
  if (this != &other) {
    Remove();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

void TempDir::Remove() {
  if (path_.empty()) return;
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
  path_.clear();
}

std::string MakeTempDir() {
  // Built on the first call and destroyed at normal exit, so the list outlives the callers that
  // hold only a name.
  static HandedOutDirs handedOut;
  std::string dir = CreateTempDir();
  handedOut.Add(dir);
  return dir;
}

std::vector<std::string> LeftoverTempDirs() {
  std::vector<std::string> found;
  const std::string prefix = TempPrefix();
  // If the directory cannot be opened, the iterator equals the end iterator and the result is an
  // empty list, not an exception.
  std::error_code error;
  for (const auto& entry :
       std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) == 0) found.push_back(entry.path().string());
  }
  return found;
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
    // Values inherited from the shell that runs the tests are dropped, so only the options decide
    // which library, script and log the program sees.
    if (text.rfind("LD_LIBRARY_PATH=", 0) == 0 || text.rfind("TAVRINE_FAKE_", 0) == 0) continue;
    env.push_back(text);
  }
  if (!options.libraryDir.empty()) env.push_back("LD_LIBRARY_PATH=" + options.libraryDir);
  if (!options.script.empty()) env.push_back("TAVRINE_FAKE_SCRIPT=" + dir + "/script.txt");
  if (options.logCalls) env.push_back("TAVRINE_FAKE_LOG=" + dir + "/calls.log");
  env.insert(env.end(), options.env.begin(), options.env.end());
  return env;
}

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  // Clamped at zero because poll takes a negative timeout as "wait forever". Less than a whole
  // millisecond also counts as zero.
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

namespace {

// In the forked child, before exec: what the program inherits besides its descriptors.
// Async-signal-safe calls only.
void PrepareChild(const std::vector<int>& ignoredSignals) {
  // The signal mask and ignored signals survive execve, so they are reset here; otherwise the
  // program would inherit the harness's ignored SIGPIPE. The requested signals are ignored last,
  // so that a requested SIGPIPE stays ignored.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  for (int signalNumber : ignoredSignals)
    signal(signalNumber, SIG_IGN);
  // Signals that dump core are part of the tests: no core files in the build tree.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
}

// The stand-in shell's report of a wait status, or the program's pid first.
void Report(int fd, int value) {
  // A pipe write this small is atomic, so the reader gets whole integers and only an interrupted
  // call needs repeating.
  while (write(fd, &value, sizeof value) < 0 && errno == EINTR) {
  }
}

}  // namespace

DemoProcess::DemoProcess(const RunOptions& options) {
  // Keys sent after the program has ended (a failed bring-up, a quit) must fail the write with
  // EPIPE, not kill the test with SIGPIPE.
  signal(SIGPIPE, SIG_IGN);
  if (!options.script.empty()) WriteFile(dir_.Path("script.txt"), options.script);

  // The argument and environment arrays are built before the fork because the child must not
  // allocate memory. The pointers lead into these strings, so neither vector may change once they
  // are taken.
  std::vector<std::string> argStrings{options.program};
  argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
  std::vector<std::string> envStrings = ChildEnvironment(options, dir_.Path());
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
    winsize size{};
    size.ws_col = static_cast<unsigned short>(options.columns);
    size.ws_row = 24;
    if (openpty(&master, &terminal_, nullptr, nullptr, options.columns > 0 ? &size : nullptr) != 0)
      throw std::runtime_error("openpty failed");
    // Keeps the program from holding the master side of its own terminal after exec.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    tcgetattr(terminal_, &settings);
    // With post-processing on, a newline could arrive as "\r\n", and the status line helpers would
    // take its "\r" for the start of a segment.
    settings.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tcsetattr(terminal_, TCSANOW, &settings);
    // Read back after the change, so a later comparison shows only what the program altered.
    tcgetattr(terminal_, &initialSettings_);
    if (options.holdOutput) SuspendOutput();
    // Both members may hold the same descriptor, which is why closing code compares them first.
    input_ = output_fd_ = master;
    if (options.outputToPipe) {
      int out[2];
      if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      childOut = out[1];
      output_fd_ = out[0];
    }
  } else {
    int in[2] = {-1, -1}, out[2];
    // With an input file in[1] stays -1, so input_ is -1 too: Send fails on its first write and
    // CloseInput has nothing to close.
    if (options.inputFile.empty() ? pipe2(in, O_CLOEXEC) != 0
                                  : (in[0] = open(options.inputFile.c_str(), O_RDONLY | O_CLOEXEC)) < 0)
      throw std::runtime_error("no standard input for the program");
    if (pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    childIn = in[0];
    input_ = in[1];
    childOut = out[1];
    output_fd_ = out[0];
  }

  const int errorFd = options.errorFile.empty()
                          ? -1
                          : open(options.errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  // The program's side, in a forked child (async-signal-safe calls only).
  const auto runProgram = [&] {
    // The descriptors made by dup2 do not carry the close-on-exec flag, so 0, 1 and 2 survive exec
    // while the pipe ends they were copied from are closed. The error file comes last, to override
    // the terminal.
    if (options.terminal) {
      dup2(terminal_, 0);
      dup2(options.outputToPipe ? childOut : terminal_, 1);
      dup2(terminal_, 2);
    } else {
      dup2(childIn, 0);
      dup2(childOut, 1);
    }
    if (errorFd >= 0) dup2(errorFd, 2);
    PrepareChild(options.ignoredSignals);
    // execve returns only on failure. _exit then skips the exit handlers inherited from the test,
    // which would remove directories the parent still uses.
    execve(argv[0], argv.data(), envp.data());
    _exit(127);
  };

  if (options.terminal && options.jobControl) {
    // The stand-in shell leads the terminal's session and starts the program as its foreground
    // job, then reports the program's pid and every change of its state.
    int reports[2];
    if (pipe2(reports, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    shell_ = fork();
    if (shell_ == 0) {
      // Only the program may hold the reading ends: "head" closing the pipe must reach it.
      close(reports[0]);
      if (output_fd_ != input_) close(output_fd_);
      close(input_);
      // Only a session leader without a terminal can acquire one, so the session must be created
      // before the ioctl.
      setsid();
      ioctl(terminal_, TIOCSCTTY, 0);
      const pid_t job = fork();
      if (job == 0) {
        // The shell makes the same call for the job below; whichever process runs first, the group
        // exists before either goes on.
        setpgid(0, 0);
        // Taking the terminal from the background needs SIGTTOU held off.
        sigset_t ttou, before;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        sigprocmask(SIG_BLOCK, &ttou, &before);
        tcsetpgrp(terminal_, getpid());
        sigprocmask(SIG_SETMASK, &before, nullptr);
        runProgram();
      }
      setpgid(job, job);
      Report(reports[1], job);
      for (;;) {
        int status = 0;
        const pid_t changed = waitpid(job, &status, WUNTRACED | WCONTINUED);
        if (changed < 0 && errno == EINTR) continue;
        if (changed < 0) _exit(1);
        Report(reports[1], status);
        // The final status is reported before the shell ends, so the reader sees it ahead of the
        // end of the pipe.
        if (WIFEXITED(status) || WIFSIGNALED(status)) _exit(0);
      }
    }
    // With this copy closed, the pipe ends when the shell does, and the read below cannot wait
    // forever for a pid.
    close(reports[1]);
    jobStatus_ = reports[0];
    int job = -1;
    while (read(jobStatus_, &job, sizeof job) < 0 && errno == EINTR) {
    }
    pid_ = job;
    // The first read had to block for the pid. From here on CheckExit polls the pipe and must
    // return at once when it is empty.
    fcntl(jobStatus_, F_SETFL, fcntl(jobStatus_, F_GETFL) | O_NONBLOCK);
  } else {
    pid_ = fork();
    if (pid_ == 0) {
      if (options.terminal) {
        setsid();
        ioctl(terminal_, TIOCSCTTY, 0);
      }
      runProgram();
    }
  }
  if (errorFd >= 0) close(errorFd);
  if (childIn >= 0) close(childIn);
  // If the parent kept the writing end, the output pipe would never reach its end after the
  // program exits.
  if (childOut >= 0) close(childOut);
  // ReadSome reads until nothing is left, which needs a read that fails with EAGAIN instead of
  // blocking.
  fcntl(output_fd_, F_SETFL, fcntl(output_fd_, F_GETFL) | O_NONBLOCK);
}

DemoProcess::~DemoProcess() {
  // After a noted exit the pid has been reaped and may belong to another process, so it is not
  // signalled. Under job control the program is the shell's child, and the shell reaps it.
  if (!exited_ && pid_ > 0) {
    kill(pid_, SIGKILL);
    if (shell_ < 0) waitpid(pid_, nullptr, 0);
  }
  if (shell_ > 0) {
    // The shell ends once it has seen the program end.
    waitpid(shell_, nullptr, 0);
    close(jobStatus_);
  }
  if (input_ >= 0 && input_ != output_fd_) close(input_);
  if (output_fd_ >= 0) close(output_fd_);
  if (terminal_ >= 0) close(terminal_);
}

void DemoProcess::CheckExit() {
  if (exited_) return;
  if (shell_ < 0) {
    if (waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
    return;
  }
  int status = 0;
  // Reads every report waiting in the pipe. Stops and continues are queued in order for
  // WaitForJobChange; any other status is the program's end.
  while (!exited_ && read(jobStatus_, &status, sizeof status) == static_cast<ssize_t>(sizeof status)) {
    if (WIFSTOPPED(status) || WIFCONTINUED(status)) {
      jobChanges_.push_back(status);
    } else {
      status_ = status;
      exited_ = true;
    }
  }
}

void DemoProcess::Send(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = write(input_, bytes.data() + sent, bytes.size() - sent);
    if (n < 0 && errno == EINTR) continue;
    // A failed write ends the sending without an error, since a program that has already quit is
    // an expected case.
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

void DemoProcess::CloseInput() {
  // On a terminal the input is the master side, which also carries the output, so it stays open.
  if (terminal_ < 0 && input_ >= 0) {
    close(input_);
    input_ = -1;
  }
}

// Reads what is there, waiting up to timeoutMs for something; false when nothing more can come.
bool DemoProcess::ReadSome(int timeoutMs) {
  pollfd fd{output_fd_, POLLIN, 0};
  // A timeout returns true because output may still come; false is kept for the end of the stream.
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
    // If bytes arrived just before the end, this call still reports success and the next one
    // reports the end.
    return gotSome;  // end of the pipe
  }
}

bool DemoProcess::WaitForOutput(const std::string& pattern, size_t from, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  auto found = [&] { return output_.size() >= from && output_.find(pattern, from) != std::string::npos; };
  while (!found()) {
    if (exited_) {
      // The program can exit with output still unread, so the rest is collected before the pattern
      // is judged missing.
      Drain(deadline);
      return found();
    }
    if (RemainingMs(deadline) == 0) return false;
    // Short slices let the loop notice an exit or the deadline even while the program prints
    // nothing.
    ReadSome(20);
    CheckExit();
  }
  return true;
}

void DemoProcess::Pump(int ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (!exited_ && RemainingMs(deadline) > 0) {
    ReadSome(std::min(20, RemainingMs(deadline)));
    CheckExit();
  }
}

int DemoProcess::WaitForExit(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    CheckExit();
    if (exited_) break;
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
    // A terminal is not waited for: with its slave side open no end would be signalled, and the
    // wait would use up the whole deadline.
    const bool ready = poll(&fd, 1, terminal_ >= 0 ? 0 : RemainingMs(deadline)) > 0;
    if (!ready || !ReadSome(0)) return;
  }
}

std::string DemoProcess::CallLog() const {
  return ReadFile(dir_.Path("calls.log"));
}

termios DemoProcess::TerminalSettings() const {
  termios settings{};
  tcgetattr(terminal_, &settings);
  return settings;
}

void DemoProcess::CloseOutput() {
  if (output_fd_ >= 0 && output_fd_ != input_) {
    close(output_fd_);
    // poll skips a negative descriptor, so later waits simply sleep out their slices and still
    // notice the exit.
    output_fd_ = -1;
  }
}

void DemoProcess::ResumeOutput() {
  tcflow(terminal_, TCOON);
}

void DemoProcess::SuspendOutput() {
  tcflow(terminal_, TCOOFF);
}

void DemoProcess::SetTerminalSettings(const termios& settings) {
  tcsetattr(terminal_, TCSANOW, &settings);
}

bool DemoProcess::WaitForTerminalSettings(const std::function<bool(const termios&)>& condition,
                                          int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition(TerminalSettings())) {
    if (RemainingMs(deadline) == 0) return false;
    // Output is read while waiting, since a program blocked on a full terminal could not go on to
    // change the settings.
    ReadSome(std::min(10, RemainingMs(deadline)));
    CheckExit();
  }
  return true;
}

bool DemoProcess::WaitForInputQueued(size_t bytes, int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int waiting = 0;
    if (ioctl(terminal_, TIOCINQ, &waiting) == 0 && static_cast<size_t>(waiting) >= bytes) return true;
    if (RemainingMs(deadline) == 0) return false;
    ReadSome(std::min(10, RemainingMs(deadline)));
    CheckExit();
  }
}

int DemoProcess::WaitForJobChange(int timeoutMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    CheckExit();
    // Queued changes are handed out before the exit is looked at, so a stop followed quickly by
    // the end is not lost. Each call takes one change.
    if (!jobChanges_.empty()) {
      const int status = jobChanges_.front();
      jobChanges_.pop_front();
      return status;
    }
    if (exited_ || shell_ < 0 || RemainingMs(deadline) == 0) return -1;
    ReadSome(std::min(10, RemainingMs(deadline)));
  }
}

Outcome RunWithKeys(const RunOptions& options, const std::string& keys) {
  DemoProcess process(options);
  process.Send(keys);
  // This ends the input only on pipes, so a run with a terminal needs a quitting key among the
  // keys.
  process.CloseInput();
  const int status = process.WaitForExit();
  Outcome outcome;
  // Status 256 is a normal exit with code 1; a timeout or death by signal gives -1.
  outcome.exitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.output = process.Output();
  outcome.log = process.CallLog();
  return outcome;
}

std::string WithoutStatusLines(const std::string& output) {
  std::string kept;
  for (size_t i = 0; i < output.size();) {
    if (output[i] == '\r') {
      // The search stops at the terminator without consuming it, so "a\rST\nb" becomes "a\nb" and
      // back-to-back segments are each skipped in turn.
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
    // Each segment keeps its leading "\r": "\rA\rB\n" gives "\rA" and "\rB". One cut off by the
    // end of the output is included.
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
    // Only a complete run of the seven queries in this order is removed. An interrupted refresh
    // stays in the result, as does a single query made for another reason.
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

namespace demo_test {

int FullRows(const std::string& output, int columns) {
  int full = 0, column = 0;
  for (size_t i = 0; i < output.size();) {
    const unsigned char lead = static_cast<unsigned char>(output[i]);
    char32_t c = lead;
    size_t length = 1;
    if (lead >= 0xF0) {
      length = 4, c = lead & 0x07;
    } else if (lead >= 0xE0) {
      length = 3, c = lead & 0x0F;
    } else if (lead >= 0xC0) {
      length = 2, c = lead & 0x1F;
    }
    // Each continuation byte adds six bits: E9 9F B3 starts as 9, becomes 0x25F and ends as
    // 0x97F3. A sequence cut off by the end of the text uses the bytes it has.
    for (size_t k = 1; k < length && i + k < output.size(); ++k)
      c = (c << 6) | (static_cast<unsigned char>(output[i + k]) & 0x3F);
    i += length;
    if (c == '\r' || c == '\n') {
      column = 0;
    } else if (c >= 0x20 && !(c >= 0x7F && c < 0xA0)) {
      const int width = c >= 0x1100 ? 2 : 1;
      // With 10 columns, a narrow character at column 9 fills the row and the next starts at 0. A
      // wide one at column 9 does not fit, so it moves down whole and leaves the column at 2.
      if (column + width >= columns) {
        ++full;  // a character that does not fit goes to the next row whole
        column = column + width > columns ? width : 0;
      } else {
        column += width;
      }
    }
  }
  return full;
}

}  // namespace demo_test
