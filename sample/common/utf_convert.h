// Conversions between UTF-8 bytes and UTF-16 wide texts. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/wide_char.h"

using WideString = std::basic_string<WideChar>;

// Bytes to UTF-16, losslessly: each byte that is not part of a valid UTF-8 sequence becomes the
// lone surrogate U+DC00 + byte (U+DC80..U+DCFF), so that any file name, valid UTF-8 or not,
// comes back intact from EncodeUtf8Lossless.
WideString DecodeUtf8Lossless(const char* bytes, size_t length);

// UTF-16 to bytes, the inverse of DecodeUtf8Lossless: a lone U+DC80..U+DCFF becomes its byte
// again; any other unpaired surrogate becomes U+FFFD.
std::string EncodeUtf8Lossless(const WideChar* text, size_t length);

// UTF-16 to UTF-8 for display: every unpaired surrogate becomes U+FFFD. Appends to `out`.
void AppendUtf8ForDisplay(std::string& out, const WideChar* text, size_t length);
std::string EncodeUtf8ForDisplay(const WideChar* text, size_t length);

// One well-formed UTF-8 sequence (RFC 3629) at bytes[0..available): its length, with its code
// point in `codePoint`; 0 when bytes[0] does not start one (or `available` is 0).
size_t DecodeUtf8Sequence(const char* bytes, size_t available, char32_t& codePoint);

// One code point at text[0..length), length > 0: the units it takes (1 or 2); an unpaired
// surrogate takes one unit and comes out as U+FFFD.
size_t DecodeUtf16Unit(const WideChar* text, size_t length, char32_t& codePoint);

// A code point (not a surrogate) appended as UTF-8 or UTF-16.
void AppendUtf8(std::string& out, char32_t codePoint);
void AppendUtf16(WideString& out, char32_t codePoint);

// One well-formed UTF-8 sequence (RFC 3629) at bytes[0..available): its length, with its code
// point in `codePoint`; 0 when bytes[0] does not start one (or `available` is 0).
size_t DecodeUtf8Sequence(const char* bytes, size_t available, char32_t& codePoint);

// One code point at text[0..length), length > 0: the units it takes (1 or 2); an unpaired
// surrogate takes one unit and comes out as U+FFFD.
size_t DecodeUtf16Unit(const WideChar* text, size_t length, char32_t& codePoint);

// A code point (not a surrogate) appended as UTF-8 or as UTF-16.
void AppendUtf8(std::string& out, char32_t codePoint);
void AppendUtf16(WideString& out, char32_t codePoint);

// Length of a NUL-terminated wide text.
size_t WideLength(const WideChar* text);
