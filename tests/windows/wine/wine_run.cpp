/*
 * Runs Windows builds of the sample program through wine and turns their output into text the
 * tests can compare. UnderWine prepares the options a DemoProcess starts with. While the process
 * runs, WaitForText and WaitForWineExit poll it in slices of at most 50 ms, so its output keeps
 * being read. Expected text is written as on Linux and passes through WindowsBytes, while actual
 * output stays in CP932 with the status lines filtered out; Utf8FromCp932 serves only to make
 * failure messages readable.
 */
#include "wine_run.h"

#include <iconv.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace wine_test {
namespace {

// The search resumes after the inserted text, so a replacement that contains its own pattern ends:
// "\n" becomes "\r\n" once and its "\n" is not found again. `from` must not be empty.
std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// iconv over the whole text; bytes it cannot convert throw, or become '?' when `lenient`.
std::string Convert(const std::string& text, const char* to, const char* from, bool lenient) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) throw std::runtime_error(std::string("no iconv from ") + from);
  std::string out;
  // iconv wants a pointer to non-const bytes and moves it along; the copy leaves `text` whole for
  // the error message.
  std::string input = text;
  char* in = input.data();
  size_t inLeft = input.size();
  char buffer[4096];
  while (inLeft > 0) {
    char* outPtr = buffer;
    size_t outLeft = sizeof buffer;
    const size_t done = iconv(cd, &in, &inLeft, &outPtr, &outLeft);
    out.append(buffer, sizeof buffer - outLeft);
    // E2BIG only means the 4096-byte buffer is full: `in` and `inLeft` already stand at the rest,
    // and the next round goes on with an empty buffer. Other errors stop at the offending byte, so
    // `inLeft` gives its position.
    if (done == static_cast<size_t>(-1) && errno != E2BIG) {
      if (!lenient) {
        iconv_close(cd);
        throw std::runtime_error("no " + std::string(to) + " form for the text at byte " +
                                 std::to_string(input.size() - inLeft) + ": " + text);
      }
      // One byte is given up at a time, so a broken two-byte character may yield '?' and then
      // whatever its second byte means alone.
      out += '?';
      ++in;
      --inLeft;
    }
  }
  iconv_close(cd);
  return out;
}

}  // namespace

std::string ProgramIn(const std::string& directory) {
  return std::string(TAVRINE_WINE_PROGRAMS) + "/" + directory + "/tavrine_sample.exe";
}

std::string RealProgram() {
  return std::string(TAVRINE_WINDOWS_BIN) + "/tavrine_sample.exe";
}

std::string FixturePath(const std::string& name) {
  return std::string(TAVRINE_WINE_FIXTURES) + "/" + name;
}

std::string AlsaConfiguration() {
  return TAVRINE_ALSA_CONFIGURATION;
}

demo_test::RunOptions UnderWine(const std::string& program, const std::vector<std::string>& args) {
  demo_test::RunOptions options;
  options.program = TAVRINE_WINE;
  // The program started is wine itself; the Windows program is its first argument and `args`
  // follow.
  options.args = {program};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.libraryDir = "";
  // No installer dialogs for .NET or Gecko; wine's audio through ALSA even where a PulseAudio
  // server runs, so that a test's ALSA configuration decides where it goes.
  // Wine's own messages and the processes it starts for the prefix keep off the test's output.
  options.errorFile = "/dev/null";
  options.env = {"WINEPREFIX=" TAVRINE_WINE_PREFIX, "WINEDEBUG=-all",
                 "WINEDLLOVERRIDES=mscoree,mshtml=;winepulse.drv=d"};
  return options;
}

// Takes UTF-8 with bare "\n" line ends; a "\r\n" already there would become "\r\r\n". Text without
// a CP932 form throws, so a mistaken expectation does not turn into '?'.
std::string WindowsBytes(const std::string& linuxText) {
  std::string text = ReplaceAll(linuxText, "libtavrine.so", "tavrine.dll");
  text = ReplaceAll(text, "tavrine_sample ", "tavrine_sample.exe ");
  text = ReplaceAll(text, "\n", "\r\n");
  return Convert(text, "CP932", "UTF-8", false);
}

