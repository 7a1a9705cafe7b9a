#include "platform/keyboard.h"

#include <conio.h>

// The console delivers extended keys as prefix and second code itself, and never echoes _getch.
void OpenKeyboard(Keyboard& keyboard) {
  keyboard = Keyboard{};
}

void CloseKeyboard(Keyboard&) {}

bool KeyWaiting(Keyboard&) {
  return _kbhit() != 0;
}

int ReadKey(Keyboard&) {
  return _getch();
}
