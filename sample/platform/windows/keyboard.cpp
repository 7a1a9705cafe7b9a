#include "platform/keyboard.h"

#include <conio.h>
#include <windows.h>

namespace {

// When a record that may give a key waits in the console's input before _kbhit counts it, the
// key is looked for this often.
constexpr DWORD kPollMs = 20;
constexpr DWORD kPeekRecords = 64;

// Keys that _getch returns as a prefix and a second code, by their virtual-key codes: Page Up
// to Down (0x21-0x28), Insert, Delete and F1-F12.
bool IsPrefixedKey(WORD virtualKey) {
  return (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) || virtualKey == VK_INSERT ||
         virtualKey == VK_DELETE || (virtualKey >= VK_F1 && virtualKey <= VK_F12);
}

// A record _getch may make a key of: a key press with a character or of the prefixed kind.
bool MayGiveKey(const INPUT_RECORD& record) {
  if (record.EventType != KEY_EVENT) return false;
  const KEY_EVENT_RECORD& key = record.Event.KeyEvent;
  return key.bKeyDown && (key.uChar.UnicodeChar != 0 || IsPrefixedKey(key.wVirtualKeyCode));
}

// _kbhit, and besides it a key of the prefixed kind waiting in the console's input: some C
// runtimes' _kbhit (wine's) count only key presses that carry a character, so an arrow alone
// would wait there until another key came.
bool KeyWaiting(HANDLE input) {
  if (_kbhit() != 0) return true;
  INPUT_RECORD records[kPeekRecords];
  DWORD count = 0;
  if (!PeekConsoleInputW(input, records, kPeekRecords, &count)) return false;
  for (DWORD i = 0; i < count; ++i) {
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    if (records[i].EventType == KEY_EVENT && key.bKeyDown && IsPrefixedKey(key.wVirtualKeyCode)) return true;
  }
  return false;
}

// The console's input handle stays signalled while any record is queued, also one that gives no
// key (a release, a modifier press, focus, mouse, menu and size events), so those are read and
// dropped from the front of the queue: _getch would skip them anyway. True when the queue is then
// empty and a wait on the handle sleeps until new input; false when a record that may give a key
// is at its front though no key counts as waiting yet (it is left there, and the caller polls).
bool DropInputWithoutKeys(HANDLE input) {
  for (;;) {
    INPUT_RECORD records[kPeekRecords];
    DWORD count = 0;
    if (!PeekConsoleInputW(input, records, kPeekRecords, &count)) return false;
    if (count == 0) return true;
    DWORD drop = 0;
    while (drop < count && !MayGiveKey(records[drop]))
      ++drop;
    if (drop == 0) return false;
    DWORD read = 0;
    if (!ReadConsoleInputW(input, records, drop, &read) || read != drop || drop < count) return false;
  }
}

// Standard input that is not the console (a pipe, a file, NUL): a thread of its own blocks in
// ReadFile and hands what it read to the key loop through one buffer, so that the loop can sleep
// until input comes (a wait on an anonymous pipe's handle does not wait for data, and a peek at
// the pipe would have to be repeated on a timer). The reader wakes only for input, the loop for
// input and its own timeout. The reader is made once per process and never joined: at the end it
// may be blocked in a read that only the writer's next byte or the process's exit ends, and what
// it reads then is never used.
struct InputReader {
  HANDLE input = nullptr;
  HANDLE filled = nullptr;   // manual reset: the buffer holds bytes, or the end; the loop's turn
  HANDLE emptied = nullptr;  // auto reset: the loop has used every byte; the reader's turn
  // Written by the reader while `filled` is reset, read by the loop while it is set.
  unsigned char buffer[256];
  DWORD count = 0;  // 0: the input has ended or failed
  // The loop's own.
  DWORD next = 0;
};

InputReader g_reader;
bool g_readerStarted = false;

DWORD WINAPI ReadInput(void*) {
  for (;;) {
    DWORD got = 0;
    // The end of a pipe fails (ERROR_BROKEN_PIPE), the end of a file or NUL reads 0 bytes; both
    // end the input, as any other failure does.
    if (ReadFile(g_reader.input, g_reader.buffer, sizeof g_reader.buffer, &got, nullptr) == 0) got = 0;
    g_reader.count = got;
    SetEvent(g_reader.filled);
    if (got == 0) return 0;
    WaitForSingleObject(g_reader.emptied, INFINITE);
  }
}

// False when the reader cannot be made; the input then counts as ended.
bool StartReader(HANDLE input) {
  if (g_readerStarted) return true;
  g_reader.input = input;
  g_reader.filled = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_reader.emptied = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = nullptr;
  if (g_reader.filled != nullptr && g_reader.emptied != nullptr)
    thread = CreateThread(nullptr, 0, &ReadInput, nullptr, 0, nullptr);
  if (thread == nullptr) {
    if (g_reader.filled != nullptr) CloseHandle(g_reader.filled);
    if (g_reader.emptied != nullptr) CloseHandle(g_reader.emptied);
    g_reader.filled = g_reader.emptied = nullptr;
    return false;
  }
  CloseHandle(thread);
  g_readerStarted = true;
  return true;
}

// The next byte of the input (waiting for it), or -1 once it has ended.
int ReadInputByte() {
  WaitForSingleObject(g_reader.filled, INFINITE);
  if (g_reader.next >= g_reader.count) return -1;  // only the end leaves the buffer empty
  const int byte = g_reader.buffer[g_reader.next++];
  if (g_reader.next == g_reader.count) {
    g_reader.next = 0;
    ResetEvent(g_reader.filled);
    SetEvent(g_reader.emptied);
  }
  return byte;
}

}  // namespace

// The console delivers extended keys as prefix and second code itself, and never echoes _getch.
// Any other input is read by the reader thread, each byte a key code.
void OpenKeyboard(Keyboard& keyboard) {
  keyboard = Keyboard{};
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  keyboard.isTerminal = input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
  if (!keyboard.isTerminal && !StartReader(input)) keyboard.endOfInput = true;
}

void CloseKeyboard(Keyboard& keyboard) {
  keyboard.isTerminal = false;
}

bool WaitForKeyOrTimeout(Keyboard& keyboard, uint32_t timeoutMs) {
  if (keyboard.endOfInput) return true;
  if (!keyboard.isTerminal) return WaitForSingleObject(g_reader.filled, timeoutMs) == WAIT_OBJECT_0;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const DWORD start = GetTickCount();
  for (;;) {
    if (KeyWaiting(input)) return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    const DWORD left = timeoutMs - elapsed;
    // Input that arrives between the drop and the wait leaves the handle signalled: the wait
    // returns at once and the loop looks at it.
    if (DropInputWithoutKeys(input) && WaitForSingleObject(input, left) != WAIT_FAILED) continue;
    Sleep(left < kPollMs ? left : kPollMs);
  }
}

// As on POSIX, the end of input counts as Esc, and as Esc again on every later read.
int ReadKey(Keyboard& keyboard) {
  if (keyboard.isTerminal) return _getch();
  if (keyboard.endOfInput) return kKeyEscape;
  const int byte = ReadInputByte();
  if (byte >= 0) return byte;
  keyboard.endOfInput = true;
  return kKeyEscape;
}
