/*
 * Prepares runs of the sample program and turns what they leave behind into numbers that tests can
 * compare. RealRun fills in the options for a silent run, and RecordedRun reuses them but sends
 * the sound to a raw file, which DiskCapture then measures or loads. The printed output is scanned
 * separately: StatusPositions finds the status lines, ReadTimeText decodes their times, and
 * StatusPositionsMs keeps just the milliseconds.
 */
#include "real_program.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace e2e {

namespace {

// After the last test of this program: every directory it made, and the recordings in them, are
// gone. (gtest_discover_tests runs each test in a program of its own, so this checks each test.)
class NothingLeftBehind : public testing::Environment {
 public:
  void TearDown() override {
    for (const std::string& dir : demo_test::LeftoverTempDirs())
      ADD_FAILURE() << "left behind: " << dir;
  }
};
// Initialising this constant registers the environment before main runs the tests. GoogleTest
// takes ownership and deletes the object, hence the plain new.
const testing::Environment* const kNothingLeftBehind =
    testing::AddGlobalTestEnvironment(new NothingLeftBehind);

}  // namespace

std::string ProgramPath() {
  return std::string(TAVRINE_E2E_BIN_DIR) + "/tavrine_sample";
}

std::string LibraryDir() {
  return TAVRINE_E2E_BIN_DIR;
}

std::string TrackPath(const char* name) {
  return std::string(TAVRINE_E2E_TRACKS_DIR) + "/" + name;
}

demo_test::RunOptions RealRun(const std::vector<std::string>& args, bool terminal) {
  demo_test::RunOptions options;
  options.program = ProgramPath();
  // Named explicitly: a sanitizer runtime that intercepts dlopen ignores the program's RUNPATH.
  options.libraryDir = LibraryDir();
  options.args = args;
  options.terminal = terminal;
  options.env = {"SDL_AUDIODRIVER=dummy"};
  return options;
}

demo_test::RunOptions RecordedRun(const std::vector<std::string>& args, const std::string& rawFile) {
  demo_test::RunOptions options = RealRun(args, /*terminal=*/true);
  // Replaces the list from RealRun instead of adding to it, so just one SDL_AUDIODRIVER setting
  // remains.
  options.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + rawFile};
  return options;
}

long DiskCapture::Frames() const {
  struct stat info {};
  // A file that does not exist yet counts as 0 frames, so a caller can poll before the recording
  // starts.
  if (stat(path_.c_str(), &info) != 0) return 0;
  // A frame is two floats, 8 bytes. Division drops a half-written last frame: 20 bytes give 2
  // frames.
  return static_cast<long>(info.st_size / (2 * sizeof(float)));
}

tavrine::audio::Stereo DiskCapture::Read() const {
  tavrine::audio::Stereo stereo;
  std::ifstream file(path_, std::ios::binary);
  file.seekg(0, std::ios::end);
  // The size is taken once, so a file still growing is read up to this point. A file that did not
  // open gives -1, which ends as 0 frames below.
  const auto bytes = static_cast<long>(file.tellg());
  const long frames = bytes > 0 ? bytes / static_cast<long>(2 * sizeof(float)) : 0;
  stereo.samples.resize(static_cast<size_t>(2 * frames));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(stereo.samples.data()),
            static_cast<std::streamsize>(stereo.samples.size() * sizeof(float)));
  return stereo;
}

namespace {

// Reads `count` digits at `at` (any number, at least one, when count is 0); false when not there.
bool ReadDigits(const std::string& text, size_t& at, size_t count, std::string& digits) {
  // `at` moves past the digits found even when the result is false, so callers pass a copy they
  // can discard.
  const size_t start = at;
  while (at < text.size() && (count == 0 || at - start < count) && text[at] >= '0' && text[at] <= '9')
    ++at;
  digits = text.substr(start, at - start);
  return count == 0 ? !digits.empty() : digits.size() == count;
}

bool ReadText(const std::string& text, size_t& at, const char* expected) {
  const size_t length = std::char_traits<char>::length(expected);
  if (text.compare(at, length, expected) != 0) return false;
  at += length;
  return true;
}

}  // namespace

// A status line starts "\r  [mm:ss.mmm / ".
std::vector<StatusPosition> StatusPositions(const std::string& output, size_t from) {
  std::vector<StatusPosition> positions;
  for (size_t start = output.find("\r  [", from); start != std::string::npos;
       start = output.find("\r  [", start + 1)) {
    // Skips the four characters of "\r  [".
    size_t at = start + 4;
    long ms = 0;
    if (ReadTimeText(output, at, ms) && ReadText(output, at, " / ")) positions.push_back({ms, at});
  }
  return positions;
}

bool ReadTimeText(const std::string& text, size_t& at, long& ms) {
  // Works on a copy, so `at` and `ms` stay untouched unless the whole time matches.
  size_t next = at;
  std::string minutes, seconds, millis;
  if (!(ReadDigits(text, next, 0, minutes) && ReadText(text, next, ":") &&
        ReadDigits(text, next, 2, seconds) && ReadText(text, next, ".") && ReadDigits(text, next, 3, millis)))
    return false;
  // "01:02.345" gives 60000 + 2000 + 345 = 62345.
  ms = std::stol(minutes) * 60000 + std::stol(seconds) * 1000 + std::stol(millis);
  at = next;
  return true;
}

std::vector<long> StatusPositionsMs(const std::string& output, size_t from) {
  std::vector<long> positions;
  for (const StatusPosition& status : StatusPositions(output, from))
    positions.push_back(status.ms);
  return positions;
}

}  // namespace e2e
