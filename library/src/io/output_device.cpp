#include "io/output_device.h"

#include <SDL.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <cstdarg>
#include <cstdio>

#include "core/audio_format.h"
#include "core/mixer.h"
#include "core/output_clock.h"

namespace tavrine {
namespace {

// `name` null: the default device.
SDL_AudioDeviceID OpenDevice(const char* name, int periodFrames, void* self, SDL_AudioCallback callback,
                             SDL_AudioSpec* have) {
  SDL_AudioSpec want;
  SDL_zero(want);
  want.freq = kSampleRate;
  want.format = AUDIO_F32SYS;
  want.channels = 2;
  want.samples = static_cast<Uint16>(periodFrames);
  want.callback = callback;
  want.userdata = self;
  // No allowed changes: SDL converts to whatever the hardware wants, so the callback always
  // sees 48 kHz stereo float.
  return SDL_OpenAudioDevice(name, 0, &want, have, 0);
}

// While alive, SDL is told not to install its SIGINT/SIGTERM handlers (its events subsystem,
// which the audio subsystem brings up, would otherwise turn them into quit events and the host
// would no longer end on them). The host's own setting of the hint is put back afterwards; SDL
// reads it only while the events subsystem starts.
class NoSignalHandlers {
 public:
  NoSignalHandlers() {
    const char* previous = SDL_GetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
    hadPrevious_ = previous != nullptr;
    if (hadPrevious_) previous_ = previous;
    SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, "1", SDL_HINT_OVERRIDE);
  }
  ~NoSignalHandlers() {
    if (hadPrevious_)
      SDL_SetHintWithPriority(SDL_HINT_NO_SIGNAL_HANDLERS, previous_.c_str(), SDL_HINT_OVERRIDE);
    else
      SDL_ResetHint(SDL_HINT_NO_SIGNAL_HANDLERS);
  }
  NoSignalHandlers(const NoSignalHandlers&) = delete;
  NoSignalHandlers& operator=(const NoSignalHandlers&) = delete;

 private:
  bool hadPrevious_ = false;
  std::string previous_;
};

#if !defined(_WIN32)
// alsa-lib prints its errors to stderr unless a handler is set. Its thread-local handler
// (snd_lib_error_set_local) is the one a guest may use: while alive, the errors alsa-lib raises
// on this thread, where SDL probes the driver and opens the device, are collected into
// `messages` instead, and the previous local handler is put back afterwards. A global handler
// the host installed (snd_lib_error_set_handler) keeps precedence, as alsa-lib defines. The same
// libasound SDL uses is reached by its soname; without it nothing is done.
class AlsaErrorsCollected {
 public:
  using LocalHandler = void (*)(const char* file, int line, const char* function, int err, const char* fmt,
                                va_list args);

  explicit AlsaErrorsCollected(std::string* messages) {
    library_ = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
    if (!library_) return;
    auto setLocal =
        reinterpret_cast<LocalHandler (*)(LocalHandler)>(dlsym(library_, "snd_lib_error_set_local"));
    strerror_ = reinterpret_cast<const char* (*)(int)>(dlsym(library_, "snd_strerror"));
    if (!setLocal) return;
    setLocal_ = setLocal;
    t_messages = messages;
    t_strerror = strerror_;
    previous_ = setLocal_(&Collect);
  }
  ~AlsaErrorsCollected() {
    if (setLocal_) {
      setLocal_(previous_);
      t_messages = nullptr;
      t_strerror = nullptr;
    }
    if (library_) dlclose(library_);
  }
  AlsaErrorsCollected(const AlsaErrorsCollected&) = delete;
  AlsaErrorsCollected& operator=(const AlsaErrorsCollected&) = delete;

 private:
  static constexpr size_t kMaxText = 2000;  // a misconfigured system may say a lot

  static void Collect(const char* /*file*/, int /*line*/, const char* /*function*/, int err, const char* fmt,
                      va_list args) {
    if (!t_messages) return;  // messages after the window are dropped, never printed
    char text[400];
    std::vsnprintf(text, sizeof text, fmt ? fmt : "", args);
    try {  // called from C code: nothing may unwind through it
      if (t_messages->size() >= kMaxText) {
        if (t_messages->compare(t_messages->size() - 4, 4, " ...") != 0) t_messages->append(" ...");
        return;
      }
      if (!t_messages->empty()) t_messages->append("; ");
      t_messages->append(text);
      if (err) {
        const char* cause = t_strerror ? t_strerror(err) : nullptr;
        t_messages->append(": ").append(cause ? cause : std::to_string(err).c_str());
      }
    } catch (...) {
    }
  }

  static thread_local std::string* t_messages;
  static thread_local const char* (*t_strerror)(int);

  void* library_ = nullptr;
  LocalHandler (*setLocal_)(LocalHandler) = nullptr;
  const char* (*strerror_)(int) = nullptr;
  LocalHandler previous_ = nullptr;
};

thread_local std::string* AlsaErrorsCollected::t_messages = nullptr;
thread_local const char* (*AlsaErrorsCollected::t_strerror)(int) = nullptr;
#else
// Windows audio drivers print nothing of their own; there is nothing to collect.
class AlsaErrorsCollected {
 public:
  explicit AlsaErrorsCollected(std::string* /*messages*/) {}
};
#endif

std::string Seconds(uint64_t frames) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f s", static_cast<double>(frames) / kSampleRate);
  return text;
}

}  // namespace

