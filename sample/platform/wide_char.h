// The character type of wide (UTF-16) texts: wchar_t on Windows, char16_t elsewhere.
#pragma once

#ifdef _WIN32
typedef wchar_t WideChar;
#define WIDE_TEXT(literal) L##literal
#else
typedef char16_t WideChar;
#define WIDE_TEXT(literal) u##literal
#endif
