#include "platform/keyboard.h"

#include <conio.h>
#include <windows.h>

namespace {

// Where the console's input cannot be waited on, a key is looked for this often.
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

}  // namespace

// The console delivers extended keys as prefix and second code itself, and never echoes _getch.
void OpenKeyboard(Keyboard& keyboard) {
  keyboard = Keyboard{};
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  DWORD mode = 0;
  keyboard.isTerminal = input != nullptr && input != INVALID_HANDLE_VALUE && GetConsoleMode(input, &mode);
}

void CloseKeyboard(Keyboard& keyboard) {
  keyboard.isTerminal = false;
}

bool WaitForKeyOrTimeout(Keyboard& keyboard, uint32_t timeoutMs) {
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  const DWORD start = GetTickCount();
  for (;;) {
    if (KeyWaiting(input)) return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    const DWORD left = timeoutMs - elapsed;
    // Input that arrives between the drop and the wait leaves the handle signalled: the wait
    // returns at once and the loop looks at it.
    if (keyboard.isTerminal && DropInputWithoutKeys(input) && WaitForSingleObject(input, left) != WAIT_FAILED)
      continue;
    Sleep(left < kPollMs ? left : kPollMs);
  }
}

int ReadKey(Keyboard&) {
  return _getch();
}
