// Text conversions at the API edge.
#include "support/text.h"

#include <gtest/gtest.h>

namespace tavrine {
namespace {

struct Utf8Case {
  // Also the suffix of the generated test name, so it must be unique and hold only letters, digits
  // and underscores.
  const char* name;
  std::string in;
  std::u16string out;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
// struct's raw bytes.
void PrintTo(const Utf8Case& c, std::ostream* out) {
  *out << c.name;
}

// A well-formed lead byte with its continuation bytes is replaced as one unit.
class Utf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8, DecodesToUtf16) {
  EXPECT_EQ(Utf8ToUtf16(GetParam().in), GetParam().out);
}

// C0 can't lead a sequence, so C0 AF gives two replacements, while ED A0 80 (D800) and F4 90 80 80
// (0x110000, one past the last code point) give one each. "a\x80" is split from "b" because a hex
// escape would take the b as another digit.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8,
                         ::testing::Values(Utf8Case{"Ascii", "Title", u"Title"},
                                           Utf8Case{"Japanese", "曲名", u"曲名"},
                                           Utf8Case{"Astral", "\xF0\x9F\x8E\xB5", u"\U0001F3B5"},
                                           Utf8Case{"StrayContinuation",
                                                    "a\x80"
                                                    "b",
                                                    u"a\uFFFDb"},
                                           Utf8Case{"Overlong", "\xC0\xAF", u"\uFFFD\uFFFD"},
                                           Utf8Case{"EncodedSurrogate", "\xED\xA0\x80", u"\uFFFD"},
                                           Utf8Case{"TruncatedAtEnd", "ok\xE6\x9B", u"ok\uFFFD"},
                                           Utf8Case{"AboveUnicode", "\xF4\x90\x80\x80", u"\uFFFD"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PathBytes, LoneLowSurrogatesBecomeTheirRawBytes) {
  EXPECT_EQ(PathToFileSystemBytes(u"/tmp/caf\xDCE9.opus"), "/tmp/caf\xE9.opus");
  EXPECT_EQ(PathToFileSystemBytes(u"/曲/\U0001F3B5"), "/曲/\xF0\x9F\x8E\xB5");
  EXPECT_EQ(PathToFileSystemBytes(u"a\xD800"
                                  "b"),
            "a\xEF\xBF\xBD"
            "b");                                               // other lone surrogates
  // DC41 would map to 41, plain ASCII, so it becomes U+FFFD.
  EXPECT_EQ(PathToFileSystemBytes(u"\xDC41"), "\xEF\xBF\xBD");  // not a byte >= 0x80
  EXPECT_EQ(PathToFileSystemBytes(nullptr), "");
}

}  // namespace
}  // namespace tavrine
