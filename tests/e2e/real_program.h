// Runs the real demo with the real library, its output recorded by SDL's disk driver, and reads
// that recording back while the demo goes on.
#pragma once

#include <string>
#include <vector>

#include "audio_analysis.h"
#include "demo_process.h"

namespace e2e {

constexpr long kRate = 48000;

inline long Frames(double seconds) {
  return static_cast<long>(seconds * kRate);
}

// Where the build put the program, the library and the demo tracks.
std::string ProgramPath();
std::string LibraryDir();
std::string TrackPath(const char* name);  // "bgm.opus", "se.opus", "next.opus"

// Options for a run of the real program with the real library, on SDL's silent dummy output.
demo_test::RunOptions RealRun(const std::vector<std::string>& args, bool terminal);
// The same on a pseudo-terminal, the output going to `rawFile` through SDL's disk driver
// (interleaved float32 stereo at 48 kHz, written in real time).
demo_test::RunOptions RecordedRun(const std::vector<std::string>& args, const std::string& rawFile);

// The recording as it stands now.
class DiskCapture {
 public:
  explicit DiskCapture(std::string path) : path_(std::move(path)) {}
  // Frames written so far.
  long Frames() const;
  // Everything written so far.
  tavrine::audio::Stereo Read() const;

 private:
  std::string path_;
};

// The position text of every status line in `output` from byte `from` on, in milliseconds.
std::vector<long> StatusPositionsMs(const std::string& output, size_t from = 0);

// A status line's position and where its text ends in the output.
struct StatusPosition {
  long ms;
  size_t end;
};
std::vector<StatusPosition> StatusPositions(const std::string& output, size_t from = 0);

// Reads a "mm:ss.mmm" time at `at` into `ms` and moves `at` past it; false when there is none.
bool ReadTimeText(const std::string& text, size_t& at, long& ms);

}  // namespace e2e
