#include "common/console_output.h"

#include <cstdio>
#include <string>
#include <type_traits>

#include "platform/wide_output.h"

namespace {

template <typename Integer>
void AppendDecimal(WideString& out, Integer value) {
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, std::is_signed<Integer>::value ? "%lld" : "%llu",
                                   static_cast<long long>(value));
  for (int i = 0; i < length; ++i)
    out += static_cast<WideChar>(digits[i]);
}

}  // namespace

// Narrow texts are formatted here and written by the platform, which on Windows shows them on a
// console itself (the C runtime's console conversion is not relied on).
void PutLine(const char* text) {
  std::string line(text);
  line += '\n';
  WriteNarrowText(line.data(), line.size());
}

void PrintNarrow(const char* format, ...) {
  char small[512];
  va_list args;
  va_list again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  if (length >= 0 && static_cast<size_t>(length) < sizeof small) {
    WriteNarrowText(small, static_cast<size_t>(length));
  } else if (length > 0) {
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(&text[0], text.size() + 1, format, again);
    WriteNarrowText(text.data(), text.size());
  }
  va_end(again);
  va_end(args);
}

WideString FormatWide(const WideChar* format, va_list args) {
  WideString out;
  for (const WideChar* p = format; *p != 0; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    switch (p[1]) {
      case 's': {
        const WideChar* text = va_arg(args, const WideChar*);
        if (text != nullptr) out += text;
        ++p;
        break;
      }
      case 'd':
        AppendDecimal(out, va_arg(args, int));
        ++p;
        break;
      case 'u':
        AppendDecimal(out, va_arg(args, unsigned int));
        ++p;
        break;
      case '%':
        out += '%';
        ++p;
        break;
      default:
        out += '%';  // unknown or trailing: copied, consuming no argument
        break;
    }
  }
  return out;
}

void PrintWide(const WideChar* format, ...) {
  va_list args;
  va_start(args, format);
  const WideString text = FormatWide(format, args);
  va_end(args);
  WriteWideText(text.c_str(), text.size());
}
