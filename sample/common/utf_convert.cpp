/*
 * Converts between UTF-8 bytes and UTF-16 units one code point at a time. Decoding tries a
 * sequence at the current byte and, if it is malformed, escapes that one byte as a low surrogate.
 * Encoding joins surrogate pairs and hands each unpaired one to a callback, which is where the
 * lossless and display variants differ. The lossless round trip depends on both directions using
 * the same escape range and on the decoder refusing encoded surrogates, so valid input cannot
 * produce an escape.
 */
#include "common/utf_convert.h"

#include <cstdint>

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(WideString& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<WideChar>(c);
  } else {
    // Leaves a 20-bit value, ten bits for each half: U+1F600 gives 0xF600, then D83D and DE00.
    c -= 0x10000;
    out += static_cast<WideChar>(0xD800 + (c >> 10));
    out += static_cast<WideChar>(0xDC00 + (c & 0x3FF));
  }
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsHighSurrogate(char32_t u) {
  return u >= 0xD800 && u <= 0xDBFF;
}
bool IsLowSurrogate(char32_t u) {
  return u >= 0xDC00 && u <= 0xDFFF;
}
bool IsEscapedByte(char32_t u) {
  return u >= 0xDC80 && u <= 0xDCFF;
}

// Decodes one well-formed UTF-8 sequence at bytes[0..available) (RFC 3629: no overlong forms,
// no surrogates, nothing above U+10FFFF). Returns its length, or 0 when it is not well formed.
size_t DecodeSequence(const unsigned char* bytes, size_t available, char32_t& codePoint) {
  const unsigned char lead = bytes[0];
  size_t length;
  unsigned char secondLow = 0x80, secondHigh = 0xBF;
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    // Without the narrower range E0 9F BF would pass as an overlong U+07FF, and on the next line
    // ED A0 80 as the surrogate U+D800.
    if (lead == 0xE0) secondLow = 0xA0;
    if (lead == 0xED) secondHigh = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    // This shuts out overlong forms such as F0 8F BF BF for U+FFFF; the 0xF4 limit keeps F4 90 80
    // 80, which would be U+110000, out.
    if (lead == 0xF0) secondLow = 0x90;
    if (lead == 0xF4) secondHigh = 0x8F;
  } else {
    return 0;
  }
  // Must come before bytes[1] is read: a sequence cut off by the end of the input counts as
  // malformed.
  if (available < length) return 0;
  if (bytes[1] < secondLow || bytes[1] > secondHigh) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((bytes[i] & 0xC0) != 0x80) return 0;
    codePoint = (codePoint << 6) | (bytes[i] & 0x3F);
  }
  return length;
}

// Walks the UTF-16 text; a lone surrogate goes to `onLone`, everything else is appended.
template <typename OnLone>
void EncodeUtf8(std::string& out, const WideChar* text, size_t length, OnLone onLone) {
  for (size_t i = 0; i < length; ++i) {
    const char32_t u = static_cast<uint16_t>(text[i]);
    if (IsHighSurrogate(u) && i + 1 < length && IsLowSurrogate(static_cast<uint16_t>(text[i + 1]))) {
      const char32_t low = static_cast<uint16_t>(text[++i]);
      AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
    } else if (IsHighSurrogate(u) || IsLowSurrogate(u)) {
      onLone(u);
    } else {
      AppendUtf8(out, u);
    }
  }
}

}  // namespace

WideString DecodeUtf8Lossless(const char* bytes, size_t length) {
  WideString out;
  // Enough for the whole result, since no byte yields more than one unit; four-byte sequences
  // yield two.
  out.reserve(length);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes);
  size_t i = 0;
  while (i < length) {
    char32_t codePoint = 0;
    const size_t used = DecodeSequence(data + i, length - i, codePoint);
    if (used == 0) {
      // Just one byte is consumed, so the next gets its own try: E3 81 41 becomes DCE3, DC81 and
      // then a plain 'A'.
      out += static_cast<WideChar>(0xDC00 + data[i]);  // bytes below 0x80 always decode
      ++i;
    } else {
      AppendUtf16(out, codePoint);
      i += used;
    }
  }
  return out;
}

std::string EncodeUtf8Lossless(const WideChar* text, size_t length) {
  std::string out;
  out.reserve(length * 3);
  EncodeUtf8(out, text, length, [&out](char32_t lone) {
    // Decoded text never holds a high surrogate without its low half, so an escape cannot be
    // mistaken for part of a pair.
    if (IsEscapedByte(lone)) {
      out += static_cast<char>(lone - 0xDC00);
    } else {
      AppendUtf8(out, kReplacement);
    }
  });
  return out;
}

void AppendUtf8ForDisplay(std::string& out, const WideChar* text, size_t length) {
  EncodeUtf8(out, text, length, [&out](char32_t) { AppendUtf8(out, kReplacement); });
}

std::string EncodeUtf8ForDisplay(const WideChar* text, size_t length) {
  std::string out;
  out.reserve(length * 3);
  AppendUtf8ForDisplay(out, text, length);
  return out;
}

size_t WideLength(const WideChar* text) {
  size_t length = 0;
  while (text[length] != 0)
    ++length;
  return length;
}

size_t DecodeUtf8Sequence(const char* bytes, size_t available, char32_t& codePoint) {
  if (available == 0) return 0;
  return DecodeSequence(reinterpret_cast<const unsigned char*>(bytes), available, codePoint);
}

size_t DecodeUtf16Unit(const WideChar* text, size_t length, char32_t& codePoint) {
  // Reads text[0] unchecked, hence the caller's duty to pass a length above zero.
  const char32_t u = static_cast<uint16_t>(text[0]);
  if (IsHighSurrogate(u) && length > 1 && IsLowSurrogate(static_cast<uint16_t>(text[1]))) {
    codePoint = 0x10000 + ((u - 0xD800) << 10) + (static_cast<uint16_t>(text[1]) - 0xDC00);
    return 2;
  }
  codePoint = IsHighSurrogate(u) || IsLowSurrogate(u) ? kReplacement : u;
  return 1;
}
