// The sound card, through SDL's audio subsystem: 48 kHz, stereo, float32, asking for periods of
// the size the host chose (kPeriodFrames by default, core/audio_format.h) and taking the size SDL
// gives (PeriodFrames). The device callback renders the mixer, counts the frames on the output
// clock and does nothing else.
//
// A guest in the host's process: SDL is brought up without its SIGINT/SIGTERM handlers, and
// what alsa-lib prints while SDL probes and opens the device on this thread is collected into
// the description instead of reaching the host's stderr.
//
// A switch to another device (LibraryContext::SetOutputDevice) opens the new one paused
// (OpenPaused), ramps the old one out over its last period (RampOutAndStop), closes it, then
// starts the new one (Start), which ramps in over its first: one device at a time renders the
// mixer, and the mix and the output clock go on where the old device left them.
//
// At rest (Rest) the SDL device is closed, so its thread no longer wakes to render silence, but
// the driver stays up; Wake opens the same device again, which renders from its first period.
//
// The keeper's signal (DeviceRequest::keeper) is posted by the callback, lock-free, when the
// device is seen failed, when the mix has been quiet for restAfterFrames, and, for a device opened
// with tellWhenHealthy, when it has handed out its first kHealthyFrames frames without failing
// (sound is back).
//
// Threads: Open, OpenPaused, Start, RampOutAndStop, Rest, Wake and the destructor on the thread
// that brings the library up or down or tends the device (one at a time); Description,
// FallbackReason, Failed, Healthy and Resting from any thread in between; Callback on SDL's
// audio thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "support/wake_signal.h"

namespace tavrine {

class Mixer;
class OutputClock;

// What the host asks of the device.
struct DeviceRequest {
  int periodFrames = 0;          // frames per callback asked of SDL; 0: kPeriodFrames
  std::string name;              // SDL's name of the device (UTF-8); empty: the system default
  WakeSignal* keeper = nullptr;  // posted by the callback for the keeper (see above); null: none
  uint64_t restAfterFrames = 0;  // quiet frames after which the keeper is told; 0: never
  bool tellWhenHealthy = false;  // the keeper waits to hear that this device has proved itself
};

class OutputDevice {
 public:
  // Opens the default device of SDL's driver (SDL_AUDIODRIVER is honoured); when none opens,
  // falls back to SDL's silent "dummy" driver and says so in Description(). A device asked for
  // by name is opened or the call fails: no fallback. Null with `cause` when nothing opens. The
  // frames the callback hands to SDL are counted on `clock`.
  static std::unique_ptr<OutputDevice> Open(Mixer& mixer, const DeviceRequest& request, OutputClock& clock,
                                            std::string* cause);
  // As Open, but the device stays paused (its callback does not run) until Start, and there is
  // no fallback to the dummy driver: the device asked for opens, or null with `cause`.
  static std::unique_ptr<OutputDevice> OpenPaused(Mixer& mixer, const DeviceRequest& request,
                                                  OutputClock& clock, std::string* cause);
  // Starts a device opened paused: its callback takes the mixer over, and its first
  // kSwitchRampFrames frames ramp in from silence.
  void Start();
  // Ramps the output out over the next period the callback renders (kSwitchRampFrames frames,
  // silence after them), after which the callback renders nothing more: no mix, no clock. Waits
  // for that period, or 500 ms for a device that no longer calls back.
  void RampOutAndStop();
  // The length of the ramps at a switch (10 ms).
  static constexpr int kSwitchRampFrames = 480;
  // Closes the SDL device (its thread ends, its last period was silence) and keeps the driver
  // up; the mixer's commands are then taken by the threads that post them, and the clock stands
  // still. Not while ramping out.
  void Rest();
  // Opens the device again after Rest, rendering from its first period; false with `cause`
  // (the device is then still at rest, and Failed).
  bool Wake(std::string* cause);
  bool Resting() const { return resting_.load(std::memory_order_acquire); }
  // The output frame the device's first callback handed out since it opened or woke; -1 before,
  // and at rest.
  int64_t StartedAtFrame() const { return startedAt_.load(std::memory_order_acquire); }
  // Handed out kHealthyFrames since it opened or woke, and not failed: sound is back.
  static constexpr uint64_t kHealthyFrames = 2 * 480;
  bool Healthy() const {
    return !Failed() && framesRendered_.load(std::memory_order_acquire) >= kHealthyFrames;
  }
  ~OutputDevice();

  // Driver, rate and period; the fallback and its reason if it was taken; what alsa-lib said
  // while the device was opened; and whether the device failed since, when and why.
  std::string Description() const;
  // Why the silent dummy driver plays instead of the default device; empty when it does not.
  const std::string& FallbackReason() const { return fallbackReason_; }
  // SDL's name of the driver, e.g. "pulseaudio", "disk", "dummy".
  const std::string& Driver() const { return driver_; }
  // True once SDL has stopped the device (unplugged, a write that failed). SDL keeps calling
  // back at the device's pace, so playback goes on; what is rendered since is discarded.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // Frames per callback, as SDL_OpenAudioDevice gave them (its `have.samples`).
  int PeriodFrames() const { return periodFrames_; }
  // Frames per callback asked of SDL.
  int RequestedPeriodFrames() const { return requestedPeriodFrames_; }

 private:
  OutputDevice() = default;
  static std::unique_ptr<OutputDevice> OpenWith(Mixer& mixer, const DeviceRequest& request,
                                                OutputClock& clock, bool fallback, std::string* cause);
  static void Callback(void* self, uint8_t* stream, int bytes);

  // What the callback does with the mixer.
  enum Phase : int { kRendering, kRampingOut, kStopped };

  Mixer* mixer_ = nullptr;
  OutputClock* clock_ = nullptr;
  uint32_t device_ = 0;
  std::string name_;  // asked for by name; empty: the default
  std::string driver_;
  std::string fallbackReason_;
  std::string alsaMessages_;  // what alsa-lib reported during Open, "; "-separated
  std::string diskFile_;      // the disk driver's output file
  int rate_ = 0;
  int periodFrames_ = 0;
  int requestedPeriodFrames_ = 0;
  bool ownsAudioInit_ = false;
  bool driverUp_ = false;  // the subsystem (or the dummy driver) was brought up for it
  bool started_ = false;   // its callback took the mixer over (Open, Start, Wake), until Rest
  WakeSignal* keeper_ = nullptr;
  uint64_t restAfterFrames_ = 0;
  bool tellWhenHealthy_ = false;
  std::atomic<bool> resting_{false};
  std::atomic<int64_t> startedAt_{-1};

  // Audio thread only, except for the atomics read by Description.
  std::atomic<uint64_t> framesRendered_{0};
  std::atomic<uint64_t> failedAtFrame_{0};
  std::atomic<bool> failed_{false};
  std::atomic<int> phase_{kRendering};
  int rampInLeft_ = 0;      // frames of the ramp in still to apply; set before Start, then the callback's
  bool restAsked_ = false;  // the callback's: the keeper was told of the quiet stretch running now
  WakeSignal stopped_;      // posted by the callback once it has ramped out
};

}  // namespace tavrine
