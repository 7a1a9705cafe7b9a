// The demo's three console output routes. Everything goes to standard output. Any thread: each
// call is one write to the stream, so messages from callback threads never interleave inside one
// another.
#pragma once

#include <cstdarg>
#include <string>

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

// The narrow formatter behind PrintNarrow, into a text.
std::string FormatNarrow(const char* format, ...) TAVRINE_PRINTF_FORMAT(1, 2);

// Writes the bytes of `text` as they are, in one write to the stream.
void WriteNarrow(const std::string& text);

// Wide formatted output: a wide format in which %s takes a wide text. Written as UTF-8 on POSIX.
void PrintWide(const WideChar* format, ...);

// The wide formatter behind PrintWide. It knows %s (a wide text; null prints as nothing), %d
// (int), %u (unsigned int) and %%; any other '%' sequence is copied as it stands.
WideString FormatWide(const WideChar* format, va_list args);

// How narrow texts are encoded for this platform's console: UTF-8 on POSIX; on Windows the
// console's code page (CP932), whose double-byte characters never hold a byte below 0x40.
enum class NarrowEncoding { kUtf8, kCodePage };
#ifdef _WIN32
constexpr NarrowEncoding kNarrowEncoding = NarrowEncoding::kCodePage;
#else
constexpr NarrowEncoding kNarrowEncoding = NarrowEncoding::kUtf8;
#endif

// Texts that come from outside the demo (tags from the file; the library's last error, debug,
// version and build texts; the loader's reason) pass through these before they are printed, so
// that none of their characters acts on the terminal or breaks a message's line. Every control
// character is shown in caret form: U+0000..U+001F as ^@..^_ (ESC is ^[, a newline ^J), DEL as
// ^?, and the C1 controls U+0080..U+009F as M-^@..M-^_. A byte that is not part of valid UTF-8
// (in a UTF-8 narrow text) and an unpaired surrogate (in a wide text) become U+FFFD. Everything
// else, and the demo's own fixed texts, is printed as it is. A null text gives an empty one.
std::string VisibleLine(const char* text, NarrowEncoding encoding = kNarrowEncoding);
WideString VisibleLine(const WideChar* text);
// The same for the multi-line debug texts: their newlines stay line breaks.
std::string VisibleLines(const char* text, NarrowEncoding encoding = kNarrowEncoding);

// The library's narrow texts (last error, debug texts) are UTF-8 on every platform, a path in them
// too: made visible as UTF-8 by the two above, and handed on as wide texts for PrintWide, which on
// Windows shows them on a console as Unicode and writes them redirected as CP932 ('?' for what it
// lacks), in the one encoding of the demo's own texts. On POSIX the bytes come out unchanged.
WideString VisibleLibraryLine(const char* text);
WideString VisibleLibraryLines(const char* text);

// Columns a code point takes on a terminal: 0 for a control character, 2 for the East Asian
// wide and fullwidth ranges (CJK, kana, Hangul, fullwidth forms), 1 for everything else.
int DisplayColumns(char32_t codePoint);

// The longest start of `text` that takes at most `columns` columns, never cutting a character
// in two (in the code page, a double-byte character takes two columns).
std::string CutToColumns(const std::string& text, int columns, NarrowEncoding encoding = kNarrowEncoding);
