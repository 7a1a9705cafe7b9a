// Runs the real tavrine_sample against the fake library, through pipes or a pseudo-terminal, and
// collects its output bytes, its exit status and the fake's call log.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace demo_test {

// Where the build put the programs and the fake library variants (compile definitions).
std::string IsolatedProgram();                    // a copy of tavrine_sample with no library beside it
std::string ProgramBesideFake();                  // a copy with the full fake beside it
std::string FakeDir(const std::string& variant);  // e.g. "full", "no_set_callbacks"

// A fresh directory under the system's temporary directory, removed with everything in it when
// the owner goes out of scope.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(TempDir&& other) noexcept;
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& Path() const { return path_; }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  void Remove();
  std::string path_;
};

// A fresh directory like TempDir's, for a caller that keeps only its name: removed at the latest
// when the test program exits normally. Prefer TempDir.
std::string MakeTempDir();

// Every directory of this test program's (TempDir, MakeTempDir, DemoProcess) still present in the
// temporary directory; names carry the process id, so other programs' directories do not count.
std::vector<std::string> LeftoverTempDirs();

struct RunOptions {
  std::vector<std::string> args;             // after the program name
  std::string script;                        // the fake's script; empty for none
  std::string libraryDir = FakeDir("full");  // LD_LIBRARY_PATH; empty leaves it unset
  std::string program = IsolatedProgram();
  bool terminal = false;         // stdin, stdout and stderr on a pseudo-terminal
  int columns = 0;               // terminal: its width (24 rows); 0 leaves the size unset (0 x 0)
  std::vector<std::string> env;  // extra NAME=value entries for the program's environment

  // The program starts with these signals ignored, as under nohup or a shell's background job.
  // Every other signal has its default action (the harness's own SIG_IGN of SIGPIPE is not
  // passed on), and no core file is written.
  std::vector<int> ignoredSignals;
  // Terminal only: standard output goes to a pipe (as in "tavrine_sample ... | head"); standard
  // input and standard error stay on the terminal. Output() is what came through the pipe.
  bool outputToPipe = false;
  // Terminal only: the terminal's output is suspended before the program starts (its first
  // write blocks) until ResumeOutput(). A gate that holds the program inside its bring-up.
  bool holdOutput = false;
  // Terminal only: the program runs as a foreground job under a stand-in shell in the terminal's
  // session, so that Ctrl+Z and SIGTSTP really stop it (a session leader's orphaned process
  // group ignores them). Pid() is the program's; see WaitForJobChange.
  bool jobControl = false;
  // Standard error goes to this file (created or emptied) instead of the test's own.
  std::string errorFile;
  // False: the fake keeps no call log (CallLog() is empty), so that its file writes do not count
  // in what a test measures of the program.
  bool logCalls = true;
  // Pipes only: standard input is this file, opened for reading (a regular file, /dev/null),
  // instead of a pipe; Send and CloseInput then do nothing.
  std::string inputFile;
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
  const std::string& Dir() const { return dir_.Path(); }

  // outputToPipe: closes the reading end, as "head" does once it has its lines.
  void CloseOutput();
  // holdOutput: lets the program's output go on (and suspends it again).
  void ResumeOutput();
  void SuspendOutput();
  // Terminal: changes its settings from outside, as a shell does when it takes it back.
  void SetTerminalSettings(const termios& settings);
  // Terminal: waits until its settings satisfy `condition`, reading output meanwhile.
  bool WaitForTerminalSettings(const std::function<bool(const termios&)>& condition, int timeoutMs = 30000);
  // Terminal: waits until at least `bytes` sent bytes wait unread in its input queue, that is,
  // until the terminal has taken them in (and echoed them if it echoes).
  bool WaitForInputQueued(size_t bytes, int timeoutMs = 30000);
  // jobControl: the next stop or continue of the program, as a wait status (WIFSTOPPED,
  // WIFCONTINUED); -1 on timeout or when the program has ended instead.
  int WaitForJobChange(int timeoutMs = 30000);

 private:
  bool ReadSome(int timeoutMs);
  void Drain(std::chrono::steady_clock::time_point deadline);
  void CheckExit();  // notes an exit (and, under jobControl, stops and continues)

  TempDir dir_;
  pid_t pid_ = -1;
  pid_t shell_ = -1;    // jobControl: the stand-in shell, our child and the program's parent
  int jobStatus_ = -1;  // jobControl: the shell's reports of the program's wait statuses
  std::deque<int> jobChanges_;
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

// How often the output, shown on a terminal `columns` wide, would fill a row to its last column
// (where a console wraps, at once or at the next character): 0 when no row ever wraps or scrolls
// but by a newline. "\r" returns to the row's start, "\n" starts the next row; a code point from
// U+1100 on counts two columns (so every CJK character does, and a few narrow ones are counted
// wide, erring towards a wrap).
int FullRows(const std::string& output, int columns);

}  // namespace demo_test
