// The console for the length of the run. The narrow texts are stored in code page 932, so the
// console's output code page is 932 while the program runs and the previous one comes back on
// every exit: a return from wmain, exit(), and Ctrl+C, Ctrl+Break or closing the console window
// (which end the process through the system's default handler). The demo's own texts reach a
// console as Unicode (wide_output.cpp); the code page serves whatever else writes to it.
//
// A static object of the program itself (not of the support library, where the linker would
// drop it), built before wmain runs.
#include <windows.h>

#include <atomic>

namespace {

// 0: nothing to restore (no console, it was 932, or restored already). The control handler runs
// on a thread of its own, so whichever restores first takes it.
std::atomic<UINT> g_previousOutputCodePage{0};

void RestoreOutputCodePage() {
  const UINT previous = g_previousOutputCodePage.exchange(0);
  if (previous != 0) SetConsoleOutputCP(previous);
}

BOOL WINAPI OnConsoleControl(DWORD /*event*/) {
  RestoreOutputCodePage();
  return FALSE;  // the next handler, in the end the system's, ends the process
}

class ConsoleSession {
 public:
  ConsoleSession() {
    const UINT current = GetConsoleOutputCP();  // 0 without a console
    if (current != 0 && current != 932 && SetConsoleOutputCP(932) != 0) {
      g_previousOutputCodePage.store(current);
      SetConsoleCtrlHandler(&OnConsoleControl, TRUE);
    }
    // _kbhit sees no key until the console's input has been read or looked at once (found under
    // wine); one look costs nothing elsewhere.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    DWORD mode = 0;
    if (in != nullptr && in != INVALID_HANDLE_VALUE && GetConsoleMode(in, &mode) != 0) {
      INPUT_RECORD record;
      DWORD count = 0;
      PeekConsoleInputW(in, &record, 1, &count);
    }
  }
  ~ConsoleSession() { RestoreOutputCodePage(); }
  ConsoleSession(const ConsoleSession&) = delete;
  ConsoleSession& operator=(const ConsoleSession&) = delete;
};

const ConsoleSession g_session;

}  // namespace
