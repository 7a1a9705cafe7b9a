#include "platform/wide_output.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "common/utf_convert.h"

// glibc cannot mix narrow and wide output on one stream, so wide texts are written as UTF-8
// bytes through the same narrow stream as everything else.
void WriteWideText(const WideChar* text, size_t length) {
  const std::string bytes = EncodeUtf8ForDisplay(text, length);
  std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

void WriteNarrowText(const char* text, size_t length) {
  std::fwrite(text, 1, length, stdout);
}

// Asked on every status refresh (five times a second): one ioctl is cheaper than a SIGWINCH
// handler and its flag, and is right at once after a resize.
int ConsoleColumns() {
  winsize size{};
  if (!isatty(STDOUT_FILENO) || ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}