std::string Utf8FromCp932(const std::string& bytes) {
  return Convert(bytes, "UTF-8", "CP932", true);
}

std::string WithoutStatusLines(const std::string& bytes) {
  // CP932's second bytes are 0x40 and above, so "\r" and "\n" are always control characters.
  std::string kept;
  for (size_t i = 0; i < bytes.size();) {
    // A "\r" without "\n" starts a status line, which runs to the next "\r": "a\r  [1\r  [2\r\nb"
    // gives "a\r\nb". A "\r" at the very end counts as one too, until its "\n" has been read.
    if (bytes[i] == '\r' && (i + 1 >= bytes.size() || bytes[i + 1] != '\n')) {
      const size_t end = bytes.find('\r', i + 1);
      i = end == std::string::npos ? bytes.size() : end;
    } else {
      kept += bytes[i++];
    }
  }
  return kept;
}

testing::AssertionResult SameBytes(const std::string& actual, const std::string& expected) {
  if (actual == expected) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < actual.size() && at < expected.size() && actual[at] == expected[at])
    ++at;
  return testing::AssertionFailure() << "the bytes differ from byte " << at << " on\n  expected ("
                                     << expected.size() << " bytes):\n"
                                     << Utf8FromCp932(expected) << "\n  actual (" << actual.size()
                                     << " bytes):\n"
                                     << Utf8FromCp932(actual);
}

std::string TerminalKeys(const std::string& pipeKeys) {
  static const struct {
    char code;
    const char* sequence;
  } kArrows[] = {{'H', "\x1b[A"}, {'P', "\x1b[B"}, {'M', "\x1b[C"}, {'K', "\x1b[D"}};
  std::string keys;
  for (size_t i = 0; i < pipeKeys.size(); ++i) {
    // 224 and 'H' become ESC [ A. A 224 with nothing after it, or a 0 prefix, is copied unchanged.
    if (pipeKeys[i] == '\xE0' && i + 1 < pipeKeys.size()) {
      bool found = false;
      for (const auto& arrow : kArrows) {
        if (arrow.code == pipeKeys[i + 1]) {
          keys += arrow.sequence;
          found = true;
        }
      }
      if (!found) throw std::runtime_error("no terminal sequence for a prefixed key");
      ++i;
    } else {
      keys += pipeKeys[i];
    }
  }
  return keys;
}

// Returns the raw wait status, for WIFEXITED and WEXITSTATUS, or -1 if the program still runs at
// the deadline.
int WaitForWineExit(demo_test::DemoProcess& process, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    // Once it has exited, what it wrote is in the pipe: read without waiting for more.
    const int status = process.WaitForExit(0);
    if (status != -1 || std::chrono::steady_clock::now() > deadline) return status;
    process.Pump(50);
  }
}

// `from` counts bytes of the output without status lines, not of the raw output. The whole output
// is filtered anew each round, because a status line may arrive in pieces.
bool WaitForText(demo_test::DemoProcess& process, const std::string& expected, size_t from, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const std::string text = WithoutStatusLines(process.Output());
    if (text.size() >= from && text.find(expected, from) != std::string::npos) return true;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return false;
    // Reads output as it comes, up to 50 ms at a time; ends early when the program has exited.
    const size_t before = process.Output().size();
    process.Pump(static_cast<int>(std::min<long long>(left, 50)));
    // An exit alone does not end the wait: while output still grows, the loop goes round again.
    // The last look is needed because `text` was taken before the pump.
    if (process.Output().size() == before && process.WaitForExit(0) != -1) {
      const std::string last = WithoutStatusLines(process.Output());
      return last.size() >= from && last.find(expected, from) != std::string::npos;
    }
  }
}

}  // namespace wine_test
