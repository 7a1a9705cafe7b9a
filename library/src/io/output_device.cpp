#include "io/output_device.h"

#include <SDL.h>

#if !defined(_WIN32)
#include <dlfcn.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstring>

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
  std::unique_ptr<OutputDevice> device = OpenWith(mixer, request, clock, true, cause);
  if (!device) return nullptr;
  device->started_ = true;
  mixer.SetAudioThread(true);  // from now on the device's callback takes the mixer's commands
  SDL_PauseAudioDevice(device->device_, 0);
  return device;
}

std::unique_ptr<OutputDevice> OutputDevice::OpenPaused(Mixer& mixer, const DeviceRequest& request,
                                                       OutputClock& clock, std::string* cause) {
  return OpenWith(mixer, request, clock, false, cause);
}

void OutputDevice::Start() {
  // Before the callback first runs: SDL calls it only after the unpause below.
  rampInLeft_ = kSwitchRampFrames;
  started_ = true;
  mixer_->SetAudioThread(true);
  SDL_PauseAudioDevice(device_, 0);
}

void OutputDevice::RampOutAndStop() {
  phase_.store(kRampingOut, std::memory_order_release);
  if (!stopped_.WaitFor(std::chrono::milliseconds(500))) {
    // No callback came (a device SDL no longer calls back): stop it without the ramp.
    SDL_LockAudioDevice(device_);
    phase_.store(kStopped, std::memory_order_release);
    SDL_UnlockAudioDevice(device_);
  }
}

