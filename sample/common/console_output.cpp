/*
 * Makes outside text visible, measures it in columns and formats messages for the console. The
 * print functions build a message in memory and hand it to the platform in one write. They do not
 * apply the caret forms themselves, so a caller passes outside text through the visible functions
 * first. Narrow text is scanned as UTF-8 or as code page bytes, as the encoding argument says;
 * wide text is walked by code point.
 */
#include "common/console_output.h"

#include <cstdio>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/wide_output.h"

namespace {

template <typename Integer>
void AppendDecimal(WideString& out, Integer value) {
  // Room for the longest 64-bit value: 20 digits, or a sign and 19, plus the terminator.
  char digits[24];
  const int length = std::snprintf(digits, sizeof digits, std::is_signed<Integer>::value ? "%lld" : "%llu",
                                   static_cast<long long>(value));
  for (int i = 0; i < length; ++i)
    out += static_cast<WideChar>(digits[i]);
}

constexpr char32_t kReplacement = 0xFFFD;

bool IsControl(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// The caret form of a control character: ^@..^_, ^? and M-^@..M-^_.
template <typename Text>
void AppendCaretForm(Text& out, char32_t c) {
  if (c >= 0x80) {
    out += 'M';
    out += '-';
    c -= 0x80;
  }
  out += '^';
  // Adding 0x40 turns 0x1B into '['. DEL would land on 0xBF, hence its own case; 0x9B has lost
  // 0x80 above and ends as M-^[.
  out += static_cast<typename Text::value_type>(c == 0x7F ? '?' : c + 0x40);
}

// A control character of the code page: in CP932 every byte from 0x80 on is a character or a
// lead byte, never a control.
bool IsCodePageControl(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

std::string VisibleNarrow(const char* text, bool keepNewlines, NarrowEncoding encoding) {
  std::string out;
  if (text == nullptr) return out;
  const std::string bytes(text);
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    char32_t c = static_cast<unsigned char>(bytes[i]);
    size_t used = 1;
    bool control = false;
    if (encoding == NarrowEncoding::kUtf8) {
      used = DecodeUtf8Sequence(bytes.data() + i, bytes.size() - i, c);
      // With no valid sequence here, only one byte is skipped, so decoding resumes at the next
      // byte and a good character after a bad byte survives.
      if (used == 0) {
        AppendUtf8(out, kReplacement);
        ++i;
        continue;
      }
      control = IsControl(c);
    } else {
      // Bytes can be judged singly: a CP932 trail byte is never below 0x40 nor 0x7F, so no
      // double-byte character is split by a caret form.
      control = IsCodePageControl(static_cast<unsigned char>(c));
    }
    if (control && !(keepNewlines && c == '\n'))
      AppendCaretForm(out, c);
    else
      out.append(bytes, i, used);
    i += used;
  }
  return out;
}

}  // namespace

std::string VisibleLine(const char* text, NarrowEncoding encoding) {
  return VisibleNarrow(text, false, encoding);
}

std::string VisibleLines(const char* text, NarrowEncoding encoding) {
  return VisibleNarrow(text, true, encoding);
}

// The visible form is valid UTF-8, so it comes through the lossless decoding (and, on POSIX, the
// display encoding back) unchanged.
WideString VisibleLibraryLine(const char* text) {
  const std::string visible = VisibleNarrow(text, false, NarrowEncoding::kUtf8);
  return DecodeUtf8Lossless(visible.data(), visible.size());
}

WideString VisibleLibraryLines(const char* text) {
  const std::string visible = VisibleNarrow(text, true, NarrowEncoding::kUtf8);
  return DecodeUtf8Lossless(visible.data(), visible.size());
}

WideString VisibleLine(const WideChar* text) {
  WideString out;
  if (text == nullptr) return out;
  const size_t length = WideLength(text);
  out.reserve(length);
  for (size_t i = 0; i < length;) {
    char32_t c = 0;
    i += DecodeUtf16Unit(text + i, length - i, c);
    if (IsControl(c))
      AppendCaretForm(out, c);
    else
      AppendUtf16(out, c);
  }
  return out;
}

int DisplayColumns(char32_t c) {
  if (IsControl(c)) return 0;
  struct Range {
    char32_t first, last;
  };
  static const Range kWide[] = {
      {0x1100, 0x115F}, {0x2E80, 0x303E},   {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},
      {0xA000, 0xA4CF}, {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE30, 0xFE4F},   {0xFF00, 0xFF60},
      {0xFFE0, 0xFFE6}, {0x1F300, 0x1F64F}, {0x1F900, 0x1F9FF}, {0x20000, 0x2FFFD}, {0x30000, 0x3FFFD},
  };
  // Both ends are inclusive: U+3042 lies in 0x3041..0x33FF and takes 2, while halfwidth U+FF71
  // lies past 0xFF60 and takes 1.
  for (const Range& r : kWide)
    if (c >= r.first && c <= r.last) return 2;
  return 1;
}

std::string CutToColumns(const std::string& text, int columns, NarrowEncoding encoding) {
  int used = 0;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t length = 1;
    int width = 1;
    if (encoding == NarrowEncoding::kUtf8) {
      char32_t c = 0;
      length = DecodeUtf8Sequence(text.data() + i, text.size() - i, c);
      if (length == 0) {
        length = 1;  // shown as one replacement character
      } else {
        width = DisplayColumns(c);
      }
    } else if (((lead >= 0x81 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xFC)) && i + 1 < text.size()) {
      // A lead byte takes its follower along. One at the very end of the text has none and counts
      // as a single column.
      length = 2;
      width = 2;
    } else if (IsCodePageControl(lead)) {
      width = 0;
    }
    // Tested before adding, so a wide character that would cross the limit is left out: with 3
    // columns, two kana stop at 2, since 2 + 2 > 3.
    if (used + width > columns) break;
    used += width;
    i += length;
  }
  return text.substr(0, i);
}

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
  // The first formatting pass uses up `args`; the second, for long texts, needs this copy.
  va_list again;
  va_start(args, format);
  va_copy(again, args);
  const int length = std::vsnprintf(small, sizeof small, format, args);
  // `length` leaves out the terminator, so 511 characters still fit and 512 take the second pass.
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

std::string FormatNarrow(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  // This pass only measures. A format error (negative) or an empty result skips the second pass
  // and returns an empty text.
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

void WriteNarrow(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
}

WideString FormatWide(const WideChar* format, va_list args) {
  WideString out;
  for (const WideChar* p = format; *p != 0; ++p) {
    if (*p != '%') {
      out += *p;
      continue;
    }
    // Readable even after a trailing '%': p[1] is then the terminator and falls to the default
    // case.
    switch (p[1]) {
      case 's': {
        const WideChar* text = va_arg(args, const WideChar*);
        // The argument is already taken at this point, so a null text prints nothing and later
        // arguments still match their sequences.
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
