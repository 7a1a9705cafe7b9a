#include "common/console_output.h"

#include <cstdio>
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

void PutLine(const char* text) {
  std::puts(text);
}

void PrintNarrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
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