std::unique_ptr<OutputDevice> OutputDevice::OpenWith(Mixer& mixer, const DeviceRequest& request,
                                                     OutputClock& clock, bool fallback, std::string* cause) {
  std::unique_ptr<OutputDevice> device(new OutputDevice());
  device->mixer_ = &mixer;
  device->clock_ = &clock;
  device->keeper_ = request.keeper;
  device->restAfterFrames_ = request.restAfterFrames;
  device->tellWhenHealthy_ = request.tellWhenHealthy;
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
  if (id == 0 && (name || !fallback)) {
    // The host chose this device: the silent fallback would hide that it is not there.
    *cause = name ? "cannot open the output device '" + request.name + "': " + device->fallbackReason_
                  : "cannot open the default output device: " + device->fallbackReason_;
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
  device->driverUp_ = true;
  const char* driver = SDL_GetCurrentAudioDriver();
  device->driver_ = driver ? driver : "?";
  if (device->driver_ == "disk") {
    // As SDL's disk driver picks it: a device's name is the file's.
    const char* file = SDL_getenv("SDL_DISKAUDIOFILE");
    device->diskFile_ = name ? request.name : file ? file : "sdlaudio.raw";
  }
  device->rate_ = have.freq;
  device->periodFrames_ = have.samples;
  return device;
}

void OutputDevice::Rest() {
  std::string dropped;
  AlsaErrorsCollected alsaErrors(&dropped);
  SDL_CloseAudioDevice(device_);  // returns once its thread has ended
  device_ = 0;
  if (started_) mixer_->SetAudioThread(false);  // no callback any more: posting threads take them in
  started_ = false;
  startedAt_.store(-1, std::memory_order_release);
  resting_.store(true, std::memory_order_release);
}

bool OutputDevice::Wake(std::string* cause) {
  std::string said;
  AlsaErrorsCollected alsaErrors(&said);
  SDL_AudioSpec have;
  SDL_zero(have);
  framesRendered_.store(0, std::memory_order_relaxed);
  startedAt_.store(-1, std::memory_order_relaxed);
  restAsked_ = false;  // the callback's, but it does not run before the unpause below
  const SDL_AudioDeviceID id = OpenDevice(name_.empty() ? nullptr : name_.c_str(), requestedPeriodFrames_,
                                          this, &OutputDevice::Callback, &have);
  if (id == 0) {
    *cause = (name_.empty() ? std::string("cannot open the default output device again: ")
                            : "cannot open the output device '" + name_ + "' again: ") +
             SDL_GetError();
    failedAtFrame_.store(0, std::memory_order_relaxed);
    failed_.store(true, std::memory_order_release);
    return false;
  }
  device_ = id;
  periodFrames_ = have.samples;
  failed_.store(false, std::memory_order_release);
  resting_.store(false, std::memory_order_release);
  started_ = true;
  mixer_->SetAudioThread(true);
  SDL_PauseAudioDevice(device_, 0);
  return true;
}

OutputDevice::~OutputDevice() {
  std::string dropped;  // nobody is left to read what alsa-lib says at close
  AlsaErrorsCollected alsaErrors(&dropped);
  if (device_) {
    SDL_CloseAudioDevice(device_);
    if (started_) mixer_->SetAudioThread(false);  // no callback any more: posting threads take them in
  }
  if (driverUp_) {
    // A device that did not open has given back what it took already (OpenWith): another one
    // may still be using the subsystem.
    if (ownsAudioInit_)
      SDL_AudioQuit();  // the dummy fallback, brought up without the subsystem
    else
      SDL_QuitSubSystem(SDL_INIT_AUDIO);
  }
  // When nothing else in the process uses SDL, release its global state too (hints, per-thread
  // error texts), so that unloading this library leaves nothing behind.
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void OutputDevice::Callback(void* self, uint8_t* stream, int bytes) {
  auto* device = static_cast<OutputDevice*>(self);
  const int frames = bytes / static_cast<int>(2 * sizeof(float));
  const int phase = device->phase_.load(std::memory_order_acquire);
  if (phase == kStopped) {
    // Switched away from: the mixer belongs to the next device now.
    std::memset(stream, 0, static_cast<size_t>(bytes));
    return;
  }
  // SDL stops a device whose driver failed (the disk driver on a short write, a sound card
  // unplugged) but keeps calling back at its pace into a buffer nobody plays. Seen here, once:
  // the status is an atomic read.
  bool failedNow = false;
  if (!device->failed_.load(std::memory_order_relaxed) &&
      SDL_GetAudioDeviceStatus(device->device_) == SDL_AUDIO_STOPPED) {
    device->failedAtFrame_.store(device->framesRendered_.load(std::memory_order_relaxed),
                                 std::memory_order_relaxed);
    device->failed_.store(true, std::memory_order_release);
    failedNow = true;
  }
  if (device->startedAt_.load(std::memory_order_relaxed) < 0)
    device->startedAt_.store(static_cast<int64_t>(device->clock_->Next()), std::memory_order_release);
  if (!device->mixer_->Render(reinterpret_cast<float*>(stream), frames))
    device->clock_->SkippedMix(static_cast<uint64_t>(frames));
  const uint64_t handedOut =
      device->framesRendered_.load(std::memory_order_relaxed) + static_cast<uint64_t>(frames);
  device->framesRendered_.store(handedOut, std::memory_order_release);
  device->clock_->Advance(static_cast<uint64_t>(frames));
  if (WakeSignal* keeper = device->keeper_) {
    // The keeper sleeps until one of these: no timer runs for them.
    const bool failed = device->failed_.load(std::memory_order_relaxed);
    const bool nowHealthy = device->tellWhenHealthy_ && !failed && handedOut >= kHealthyFrames &&
                            handedOut - static_cast<uint64_t>(frames) < kHealthyFrames;
    bool restDue = false;
    if (device->restAfterFrames_ > 0) {
      const bool quiet = device->mixer_->QuietFrames() >= device->restAfterFrames_;
      restDue = quiet && !device->restAsked_;
      device->restAsked_ = quiet;
    }
    if (failedNow || nowHealthy || restDue) keeper->Post();
  }
  float* out = reinterpret_cast<float*>(stream);
  if (device->rampInLeft_ > 0) {
    // The first frames of a device switched to rise from silence, where the last one fell to.
    const int done = kSwitchRampFrames - device->rampInLeft_;
    const int n = std::min(frames, device->rampInLeft_);
    for (int i = 0; i < n; ++i) {
      const float gain = static_cast<float>(done + i) / kSwitchRampFrames;
      out[2 * i] *= gain;
      out[2 * i + 1] *= gain;
    }
    device->rampInLeft_ -= n;
  }
  if (phase == kRampingOut) {
    const int n = std::min(frames, kSwitchRampFrames);
    for (int i = 0; i < n; ++i) {
      const float gain = 1.0f - static_cast<float>(i + 1) / n;
      out[2 * i] *= gain;
      out[2 * i + 1] *= gain;
    }
    std::memset(out + 2 * n, 0, sizeof(float) * 2 * static_cast<size_t>(frames - n));
    device->phase_.store(kStopped, std::memory_order_release);
    device->stopped_.Post();
  }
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
  if (Resting()) {
    text += Failed() ? ", FAILED: it did not open again after a rest"
                     : ", at rest (closed after a quiet second, opened again by the next start)";
  } else if (Failed()) {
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
