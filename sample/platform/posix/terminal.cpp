#include "platform/posix/terminal.h"

#include <pthread.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// Signals whose default action ends the process: the terminal is put back first.
constexpr int kEndingSignals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM, SIGPIPE,
                                  SIGABRT, SIGSEGV, SIGBUS,  SIGFPE,  SIGILL};
// Signals a fault raises: when the kernel sent one, returning from the handler runs the faulting
// instruction again, now with the handler that was there before us or the default action.
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

constexpr int kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];

// Written by EnterKeyInputMode only while `keyMode` is 0; read by the handlers only while it is 1.
struct SavedTerminal {
  int fd = -1;
  termios original{};
  termios keys{};
};
SavedTerminal saved;

// Written once, before any of our handlers is installed; read by the handlers.
struct InstalledHandlers {
  struct sigaction previousEnding[kEndingCount] {};
  struct sigaction stop {};  // ours for SIGTSTP, put back after each stop
};
InstalledHandlers handlers;
bool handlersInstalled = false;  // main thread only

// 1 while the program wants key mode. Handlers may run on any thread of the process.
std::atomic<int> keyMode{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers read keyMode");

// A process in the background may not change the terminal (it would be stopped by SIGTTOU). The
// shell that put it there has taken the terminal back with its own settings. With no job control
// on this terminal (tcgetpgrp fails), nothing stops us. Async-signal-safe.
bool MayChangeTerminal() {
  const pid_t foreground = tcgetpgrp(saved.fd);
  return foreground < 0 || foreground == getpgrp();
}

// Async-signal-safe.
void ApplyIfInKeyMode(const termios& settings) {
  if (keyMode.load() != 0 && MayChangeTerminal()) tcsetattr(saved.fd, TCSANOW, &settings);
}

bool IsFault(int signalNumber) {
  for (int fault : kFaultSignals) {
    if (fault == signalNumber) return true;
  }
  return false;
}

// Async-signal-safe. SA_RESETHAND has reset the action and SA_NODEFER leaves the signal
// unblocked, so once the previous action is back, raise delivers the signal again at once.
void RestoreAndEnd(int signalNumber, siginfo_t* info, void*) {
  ApplyIfInKeyMode(saved.original);
  for (int i = 0; i < kEndingCount; ++i) {
    if (kEndingSignals[i] == signalNumber) sigaction(signalNumber, &handlers.previousEnding[i], nullptr);
  }
  if (IsFault(signalNumber) && info != nullptr && info->si_code > 0) return;  // faults again
  raise(signalNumber);
}

// Async-signal-safe: the terminal as it was, a real stop by the default action (the shell sees
// the job stopped by SIGTSTP), and after SIGCONT our handler and key mode again. In an orphaned
// process group the kernel discards the stop, and this returns at once.
void RestoreAndStop(int) {
  const int savedErrno = errno;
  ApplyIfInKeyMode(saved.original);

  struct sigaction byDefault {};
  byDefault.sa_handler = SIG_DFL;
  sigemptyset(&byDefault.sa_mask);
  sigaction(SIGTSTP, &byDefault, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);  // this thread takes it at once: the whole process stops here

  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  sigaction(SIGTSTP, &handlers.stop, nullptr);
  ApplyIfInKeyMode(saved.keys);
  errno = savedErrno;
}

// Async-signal-safe. Also runs after a stop we did not see coming (SIGSTOP), and when the
// process is continued in the background, where it leaves the terminal to the shell until the
// next SIGCONT (fg).
void ReenterKeyMode(int) {
  const int savedErrno = errno;
  ApplyIfInKeyMode(saved.keys);
  errno = savedErrno;
}

// Installs `action` for `signalNumber` unless the signal is ignored; `previous` gets what was there.
void InstallUnlessIgnored(int signalNumber, const struct sigaction& action, struct sigaction* previous) {
  struct sigaction current {};
  sigaction(signalNumber, nullptr, &current);
  if (previous != nullptr) *previous = current;
  if (current.sa_handler != SIG_IGN) sigaction(signalNumber, &action, nullptr);
}

void InstallHandlers() {
  if (handlersInstalled) return;
  handlersInstalled = true;

  struct sigaction ending {};
  ending.sa_sigaction = RestoreAndEnd;
  sigemptyset(&ending.sa_mask);
  ending.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_NODEFER;
  for (int i = 0; i < kEndingCount; ++i) {
    handlers.previousEnding[i].sa_handler = SIG_DFL;
    InstallUnlessIgnored(kEndingSignals[i], ending, &handlers.previousEnding[i]);
  }

  // The two job-control handlers do not interrupt each other on one thread.
  sigset_t jobControl;
  sigemptyset(&jobControl);
  sigaddset(&jobControl, SIGTSTP);
  sigaddset(&jobControl, SIGCONT);

  handlers.stop.sa_handler = RestoreAndStop;
  handlers.stop.sa_mask = jobControl;
  handlers.stop.sa_flags = SA_RESTART;
  InstallUnlessIgnored(SIGTSTP, handlers.stop, nullptr);

  struct sigaction resume {};
  resume.sa_handler = ReenterKeyMode;
  resume.sa_mask = jobControl;
  resume.sa_flags = SA_RESTART;
  InstallUnlessIgnored(SIGCONT, resume, nullptr);
}

}  // namespace

bool EnterKeyInputMode(int fd) {
  if (keyMode.load() != 0) return fd == saved.fd;
  if (!isatty(fd)) return false;
  termios original{};
  if (tcgetattr(fd, &original) != 0) return false;

  termios keys = original;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_lflag |= ISIG;
  keys.c_iflag &= ~static_cast<tcflag_t>(IXON);
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;

  saved.fd = fd;
  saved.original = original;
  saved.keys = keys;
  InstallHandlers();
  // From here on a handler puts `original` back; setting it now is harmless, and a signal
  // between the flag and the change finds the terminal unchanged.
  keyMode.store(1);
  if (tcsetattr(fd, TCSANOW, &keys) != 0) {
    RestoreTerminal();
    return false;
  }
  return true;
}

void DiscardTypedInput() {
  if (keyMode.load() != 0) tcflush(saved.fd, TCIFLUSH);
}

void RestoreTerminal() {
  if (keyMode.load() == 0) return;
  tcsetattr(saved.fd, TCSANOW, &saved.original);
  keyMode.store(0);
  // Once more: a SIGCONT between the first change and the flag has entered key mode again.
  tcsetattr(saved.fd, TCSANOW, &saved.original);
}
