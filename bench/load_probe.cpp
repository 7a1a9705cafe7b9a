// Peak memory of loading a long file: encodes (once) a 30-minute stereo Opus file with the
// fixtures' writer, then loads it in one player and in a second one, printing the file's size
// and the peak resident set (VmHWM) before and after each load.
//
// Run: build/default/bin/load_probe [file]   (default: load_probe_30min.opus in the temp dir;
// an existing file is reused, so only the first run encodes)
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/library_context.h"
#include "opus_writer.h"
#include "support/text.h"
#include "tavrine.h"

namespace {

constexpr long kRate = 48000;
constexpr long kMinutes = 30;

// A field of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when unreadable.
long StatusKib(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.compare(0, prefix.size(), prefix) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

// Resets the peak to the present resident set, so the next peak is the load's own.
bool ResetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

// Encodes in a child process, so that the PCM (about 700 MB) never counts in this one's peak.
bool Generate(const std::string& path) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    const long frames = kMinutes * 60 * kRate;
    std::vector<float> pcm(2 * static_cast<size_t>(frames));
    for (long i = 0; i < frames; ++i) {
      // A slow sweep, so the encoder sees changing material, not one repeated packet.
      const double t = static_cast<double>(i) / kRate;
      pcm[2 * i] = static_cast<float>(0.3 * std::sin(2 * M_PI * (220 + 2 * std::fmod(t, 300)) * t));
      pcm[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 330 * t));
    }
    tavrine::OpusWriteOptions options;
    options.bitrate = 128000;
    options.complexity = 0;  // the file is the subject, not its quality; this encodes fast
    std::string error;
    const bool ok = tavrine::WriteOpusFile(path, pcm, 2, {{"TITLE", "load probe"}}, options, &error);
    if (!ok) std::fprintf(stderr, "cannot write %s: %s\n", path.c_str(), error.c_str());
    std::_Exit(ok ? 0 : 1);
  }
  int status = 0;
  return ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  const std::string path =
      argc > 1 ? argv[1] : (fs::temp_directory_path() / "load_probe_30min.opus").string();
  if (!fs::exists(path)) {
    std::printf("encoding %ld minutes to %s ...\n", kMinutes, path.c_str());
    std::fflush(stdout);
    if (!Generate(path)) return 1;
  }
  const long fileKib = static_cast<long>(fs::file_size(path) >> 10);
  std::string cause;
  if (!tavrine::InitOffline(&cause)) {
    std::fprintf(stderr, "init: %s\n", cause.c_str());
    return 1;
  }
  const std::u16string path16 = tavrine::Utf8ToUtf16(path);
  std::printf("file: %s, %ld KiB\n", path.c_str(), fileKib);
  const bool reset = ResetPeak();
  if (!reset) std::printf("(cannot reset the peak: figures include earlier peaks)\n");

  OpusPlayer* players[2] = {OpusPlayer_Create(), OpusPlayer_Create()};
  for (int i = 0; i < 2; ++i) {
    const long before = StatusKib("VmHWM");
    ResetPeak();
    if (OpusPlayer_LoadFile(players[i], path16.c_str()) != 1) {
      std::fprintf(stderr, "load: %s\n", Opus_GetLastError());
      return 1;
    }
    const long after = StatusKib("VmHWM");
    const long rose = after - before;
    if (i == 0)
      std::printf(
          "load 1: peak RSS before %ld KiB, after %ld KiB: rose %ld KiB = file + %ld KiB (%.1f min)\n",
          before, after, rose, rose - fileKib,
          static_cast<double>(OpusPlayer_GetTotalSamples(players[i])) / kRate / 60);
    else
      std::printf("load 2, the same file in a second player: peak RSS rose %ld KiB (the bytes are shared)\n",
                  rose);
  }
  std::printf("file bytes held: %zu file(s)\n", tavrine::LibraryContext::Current()->fileBytes().HeldFiles());
  Opus_FinalizeAll();
  return 0;
}
