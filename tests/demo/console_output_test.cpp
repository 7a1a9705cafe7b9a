#include "common/console_output.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

#include "binding/playback_api.h"
#include "demo/status_line.h"

namespace {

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
  EXPECT_EQ(Format(u"%u", 4294967295u), "4294967295");
  EXPECT_EQ(Format(u"%d|%d", -7, 0), "-7|0");
  EXPECT_EQ(Format(u"100%% %q %"), "100% %q %");  // unknown conversions are copied
}

TEST(WideFormat, PrintsANullTextAsNothingAndLoneSurrogatesAsReplacement) {
  EXPECT_EQ(Format(u"(version: %s)", static_cast<const WideChar*>(nullptr)), "(version: )");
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
