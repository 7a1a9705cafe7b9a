// The library at rest, for counting its threads' wake-ups from outside: after Opus_InternalInit,
// an SE pool, a crossfade manager with nothing loaded and a player that is loaded, started and
// paused, the program sleeps for the seconds given and shuts down. With `--empty` the player is
// created but nothing is loaded into it.
// Run: idle_probe <seconds> <file.opus> [--empty]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "tavrine.h"

namespace {

std::u16string Utf16(const char* s) {
  std::u16string out;
  for (; *s != 0; ++s)
    out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*s)));  // ASCII paths only
  return out;
}

void SleepSeconds(double seconds) {
  timespec left{static_cast<time_t>(seconds),
                static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
  while (nanosleep(&left, &left) != 0) {
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: idle_probe <seconds> <file.opus> [--empty]\n");
    return 2;
  }
  const bool empty = argc > 3 && std::strcmp(argv[3], "--empty") == 0;
  if (Opus_InternalInit() == 0) {
    std::fprintf(stderr, "idle_probe: init failed\n");
    return 1;
  }
  OpusSePool_Init(8);
  OpusCrossfade* crossfade = OpusCrossfade_Create();
  OpusPlayer* player = OpusPlayer_Create();
  if (!empty) {
    const std::u16string path = Utf16(argv[2]);
    if (player == nullptr || OpusPlayer_LoadFile(player, path.c_str()) == 0) {
      std::fprintf(stderr, "idle_probe: load failed\n");
      Opus_FinalizeAll();
      return 1;
    }
    OpusPlayer_Play(player);
    OpusPlayer_Pause(player, 1);
  }
  std::printf("idle\n");
  std::fflush(stdout);
  SleepSeconds(std::atof(argv[1]));
  if (crossfade != nullptr) OpusCrossfade_Destroy(crossfade);
  if (player != nullptr) OpusPlayer_Destroy(player);
  Opus_FinalizeAll();
  return 0;
}
