// The floor of what playing two streams costs: SDL2 audio with a 480-frame period (48 kHz
// stereo float) whose callback decodes two streams of one Opus file with libopusfile and sums
// them, for the seconds given, then exits. No threads of its own, no locks, no queues: whatever
// the library spends above this is its own overhead.
// Run: floor <seconds> <file.opus>
#include <SDL.h>
#include <opusfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kRate = 48000;
constexpr int kPeriodFrames = 480;

struct Streams {
  OggOpusFile* file[2] = {nullptr, nullptr};
  float scratch[2 * kPeriodFrames];
};

// Fills `frames` stereo frames from one stream, looping at its end.
void ReadInto(OggOpusFile* file, float* dst, int frames) {
  int done = 0;
  int rewinds = 0;
  while (done < frames) {
    const int got = op_read_float_stereo(file, dst + 2 * done, 2 * (frames - done));
    if (got > 0) {
      done += got;
      rewinds = 0;
    } else if (++rewinds > 1 || op_pcm_seek(file, 0) != 0) {
      break;  // cannot loop: leave the rest silent
    }
  }
  for (int i = 2 * done; i < 2 * frames; ++i)
    dst[i] = 0.0f;
}

void Callback(void* user, Uint8* stream, int bytes) {
  Streams& s = *static_cast<Streams*>(user);
  float* out = reinterpret_cast<float*>(stream);
  const int frames = bytes / static_cast<int>(2 * sizeof(float));
  for (int off = 0; off < frames; off += kPeriodFrames) {
    const int n = frames - off < kPeriodFrames ? frames - off : kPeriodFrames;
    float* dst = out + 2 * off;
    ReadInto(s.file[0], dst, n);
    ReadInto(s.file[1], s.scratch, n);
    for (int i = 0; i < 2 * n; ++i)
      dst[i] = 0.5f * (dst[i] + s.scratch[i]);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: floor <seconds> <file.opus>\n");
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  Streams streams;
  for (auto*& f : streams.file) {
    int error = 0;
    f = op_open_file(argv[2], &error);
    if (f == nullptr) {
      std::fprintf(stderr, "floor: cannot open %s (%d)\n", argv[2], error);
      return 1;
    }
  }
  if (SDL_Init(SDL_INIT_AUDIO) != 0) {
    std::fprintf(stderr, "floor: SDL_Init: %s\n", SDL_GetError());
    return 1;
  }
  SDL_AudioSpec want;
  std::memset(&want, 0, sizeof want);
  want.freq = kRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = kPeriodFrames;
  want.callback = Callback;
  want.userdata = &streams;
  SDL_AudioSpec have;
  const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
  if (device == 0) {
    std::fprintf(stderr, "floor: SDL_OpenAudioDevice: %s\n", SDL_GetError());
    SDL_Quit();
    return 1;
  }
  SDL_PauseAudioDevice(device, 0);
  SDL_Delay(static_cast<Uint32>(seconds * 1000.0));
  SDL_CloseAudioDevice(device);
  SDL_Quit();
  for (auto* f : streams.file)
    op_free(f);
  return 0;
}
