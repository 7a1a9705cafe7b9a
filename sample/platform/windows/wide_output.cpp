#include "platform/wide_output.h"

#include <windows.h>

#include <cstdio>
#include <cwchar>

// The C runtime converts wide output on a text-mode stream to the console's code page, and
// mixing it with narrow output on one stream is allowed there.
void WriteWideText(const WideChar* text, size_t /*length*/) {
  std::fputws(text, stdout);
}

// The visible width of the console window; fails (0) when standard output is redirected.
int ConsoleColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}
