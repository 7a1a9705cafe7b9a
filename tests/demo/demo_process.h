// Runs the real tavrine_sample against the fake library, through pipes or a pseudo-terminal, and
// collects its output bytes, its exit status and the fake's call log.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <string>
#include <vector>

namespace demo_test {

// Where the build put the programs and the fake library variants (compile definitions).
std::string IsolatedProgram();                    // a copy of tavrine_sample with no library beside it
std::string ProgramBesideFake();                  // a copy with the full fake beside it
std::string FakeDir(const std::string& variant);  // e.g. "full", "no_set_callbacks"

// A fresh directory under the system's temporary directory.
std::string MakeTempDir();

struct RunOptions {
  std::vector<std::string> args;             // after the program name
  std::string script;                        // the fake's script; empty for none
  std::string libraryDir = FakeDir("full");  // LD_LIBRARY_PATH; empty leaves it unset
  std::string program = IsolatedProgram();
  bool terminal = false;         // stdin, stdout and stderr on a pseudo-terminal
  std::vector<std::string> env;  // extra NAME=value entries for the program's environment
};

class DemoProcess {
 public:
  explicit DemoProcess(const RunOptions& options);
  ~DemoProcess();
  DemoProcess(const DemoProcess&) = delete;
  DemoProcess& operator=(const DemoProcess&) = delete;

  void Send(const std::string& bytes);
  void CloseInput();  // pipes only: end of input

  // Reads output until `pattern` occurs at or after byte `from`; false on timeout or exit.
  bool WaitForOutput(const std::string& pattern, size_t from = 0, int timeoutMs = 30000);
  // Keeps reading output for `ms` milliseconds (so a long-running program never blocks on it).
  void Pump(int ms);
  // Reads all output until the program has exited; returns its wait status, or -1 on timeout.
  int WaitForExit(int timeoutMs = 30000);

  const std::string& Output() const { return output_; }
  std::string CallLog() const;       // the fake's log; empty when it was never loaded
  termios TerminalSettings() const;  // the pseudo-terminal's current settings
  const termios& InitialTerminalSettings() const { return initialSettings_; }  // before the start
  pid_t Pid() const { return pid_; }
  const std::string& Dir() const { return dir_; }

 private:
  bool ReadSome(int timeoutMs);
  void Drain(std::chrono::steady_clock::time_point deadline);

  std::string dir_;
  pid_t pid_ = -1;
  int input_ = -1;      // pipe to stdin, or the terminal's master side
  int output_fd_ = -1;  // pipe from stdout, or the master side again
  int terminal_ = -1;   // the terminal's slave side, kept open to read its settings
  termios initialSettings_{};
  int status_ = -1;
  bool exited_ = false;
  std::string output_;
};

struct Outcome {
  int exitCode = -1;  // -1 unless the program exited normally
  std::string output;
  std::string log;
};

// Pipes: sends `keys`, closes the input and waits for the end.
Outcome RunWithKeys(const RunOptions& options, const std::string& keys);

// The output without the status line's segments ("\r" up to the next "\r" or "\n").
std::string WithoutStatusLines(const std::string& output);
// Every status segment in the output, in order.
std::vector<std::string> StatusLines(const std::string& output);
// The call log's lines without the seven queries of each status refresh.
std::vector<std::string> WithoutStatusQueries(const std::string& log);
std::vector<std::string> Lines(const std::string& text);

}  // namespace demo_test
