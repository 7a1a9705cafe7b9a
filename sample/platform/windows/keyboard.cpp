#include "platform/keyboard.h"

#include <conio.h>
#include <windows.h>

namespace {

// Keys that _getch returns as a prefix and a second code, by their virtual-key codes: Page Up
// to Down (0x21-0x28), Insert, Delete and F1-F12.
bool IsPrefixedKey(WORD virtualKey) {
  return (virtualKey >= VK_PRIOR && virtualKey <= VK_DOWN) || virtualKey == VK_INSERT ||
         virtualKey == VK_DELETE || (virtualKey >= VK_F1 && virtualKey <= VK_F12);
}

}  // namespace

// The console delivers extended keys as prefix and second code itself, and never echoes _getch.
void OpenKeyboard(Keyboard& keyboard) {
  keyboard = Keyboard{};
}

void CloseKeyboard(Keyboard&) {}

// _kbhit, and besides it a key of the prefixed kind waiting in the console's input: some C
// runtimes' _kbhit (wine's) count only key presses that carry a character, so an arrow alone
// would wait there until another key came.
bool KeyWaiting(Keyboard&) {
  if (_kbhit() != 0) return true;
  HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  INPUT_RECORD records[64];
  DWORD count = 0;
  if (!PeekConsoleInputW(input, records, ARRAYSIZE(records), &count)) return false;
  for (DWORD i = 0; i < count; ++i) {
    const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
    if (records[i].EventType == KEY_EVENT && key.bKeyDown && IsPrefixedKey(key.wVirtualKeyCode)) return true;
  }
  return false;
}

int ReadKey(Keyboard&) {
  return _getch();
}
