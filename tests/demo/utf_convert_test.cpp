/*
 * Checks the conversions between UTF-8 bytes and UTF-16 units against two tables. One test decodes
 * bytes, compares the units and encodes them again for the round trip; the other feeds the same
 * UTF-16 to the display and lossless encoders. A mismatch is reported under its case's name and
 * the loop goes on.
 */
#include "common/utf_convert.h"

#include <gtest/gtest.h>

#include <string>

#include "hex_text.h"

namespace {

struct DecodeCase {
  const char* name;
  std::string bytes;
  std::u16string wide;
};

// An invalid byte b becomes the unit 0xDC00 + b, so E9 gives DCE9; a rejected sequence is escaped
// byte by byte, so E3 81 gives two units.
TEST(Utf8Decoding, MapsValidTextAndEscapesEveryInvalidByte) {
  // A literal is split where a hex digit follows an escape: unsplit, "\xE3" would take in the next
  // "a".
  const DecodeCase cases[] = {
      {"ascii", "bgm.opus", u"bgm.opus"},
      {"japanese", "夜の歌.opus", u"夜の歌.opus"},
      {"outside the BMP", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"latin-1 byte", "caf\xE9", u"caf\xDCE9"},
      {"lone continuation", "\x80", u"\xDC80"},
      {"truncated sequence", "\xE3\x81", u"\xDCE3\xDC81"},
      {"overlong slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"encoded surrogate", "\xED\xA0\x80", u"\xDCED\xDCA0\xDC80"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"broken then valid",
       "\xE3"
       "a\xE3\x81\x82",
       u"\xDCE3"
       u"a\u3042"},
      {"empty", "", u""},
  };
  for (const DecodeCase& c : cases) {
    const WideString wide = DecodeUtf8Lossless(c.bytes.data(), c.bytes.size());
    EXPECT_EQ(std::u16string(wide.begin(), wide.end()), c.wide) << c.name;
    // Whatever the bytes, they come back unchanged.
    EXPECT_EQ(Hex(EncodeUtf8Lossless(wide.data(), wide.size())), Hex(c.bytes)) << c.name;
  }
}

struct EncodeCase {
  const char* name;
  std::u16string wide;
  std::string display;   // unpaired surrogates as U+FFFD
  std::string lossless;  // escaped bytes back as bytes
};

TEST(Utf16Encoding, ReplacesUnpairedSurrogatesForDisplayOnly) {
  // Only DC80 to DCFF can stand for an escaped byte, so DC00 and DC01 become U+FFFD in both
  // encodings, while DCE9 returns to E9 in the lossless one.
  const EncodeCase cases[] = {
      {"japanese", u"音量", "音量", "音量"},
      {"pair", u"\U0001F3B5", "\xF0\x9F\x8E\xB5", "\xF0\x9F\x8E\xB5"},
      {"lone high",
       u"a\xD800"
       u"b",
       "a\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"lone low", u"\xDC00", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"high at the end", u"x\xDBFF", "x\xEF\xBF\xBD", "x\xEF\xBF\xBD"},
      {"reversed pair", u"\xDC01\xD801", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"escaped byte", u"caf\xDCE9", "caf\xEF\xBF\xBD", "caf\xE9"},
  };
  for (const EncodeCase& c : cases) {
    const WideString wide(c.wide.begin(), c.wide.end());
    EXPECT_EQ(Hex(EncodeUtf8ForDisplay(wide.data(), wide.size())), Hex(c.display)) << c.name;
    EXPECT_EQ(Hex(EncodeUtf8Lossless(wide.data(), wide.size())), Hex(c.lossless)) << c.name;
  }
}

}  // namespace
