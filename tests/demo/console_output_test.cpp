/*
 * Checks how text is prepared for the console: wide format strings are filled in, control
 * characters and malformed bytes become visible text, and a line is cut to a number of terminal
 * columns. Tables pair an input with the exact bytes expected. Wide results are encoded as UTF-8
 * before comparing, so the narrow and wide variants can share one expectation. The status line is
 * checked only for the case without a player.
 */
#include "common/console_output.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "binding/playback_api.h"
#include "demo/status_line.h"
#include "hex_text.h"

namespace {

// The arguments reach FormatWide as a va_list, so their types must match the conversions by hand;
// %s takes a pointer to wide text here, not to char.
std::string Format(const WideChar* format, ...) {
  va_list args;
  va_start(args, format);
  const WideString text = FormatWide(format, args);
  va_end(args);
  return EncodeUtf8ForDisplay(text.data(), text.size());
}

TEST(WideFormat, SubstitutesWideTextsAndNumbers) {
  EXPECT_EQ(Format(u"[ERROR] LoadLibrary 失敗: %s (error=%u)\n", u"libtavrine.so", 126u),
            "[ERROR] LoadLibrary 失敗: libtavrine.so (error=126)\n");
  EXPECT_EQ(Format(u"[TAG]  Title  : %s\n", u"夜の歌"), "[TAG]  Title  : 夜の歌\n");
  // The largest 32-bit unsigned value would come out as -1 if %u were handled as signed.
  EXPECT_EQ(Format(u"%u", 4294967295u), "4294967295");
  EXPECT_EQ(Format(u"%d|%d", -7, 0), "-7|0");
  EXPECT_EQ(Format(u"100%% %q %"), "100% %q %");  // unknown conversions are copied
}

TEST(WideFormat, PrintsANullTextAsNothingAndLoneSurrogatesAsReplacement) {
  EXPECT_EQ(Format(u"(version: %s)", static_cast<const WideChar*>(nullptr)), "(version: )");
  // The literal is split because a hex escape takes in every hex digit that follows, and the
  // letter b is one.
  EXPECT_EQ(Format(u"[%s]",
                   u"a\xD834"
                   u"b"),
            "[a\xEF\xBF\xBD"
            "b]");
}

TEST(StatusLine, WithoutAPlayerCallsNothingAndPrintsNothing) {
  ApiTable api{};  // every entry point null: any call would crash
  testing::internal::CaptureStdout();
  PrintStatusLine(api, nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

}  // namespace

namespace {

// Two expectations are needed because the one-line form shows a newline as ^J while the multi-line
// form keeps it.
struct HostileCase {
  const char* name;
  std::string text;
  std::string line;   // as a one-line field
  std::string lines;  // as a multi-line debug text
};

// Texts from files and from the library, and the bytes they are printed as.
TEST(VisibleText, ShowsEveryControlCharacterAndBadByteAsHarmlessText) {
  // Controls appear in caret notation, the code with bit 0x40 flipped: 0x1b becomes ^[ (0x5b) and
  // 0x7f becomes ^? (0x3f). A C1 control adds M- and drops 0x80, so U+009B reads M-^[. Malformed
  // input gives one U+FFFD per byte, so the three bytes of an encoded surrogate give three.
  const HostileCase cases[] = {
      {"plain and japanese", "夜の歌 - 1.0", "夜の歌 - 1.0", "夜の歌 - 1.0"},
      {"window title, clear screen, red", "\x1b]0;pwned\x07\x1b[2J\x1b[31mred", "^[]0;pwned^G^[[2J^[[31mred",
       "^[]0;pwned^G^[[2J^[[31mred"},
      {"newline and carriage return", "a\nb\r\nc", "a^Jb^M^Jc", "a\nb^M\nc"},
      {"tab, backspace, bell", "x\ty\bz\a", "x^Iy^Hz^G", "x^Iy^Hz^G"},
      {"first and last C0", "\x01\x1f", "^A^_", "^A^_"},
      {"delete", "a\x7f", "a^?", "a^?"},
      {"C1 as UTF-8: CSI, NEL, APC",
       "\xc2\x9b"
       "2J\xc2\x85\xc2\x9f",
       "M-^[2JM-^EM-^_", "M-^[2JM-^EM-^_"},
      {"first C1, and U+00A0 which is not one", "\xc2\x80\xc2\xa0", "M-^@\xc2\xa0", "M-^@\xc2\xa0"},
      {"raw C1 byte is not UTF-8",
       "\x9b"
       "31m",
       "\xEF\xBF\xBD"
       "31m",
       "\xEF\xBF\xBD"
       "31m"},
      {"latin-1 and truncated", "caf\xe9 \xe3\x81", "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD",
       "caf\xEF\xBF\xBD \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"encoded surrogate", "\xed\xa0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong ESC", "\xc0\x9b", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"carets stay as they are", "^[ 100%", "^[ 100%", "^[ 100%"},
      {"empty", "", "", ""},
  };
  for (const HostileCase& c : cases) {
    EXPECT_EQ(Hex(VisibleLine(c.text.c_str(), NarrowEncoding::kUtf8)), Hex(c.line)) << c.name;
    EXPECT_EQ(Hex(VisibleLines(c.text.c_str(), NarrowEncoding::kUtf8)), Hex(c.lines)) << c.name;
    // The library's texts are read as UTF-8 on every platform and handed on as wide texts: the
    // same characters, whatever the platform's narrow encoding.
    const WideString line = VisibleLibraryLine(c.text.c_str());
    const WideString lines = VisibleLibraryLines(c.text.c_str());
    EXPECT_EQ(Hex(EncodeUtf8ForDisplay(line.data(), line.size())), Hex(c.line)) << c.name;
    EXPECT_EQ(Hex(EncodeUtf8ForDisplay(lines.data(), lines.size())), Hex(c.lines)) << c.name;
  }
  // The cast picks the narrow overload; a bare nullptr would fit the wide one as well.
  EXPECT_EQ(VisibleLine(static_cast<const char*>(nullptr)), "");
  EXPECT_EQ(VisibleLines(static_cast<const char*>(nullptr)), "");
  EXPECT_TRUE(VisibleLibraryLine(nullptr).empty());
  EXPECT_TRUE(VisibleLibraryLines(nullptr).empty());
}

// The input ends with 0x9b, a CP932 lead byte, before a newline. A newline cannot be a trail byte,
// so it must still be shown as ^J and not be swallowed as half of a pair.
TEST(VisibleText, InTheCodePageKeepsDoubleByteCharactersAndShowsControls) {
  // CP932: 0x83 0x5E is one katakana letter, 0x95 0x5C one kanji (its trail byte is '\');
  // bytes from 0x80 on are never controls there.
  EXPECT_EQ(Hex(VisibleLine("\x83\x5e\x95\x5c\x1b[2J\x7f\x9b\n", NarrowEncoding::kCodePage)),
            Hex("\x83\x5e\x95\x5c^[[2J^?\x9b^J"));
  EXPECT_EQ(Hex(VisibleLines("a\r\nb", NarrowEncoding::kCodePage)), Hex("a^M\nb"));
}

TEST(VisibleText, WideTextsShowControlsAndReplaceUnpairedSurrogates) {
  struct WideCase {
    const char* name;
    std::u16string text;
    std::string shown;  // as UTF-8
  };
  const WideCase cases[] = {
      {"title with escapes", u"\x1b]0;t\x07\x1b[31m夜", "^[]0;t^G^[[31m夜"},
      {"artist with a newline", u"A\nB", "A^JB"},
      {"C1 and DEL", u"\x009b\x0085\x007f", "M-^[M-^E^?"},
      {"pair kept", u"\U0001F3B5", "\xF0\x9F\x8E\xB5"},
      {"lone surrogates",
       u"a\xD800"
       u"b\xDC9B",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
  };
  for (const WideCase& c : cases) {
    // Copying unit by unit lets the table stay in char16_t whatever character type WideString
    // holds.
    const WideString text(c.text.begin(), c.text.end());
    const WideString shown = VisibleLine(text.c_str());
    // No control or unpaired surrogate is left in the wide text itself (the Windows console
    // gets it as it is).
    for (WideChar u : shown)
      EXPECT_TRUE(u >= 0x20 && !(u >= 0x7F && u <= 0x9F)) << c.name;
    EXPECT_EQ(Hex(EncodeUtf8ForDisplay(shown.data(), shown.size())), Hex(c.shown)) << c.name;
  }
  EXPECT_TRUE(VisibleLine(static_cast<const WideChar*>(nullptr)).empty());
}

// The result is expected to be a prefix of the input, with nothing padded or replaced, even when a
// wide character leaves one column unused.
TEST(CutToColumns, KeepsWholeCharactersWithinTheColumns) {
  struct CutCase {
    const char* name;
    std::string text;
    int columns;
    std::string kept;
    NarrowEncoding encoding = NarrowEncoding::kUtf8;
  };
  // The text "音量: 1" takes 2+2+1+1+1 = 7 columns, so a limit of 6 loses only the digit. In the
  // code page row two pairs and the colon fill 5 columns, and the blank after them is cut.
  const CutCase cases[] = {
      {"fits", "\rab  ", 5, "\rab  "},
      {"trailing blanks left out", "\rab    ", 4, "\rab  "},
      {"carriage return takes no column", "\rabc", 3, "\rabc"},
      {"wide counts two", "\r音量: 1", 7, "\r音量: 1"},
      {"wide counts two, cut", "\r音量: 1", 6, "\r音量: "},
      {"never half a wide character", "\r音量", 3, "\r音"},
      {"a wide character that does not fit at all", "\r音", 1, "\r"},
      {"kana and fullwidth", "パン（左）", 7, "パン（"},
      {"a bad byte is one column", "a\xe9z", 2, "a\xe9"},
      {"nothing", "\rabc", 0, "\r"},
      {"code page pairs", "\r\x89\xb9\x97\xca: 1", 5, "\r\x89\xb9\x97\xca:", NarrowEncoding::kCodePage},
      {"code page, never half a pair", "\r\x89\xb9\x97\xca", 3, "\r\x89\xb9", NarrowEncoding::kCodePage},
  };
  for (const CutCase& c : cases)
    EXPECT_EQ(Hex(CutToColumns(c.text, c.columns, c.encoding)), Hex(c.kept)) << c.name;
}

}  // namespace
