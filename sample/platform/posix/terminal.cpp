#include "platform/posix/terminal.h"

#include <signal.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kRestoringSignals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kSignalCount = sizeof kRestoringSignals / sizeof kRestoringSignals[0];

// Written only while no handler is installed; read by the handlers.
struct SavedTerminal {
  int fd = -1;
  termios settings{};
  struct sigaction previous[kSignalCount] {};
};
SavedTerminal saved;
volatile sig_atomic_t haveSaved = 0;

// Async-signal-safe: tcsetattr, then the default action of the same signal. SA_RESETHAND has
// already reset the action and SA_NODEFER leaves the signal unblocked, so raise ends the process
// here, with the signal as its cause.
void RestoreAndDie(int signalNumber) {
  if (haveSaved) tcsetattr(saved.fd, TCSANOW, &saved.settings);
  raise(signalNumber);
}

}  // namespace

bool EnterKeyInputMode(int fd) {
  if (haveSaved || !isatty(fd)) return false;
  if (tcgetattr(fd, &saved.settings) != 0) return false;
  saved.fd = fd;

  termios keys = saved.settings;
  keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
  keys.c_lflag |= ISIG;
  keys.c_cc[VMIN] = 1;
  keys.c_cc[VTIME] = 0;

  haveSaved = 1;
  struct sigaction action {};
  action.sa_handler = RestoreAndDie;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (int i = 0; i < kSignalCount; ++i) {
    // A signal the parent set to be ignored (nohup, background jobs) stays ignored.
    sigaction(kRestoringSignals[i], nullptr, &saved.previous[i]);
    if (saved.previous[i].sa_handler != SIG_IGN) sigaction(kRestoringSignals[i], &action, nullptr);
  }

  if (tcsetattr(fd, TCSANOW, &keys) != 0) {
    RestoreTerminal();
    return false;
  }
  return true;
}

void RestoreTerminal() {
  if (!haveSaved) return;
  tcsetattr(saved.fd, TCSANOW, &saved.settings);
  for (int i = 0; i < kSignalCount; ++i)
    sigaction(kRestoringSignals[i], &saved.previous[i], nullptr);
  haveSaved = 0;
}
