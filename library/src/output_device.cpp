#include "output_device.h"

#include <SDL.h>

#include "library_context.h"
#include "mixer.h"

namespace tavrine {
namespace {

SDL_AudioDeviceID OpenDefault(void* self, SDL_AudioCallback callback, SDL_AudioSpec* have) {
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = LibraryContext::kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = LibraryContext::kPeriodFrames;
  want.callback = callback;
  want.userdata = self;
  // No allowed changes: SDL converts to whatever the hardware wants, so the callback always
  // sees 48 kHz stereo float.
  return SDL_OpenAudioDevice(nullptr, 0, &want, have, 0);
}

}  // namespace

std::unique_ptr<OutputDevice> OutputDevice::Open(Mixer& mixer, std::string* cause) {
  std::unique_ptr<OutputDevice> device(new OutputDevice());
  device->mixer_ = &mixer;
  SDL_AudioSpec have;
  SDL_zero(have);
  SDL_AudioDeviceID id = 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    id = OpenDefault(device.get(), &OutputDevice::Callback, &have);
    if (id == 0) {
      device->fallbackReason_ = std::string("no device opened (") + SDL_GetError() + ")";
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  } else {
    device->fallbackReason_ = std::string("no audio driver (") + SDL_GetError() + ")";
  }
  if (id == 0) {
    // A headless machine: SDL's dummy driver discards the audio but paces it in real time, so
    // positions, fades and events behave as with a sound card.
    // SDL_AudioInit picks the driver by name, even when SDL_AUDIODRIVER names one that fails.
    if (SDL_AudioInit("dummy") != 0) {
      *cause =
          "cannot open an audio output: " + device->fallbackReason_ + "; dummy driver: " + SDL_GetError();
      return nullptr;
    }
    device->ownsAudioInit_ = true;
    id = OpenDefault(device.get(), &OutputDevice::Callback, &have);
    if (id == 0) {
      *cause = std::string("cannot open an audio output: ") + SDL_GetError();
      SDL_AudioQuit();
      return nullptr;
    }
  }
  device->device_ = id;
  const char* driver = SDL_GetCurrentAudioDriver();
  device->driver_ = driver ? driver : "?";
  device->rate_ = have.freq;
  device->periodFrames_ = have.samples;
  SDL_PauseAudioDevice(id, 0);
  return device;
}

OutputDevice::~OutputDevice() {
  if (device_) SDL_CloseAudioDevice(device_);
  if (ownsAudioInit_)
    SDL_AudioQuit();  // the dummy fallback, brought up without the subsystem
  else
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
  // When nothing else in the process uses SDL, release its global state too (hints, per-thread
  // error texts), so that unloading this library leaves nothing behind.
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void OutputDevice::Callback(void* self, uint8_t* stream, int bytes) {
  auto* device = static_cast<OutputDevice*>(self);
  device->mixer_->Render(reinterpret_cast<float*>(stream), bytes / static_cast<int>(2 * sizeof(float)));
}

std::string OutputDevice::Description() const {
  std::string text =
      driver_ + ", " + std::to_string(rate_) + " Hz, " + std::to_string(periodFrames_) + " frames";
  if (!fallbackReason_.empty()) text += " (fallback to the silent dummy driver: " + fallbackReason_ + ")";
  return text;
}

}  // namespace tavrine
