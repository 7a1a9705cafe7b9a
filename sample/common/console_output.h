// The demo's three console output routes. Everything goes to standard output. Any thread: each
// call is one write to the stream, so messages from callback threads never interleave inside one
// another.
#pragma once

#include <cstdarg>

#include "common/utf_convert.h"
#include "platform/wide_char.h"

#if defined(__GNUC__)
#define TAVRINE_PRINTF_FORMAT(formatIndex, firstArg) __attribute__((format(printf, formatIndex, firstArg)))
#else
#define TAVRINE_PRINTF_FORMAT(formatIndex, firstArg)
#endif

// Line output: the text, then a newline, as puts writes it; a '%' prints literally.
void PutLine(const char* text);

// Narrow formatted output: a printf format, written exactly.
void PrintNarrow(const char* format, ...) TAVRINE_PRINTF_FORMAT(1, 2);

// Wide formatted output: a wide format in which %s takes a wide text. Written as UTF-8 on POSIX.
void PrintWide(const WideChar* format, ...);

// The wide formatter behind PrintWide. It knows %s (a wide text; null prints as nothing), %d
// (int), %u (unsigned int) and %%; any other '%' sequence is copied as it stands.
WideString FormatWide(const WideChar* format, va_list args);

// A text from the library that may be null, made safe for a %s conversion.
inline const char* OrEmpty(const char* text) {
  return text != nullptr ? text : "";
}
