// Text conversions at the API edge. Pure functions, any thread.
#pragma once

#include <string>
#include <string_view>

namespace tavrine {

// A NUL-terminated UTF-16 path as the bytes the POSIX file system expects: UTF-8, except that
// the lone surrogates U+DC80..U+DCFF stand for the raw bytes 0x80..0xFF of a name that is not
// UTF-8 and become those bytes again. Other unpaired surrogates become U+FFFD.
std::string PathToFileSystemBytes(const char16_t* path);

// UTF-8 to UTF-16; every invalid or truncated sequence (overlong forms, surrogates, values
// above U+10FFFF) becomes one U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);

// UTF-16 to UTF-8 for messages (unpaired surrogates become U+FFFD).
std::string Utf16ToUtf8(std::u16string_view utf16);

}  // namespace tavrine
