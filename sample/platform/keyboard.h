// Console keys for the key loop, one code at a time, without echo, and a wait for the next one
// that sleeps until a key arrives or its time is up.
// An arrow or other extended key arrives as the prefix code 224 followed by a second code:
// Up 72, Down 80, Left 75, Right 77, Home 71, End 79, Page Up 73, Page Down 81, Insert 82,
// Delete 83; a key with no such code has the second code 0. Main thread only.
//
// POSIX: when standard input is a terminal, it is in key mode (non-canonical, no echo, no
// XON/XOFF, signals still on; see posix/terminal.h) from the program's start until the keyboard
// is closed, and restored on the signals that end or stop the process. Opening the keyboard
// throws away what was typed before it. When standard input is not a terminal, its bytes are the
// key codes, and its end counts as the Esc key.
//
// Windows: when standard input is the console, keys come from it (_kbhit/_getch) and the wait
// sleeps on its input handle; input that gives no key (key releases, modifier presses, focus,
// mouse and size events) is read and dropped there, so that it cannot keep the wait awake. When
// standard input is not the console (a pipe, a file, NUL), it is read as on POSIX: its bytes are
// the key codes and its end counts as the Esc key; a thread of the keyboard's reads it, and the
// wait sleeps until that thread has read something.
#pragma once

#include <cstdint>

constexpr int kKeyPrefix = 224;
constexpr int kKeyEscape = 27;
constexpr int kNoSecondCode = 0;

struct Keyboard {
  bool isTerminal = false;  // POSIX: a terminal in key mode, its escape sequences decoded;
                            // Windows: the console, waited on
  bool endOfInput = false;  // standard input (not a terminal or console) has ended or failed
  int pendingCode = -1;     // the second code of a prefixed key, not yet read
};

// Sets up key input; pair with CloseKeyboard on every way out.
void OpenKeyboard(Keyboard& keyboard);
void CloseKeyboard(Keyboard& keyboard);

// Returns true as soon as ReadKey would return at once (at once when it already would), false
// once `timeoutMs` milliseconds have passed without a key; 0 only looks. Sleeps meanwhile.
bool WaitForKeyOrTimeout(Keyboard& keyboard, uint32_t timeoutMs);

// The next key code; waits for one when none is waiting.
int ReadKey(Keyboard& keyboard);
