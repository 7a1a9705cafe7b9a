// Texts from the file (tags) and from the library (last error, debug, version and build texts)
// that hold terminal controls, line breaks and bytes that are not text: printed with every
// control visible, so none reaches the terminal, while the demo's own texts stay byte for byte.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "demo_process.h"
#include "expected_output.h"

namespace demo_test {
namespace {

// A title that would retitle the window, clear the screen and turn what follows red; an artist
// that would split its line; an album with an unpaired surrogate; narrow texts with escapes, a
// raw C1 byte and bytes that are not UTF-8.
const char* const kHostileScript =
    "text OpusPlayer_GetTitle \\u001B]0;pwned\\u0007\\u001B[2J\\u001B[31mred\n"
    "text OpusPlayer_GetArtist A\\nB\\u009B1m\n"
    "text OpusPlayer_GetAlbum \\uD800x\n"
    "text Opus_GetVersionString 1.0\\u001B[8m\n"
    "text Opus_GetBuildInfo gcc\\u000D\\ncc\n"
    "text Opus_DebugSimd SSE2\\x1b[31m\\xe9\n"
    "text OpusPlayer_DumpState state playing\\nbuffered\\t3\\x1b[2J\\xc2\\x9b\n"
    "fail OpusSePool_Play se.opus:\\x1b[2J no\\nsuch file\\x9b\n"
    "fail OpusCrossfade_CrossfadeTo \\x07busy\n";

const std::string kTitleLine = "[TAG]  Title  : ^[]0;pwned^G^[[2J^[[31mred\n";
const std::string kTagLines = kTitleLine +
                              "[TAG]  Artist : A^JBM-^[1m\n"
                              "[TAG]  Album  : \xEF\xBF\xBDx\n";

// Where the output stops being UTF-8 or holds a C1 control (U+0080..U+009F); npos when never.
size_t FirstBadCodePoint(const std::string& bytes) {
  for (size_t i = 0; i < bytes.size();) {
    const unsigned char lead = static_cast<unsigned char>(bytes[i]);
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC2 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF5 ? 4
                                                        : 0;
    if (length == 0 || i + length > bytes.size()) return i;
    for (size_t k = 1; k < length; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80) return i;
    if (lead == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0) return i;
    i += length;
  }
  return std::string::npos;
}

TEST(HostileText, ReachesTheOutputWithEveryControlMadeVisible) {
  for (const bool terminal : {false, true}) {
    SCOPED_TRACE(terminal ? "terminal" : "pipes");
    RunOptions options;
    options.args = {"bgm.opus", "se.opus", "next.opus"};
    options.script = kHostileScript;
    options.terminal = terminal;
    DemoProcess process(options);
    ASSERT_TRUE(process.WaitForOutput("\r  [")) << process.Output();
    size_t from = process.Output().size();
    for (const char* key : {"t", "d", "s", "x"}) {
      process.Send(key);
      ASSERT_TRUE(process.WaitForOutput("\r  [", from)) << process.Output();
      from = process.Output().size();
    }
    process.Send("q");
    const int status = process.WaitForExit();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    const std::string& output = process.Output();

    // No byte of a control from the texts: the demo itself prints none but \r and \n.
    for (const char control : {'\x1b', '\x07', '\t', '\x0b', '\x0c'})
      EXPECT_EQ(output.find(control), std::string::npos) << int(control) << " in:\n" << output;
    EXPECT_EQ(FirstBadCodePoint(output), std::string::npos) << output;

    const std::string text = WithoutStatusLines(output);
    EXPECT_NE(
        text.find("[INFO] libtavrine.so ロード成功 (version: 1.0^[[8m)\n[INFO] ビルド情報: gcc^M^Jcc\n"),
        std::string::npos)
        << text;
    EXPECT_NE(text.find("[INFO] SIMD 情報: SSE2^[[31m\xEF\xBF\xBD\n"), std::string::npos) << text;
    EXPECT_NE(text.find(kDefaultStreamLines + kTagLines + kPlaybackStarted), std::string::npos) << text;
    EXPECT_NE(text.find("\n[TAG] --- OpusTags ---\n" + kTagLines + "[TAG]  コメント数: 0 件\n"),
              std::string::npos)
        << text;
    // The debug dump keeps its own line breaks, and only those.
    EXPECT_NE(text.find("\n[DEBUG] --- DumpState ---\nstate playing\nbuffered^I3^[[2JM-^[\n"
                        "[DEBUG] --- SIMD ---\nSSE2^[[31m\xEF\xBF\xBD\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("\n[KEY] SE 再生 失敗: se.opus:^[[2J no^Jsuch file\xEF\xBF\xBD\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("\n[KEY] クロスフェード失敗: ^Gbusy\n"), std::string::npos) << text;
  }
}

TEST(HostileText, AFailedLoadsTextStaysOnItsLine) {
  RunOptions options;
  options.args = {"bgm.opus"};
  options.script = "fail OpusPlayer_LoadFile bgm.opus:\\x1b[2J\\nnot Opus\n";
  const Outcome outcome = RunWithKeys(options, "");
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_NE(outcome.output.find("[ERROR] OpusPlayer_LoadFile 失敗: bgm.opus:^[[2J^Jnot Opus\n"),
            std::string::npos)
      << outcome.output;
  EXPECT_EQ(outcome.output.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace demo_test
