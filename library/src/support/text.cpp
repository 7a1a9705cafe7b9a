/*
 * Converts between UTF-8 and UTF-16, replacing bad input instead of failing. Both conversions from
 * UTF-16 share one walker, which joins surrogate pairs and hands whole code points to one callback
 * and unpaired surrogates to another, so they differ only in what a lone surrogate becomes. The
 * opposite direction decodes by itself and checks each sequence before it writes any unit.
 */
#include "support/text.h"

namespace tavrine {
namespace {

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Walks UTF-16 code points; `lone` receives unpaired surrogates.
template <class Emit, class Lone>
void ForEachCodePoint(const char16_t* s, size_t n, Emit emit, Lone lone) {
  for (size_t i = 0; i < n; ++i) {
    char16_t u = s[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // Each surrogate carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      emit(0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (s[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      lone(u);
    } else {
      emit(u);
    }
  }
}

}  // namespace

std::string PathToFileSystemBytes(const char16_t* path) {
  std::string out;
  if (!path) return out;
  size_t n = 0;
  while (path[n])
    ++n;
  ForEachCodePoint(
      path, n, [&](char32_t c) { AppendUtf8(out, c); },
      [&](char16_t u) {
        if (u >= 0xDC80 && u <= 0xDCFF)
          out.push_back(static_cast<char>(u - 0xDC00));  // a raw byte of a non-UTF-8 name
        else
          AppendUtf8(out, 0xFFFD);
      });
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  ForEachCodePoint(
      utf16.data(), utf16.size(), [&](char32_t c) { AppendUtf8(out, c); },
      [&](char16_t) { AppendUtf8(out, 0xFFFD); });
  return out;
}

std::u16string Utf8ToUtf16(std::string_view in) {
  std::u16string out;
  // Enough for any input: no sequence yields more UTF-16 units than it has bytes.
  out.reserve(in.size());
  const auto* s = reinterpret_cast<const unsigned char*>(in.data());
  size_t n = in.size(), i = 0;
  while (i < n) {
    unsigned char b = s[i];
    int len;
    // `min` is the smallest value that needs `len` bytes. Anything lower is an overlong form: E0
    // 80 AF decodes to 0x2F, below 0x800, and is rejected.
    char32_t c, min;
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    } else if (b >= 0xC2 && b <= 0xDF) {
      len = 2, c = b & 0x1F, min = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3, c = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4, c = b & 0x07, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    // `k` counts the accepted bytes, lead included, and stops before a byte that is no
    // continuation, so that byte is decoded afresh: E3 81 41 gives U+FFFD, then 'A'.
    int k = 1;
    for (; k < len && i + k < n && (s[i + k] & 0xC0) == 0x80; ++k)
      c = (c << 6) | (s[i + k] & 0x3F);
    if (k < len || c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out.push_back(0xFFFD);  // the maximal invalid prefix becomes one replacement
      i += k;
      continue;
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
    i += len;
  }
  return out;
}

}  // namespace tavrine
