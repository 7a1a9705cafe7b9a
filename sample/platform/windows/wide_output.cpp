#include "platform/wide_output.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

constexpr UINT kNarrowCodePage = 932;  // the code page of the narrow texts
constexpr DWORD kConsoleChunk = 8192;  // units per WriteConsoleW (its buffer is limited)

bool IsConsole(HANDLE handle) {
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) != 0;
}

void WriteToConsole(HANDLE console, const WideChar* text, size_t length) {
  while (length > 0) {
    const DWORD chunk = length < kConsoleChunk ? static_cast<DWORD>(length) : kConsoleChunk;
    DWORD written = 0;
    if (WriteConsoleW(console, text, chunk, &written, nullptr) == 0 || written == 0) return;
    text += written;
    length -= written;
  }
}

// The CP932 bytes of a text; a character CP932 lacks becomes '?', with no look-alike substitutes.
// CP932 has nothing outside the BMP: a surrogate pair becomes one '?' here (the system's
// conversion would give one for each of its units), a lone surrogate one '?' there.
std::string ToNarrowCodePage(const WideChar* text, size_t length) {
  std::string bytes;
  if (length == 0 || length > 0x7fffffff) return bytes;
  std::wstring units;
  units.reserve(length);
  for (size_t i = 0; i < length; ++i) {
    const bool pair = text[i] >= 0xD800 && text[i] <= 0xDBFF && i + 1 < length && text[i + 1] >= 0xDC00 &&
                      text[i + 1] <= 0xDFFF;
    units += pair ? L'?' : text[i];
    if (pair) ++i;
  }
  const int count = static_cast<int>(units.size());
  const int size = WideCharToMultiByte(kNarrowCodePage, WC_NO_BEST_FIT_CHARS, units.data(), count, nullptr, 0,
                                       "?", nullptr);
  if (size <= 0) return bytes;
  bytes.resize(static_cast<size_t>(size));
  WideCharToMultiByte(kNarrowCodePage, WC_NO_BEST_FIT_CHARS, units.data(), count, &bytes[0], size, "?",
                      nullptr);
  return bytes;
}

// A narrow text's UTF-16 units, read as CP932 (a byte sequence CP932 lacks becomes U+30FB or '?',
// as the system decides).
std::wstring FromNarrowCodePage(const char* text, size_t length) {
  std::wstring wide;
  if (length == 0 || length > 0x7fffffff) return wide;
  const int bytes = static_cast<int>(length);
  const int units = MultiByteToWideChar(kNarrowCodePage, 0, text, bytes, nullptr, 0);
  if (units <= 0) return wide;
  wide.resize(static_cast<size_t>(units));
  MultiByteToWideChar(kNarrowCodePage, 0, text, bytes, &wide[0], units);
  return wide;
}

}  // namespace

// A console gets wide texts as Unicode (WriteConsoleW shows them exactly, whatever its code
// page); a file or a pipe gets them as CP932 bytes through stdout, the encoding of the narrow
// texts, so that a redirected run is in one encoding. Under stdout's lock, with stdout flushed
// before a console write, so that both routes keep the order of the messages.
void WriteWideText(const WideChar* text, size_t length) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  _lock_file(stdout);
  if (IsConsole(out)) {
    std::fflush(stdout);
    WriteToConsole(out, text, length);
  } else {
    const std::string bytes = ToNarrowCodePage(text, length);
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
  }
  _unlock_file(stdout);
}

// A console gets narrow texts as the Unicode of their CP932 bytes, by the same writer as the wide
// ones (msvcrt's own conversion of console output garbles double-byte texts under wine, whatever
// its locale); a file or a pipe gets the bytes as stored.
void WriteNarrowText(const char* text, size_t length) {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  _lock_file(stdout);
  if (IsConsole(out)) {
    std::fflush(stdout);
    const std::wstring wide = FromNarrowCodePage(text, length);
    WriteToConsole(out, wide.data(), wide.size());
  } else {
    std::fwrite(text, 1, length, stdout);
  }
  _unlock_file(stdout);
}

// The visible width of the console window; fails (0) when standard output is redirected.
int ConsoleColumns() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info)) return 0;
  return info.srWindow.Right - info.srWindow.Left + 1;
}