std::unique_ptr<OutputDevice> OutputDevice::Open(Mixer& mixer, const DeviceRequest& request,
                                                 OutputClock& clock, std::string* cause) {
  std::unique_ptr<OutputDevice> device(new OutputDevice());
  device->mixer_ = &mixer;
  device->clock_ = &clock;
  device->name_ = request.name;
  device->requestedPeriodFrames_ = request.periodFrames > 0 ? request.periodFrames : kPeriodFrames;
  const int period = device->requestedPeriodFrames_;
  const char* name = request.name.empty() ? nullptr : request.name.c_str();
  NoSignalHandlers noSignalHandlers;
  AlsaErrorsCollected alsaErrors(&device->alsaMessages_);
  SDL_AudioSpec have;
  SDL_zero(have);
  SDL_AudioDeviceID id = 0;
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
    id = OpenDevice(name, period, device.get(), &OutputDevice::Callback, &have);
    if (id == 0) {
      device->fallbackReason_ = std::string("no device opened (") + SDL_GetError() + ")";
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
  } else {
    device->fallbackReason_ = std::string("no audio driver (") + SDL_GetError() + ")";
  }
  if (id == 0 && name) {
    // The host chose this device: the silent fallback would hide that it is not there.
    *cause = "cannot open the output device '" + request.name + "': " + device->fallbackReason_;
    return nullptr;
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
    id = OpenDevice(nullptr, period, device.get(), &OutputDevice::Callback, &have);
    if (id == 0) {
      *cause = std::string("cannot open an audio output: ") + SDL_GetError();
      SDL_AudioQuit();
      return nullptr;
    }
  }
  device->device_ = id;
  const char* driver = SDL_GetCurrentAudioDriver();
  device->driver_ = driver ? driver : "?";
  if (device->driver_ == "disk") {
    // As SDL's disk driver picks it: a device's name is the file's.
    const char* file = SDL_getenv("SDL_DISKAUDIOFILE");
    device->diskFile_ = name ? request.name : file ? file : "sdlaudio.raw";
  }
  device->rate_ = have.freq;
  device->periodFrames_ = have.samples;
  mixer.SetAudioThread(true);  // from now on the device's callback takes the mixer's commands
  SDL_PauseAudioDevice(id, 0);
  return device;
}

OutputDevice::~OutputDevice() {
  std::string dropped;  // nobody is left to read what alsa-lib says at close
  AlsaErrorsCollected alsaErrors(&dropped);
  if (device_) SDL_CloseAudioDevice(device_);
  if (mixer_) mixer_->SetAudioThread(false);  // no callback any more: posting threads take them in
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
  const int frames = bytes / static_cast<int>(2 * sizeof(float));
  // SDL stops a device whose driver failed (the disk driver on a short write, a sound card
  // unplugged) but keeps calling back at its pace into a buffer nobody plays. Seen here, once:
  // the status is an atomic read.
  if (!device->failed_.load(std::memory_order_relaxed) &&
      SDL_GetAudioDeviceStatus(device->device_) == SDL_AUDIO_STOPPED) {
    device->failedAtFrame_.store(device->framesRendered_.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
    device->failed_.store(true, std::memory_order_release);
  }
  const uint64_t before = device->mixer_->RenderedFrames();
  device->mixer_->Render(reinterpret_cast<float*>(stream), frames);
  if (device->mixer_->RenderedFrames() == before) device->clock_->SkippedMix(static_cast<uint64_t>(frames));
  device->framesRendered_.fetch_add(static_cast<uint64_t>(frames), std::memory_order_relaxed);
  device->clock_->Advance(static_cast<uint64_t>(frames));
}

std::string OutputDevice::Description() const {
  std::string text =
      driver_ + ", " + std::to_string(rate_) + " Hz, " + std::to_string(periodFrames_) + " frames";
  if (periodFrames_ != requestedPeriodFrames_)
    text += " (asked for " + std::to_string(requestedPeriodFrames_) + ")";
  text += ", limiter look-ahead " + std::to_string(Mixer::kLookAheadFrames) + " frames";
  if (!name_.empty()) text += ", device '" + name_ + "'";
  if (!fallbackReason_.empty()) text += " (fallback to the silent dummy driver: " + fallbackReason_ + ")";
  if (!alsaMessages_.empty()) text += " (alsa-lib said: " + alsaMessages_ + ")";
  if (Failed()) {
    text += ", FAILED after " + Seconds(failedAtFrame_.load(std::memory_order_relaxed)) +
            " of output: SDL stopped the device";
    // SDL gives no cause; errno on its thread has been overwritten by the time this is seen.
    text += diskFile_.empty() ? std::string(" (lost, or a write to it failed)")
                              : " (a write to " + diskFile_ + " fell short: disk full or not writable)";
    text += "; the audio since is lost, playback goes on at the device's pace";
  }
  return text;
}

}  // namespace tavrine
