// The sound card, through SDL's audio subsystem: 48 kHz, stereo, float32, asking for periods of
// the size the host chose (kPeriodFrames by default, core/audio_format.h) and taking the size SDL
// gives (PeriodFrames). The device callback renders the mixer, counts the frames on the output
// clock and does nothing else.
//
// A guest in the host's process: SDL is brought up without its SIGINT/SIGTERM handlers, and
// what alsa-lib prints while SDL probes and opens the device on this thread is collected into
// the description instead of reaching the host's stderr.
//
// Threads: Open and the destructor on the thread that brings the library up or down;
// Description, FallbackReason and Failed from any thread in between; Callback on SDL's audio
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tavrine {

class Mixer;
class OutputClock;

// What the host asks of the device.
struct DeviceRequest {
  int periodFrames = 0;  // frames per callback asked of SDL; 0: kPeriodFrames
  std::string name;      // SDL's name of the device (UTF-8); empty: the system default
};

class OutputDevice {
 public:
  // Opens the default device of SDL's driver (SDL_AUDIODRIVER is honoured); when none opens,
  // falls back to SDL's silent "dummy" driver and says so in Description(). A device asked for
  // by name is opened or the call fails: no fallback. Null with `cause` when nothing opens. The
  // frames the callback hands to SDL are counted on `clock`.
  static std::unique_ptr<OutputDevice> Open(Mixer& mixer, const DeviceRequest& request, OutputClock& clock,
                                            std::string* cause);
  ~OutputDevice();

  // Driver, rate and period; the fallback and its reason if it was taken; what alsa-lib said
  // while the device was opened; and whether the device failed since, when and why.
  std::string Description() const;
  // Why the silent dummy driver plays instead of the default device; empty when it does not.
  const std::string& FallbackReason() const { return fallbackReason_; }
  // True once SDL has stopped the device (unplugged, a write that failed). SDL keeps calling
  // back at the device's pace, so playback goes on; what is rendered since is discarded.
  bool Failed() const { return failed_.load(std::memory_order_acquire); }
  // Frames per callback, as SDL_OpenAudioDevice gave them (its `have.samples`).
  int PeriodFrames() const { return periodFrames_; }
  // Frames per callback asked of SDL.
  int RequestedPeriodFrames() const { return requestedPeriodFrames_; }

 private:
  OutputDevice() = default;
  static void Callback(void* self, uint8_t* stream, int bytes);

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

  // Audio thread only, except for the atomics read by Description.
  std::atomic<uint64_t> framesRendered_{0};
  std::atomic<uint64_t> failedAtFrame_{0};
  std::atomic<bool> failed_{false};
};

}  // namespace tavrine
