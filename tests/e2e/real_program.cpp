#include "real_program.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>

namespace e2e {

TempDir::TempDir() : path_(demo_test::MakeTempDir()) {}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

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
  options.env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + rawFile};
  return options;
}

long DiskCapture::Frames() const {
  struct stat info {};
  if (stat(path_.c_str(), &info) != 0) return 0;
  return static_cast<long>(info.st_size / (2 * sizeof(float)));
}

tavrine::audio::Stereo DiskCapture::Read() const {
  tavrine::audio::Stereo stereo;
  std::ifstream file(path_, std::ios::binary);
  file.seekg(0, std::ios::end);
  const auto bytes = static_cast<long>(file.tellg());
  const long frames = bytes > 0 ? bytes / static_cast<long>(2 * sizeof(float)) : 0;
  stereo.samples.resize(static_cast<size_t>(2 * frames));
  file.seekg(0);
  file.read(reinterpret_cast<char*>(stereo.samples.data()),
            static_cast<std::streamsize>(stereo.samples.size() * sizeof(float)));
  return stereo;
}

std::vector<StatusPosition> StatusPositions(const std::string& output, size_t from) {
  static const std::regex kStatus(R"(\r  \[(\d+):(\d\d)\.(\d\d\d) / )");
  std::vector<StatusPosition> positions;
  for (auto it = std::sregex_iterator(output.begin() + static_cast<long>(std::min(from, output.size())),
                                      output.end(), kStatus);
       it != std::sregex_iterator(); ++it) {
    const std::smatch& m = *it;
    positions.push_back({TimeTextMs(m[1], m[2], m[3]),
                         static_cast<size_t>(m.position(0) + m.length(0)) + std::min(from, output.size())});
  }
  return positions;
}

std::vector<long> StatusPositionsMs(const std::string& output, size_t from) {
  std::vector<long> positions;
  for (const StatusPosition& status : StatusPositions(output, from))
    positions.push_back(status.ms);
  return positions;
}

long TimeTextMs(const std::string& minutes, const std::string& seconds, const std::string& millis) {
  return std::stol(minutes) * 60000 + std::stol(seconds) * 1000 + std::stol(millis);
}

}  // namespace e2e
