// The sound card, through SDL's audio subsystem: 48 kHz, stereo, float32, one period of
// LibraryContext::kPeriodFrames. The device callback renders the mixer and does nothing else.
//
// Threads: Open and the destructor on the thread that brings the library up or down.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavrine {

class Mixer;

class OutputDevice {
 public:
  // Opens the default device of SDL's driver (SDL_AUDIODRIVER is honoured); when none opens,
  // falls back to SDL's silent "dummy" driver and says so in Description(). Null with `cause`
  // when even that fails.
  static std::unique_ptr<OutputDevice> Open(Mixer& mixer, std::string* cause);
  ~OutputDevice();

  std::string Description() const;  // driver, rate, period, and the fallback if it was taken
  const std::string& DriverName() const { return driver_; }
  int PeriodFrames() const { return periodFrames_; }

 private:
  OutputDevice() = default;
  static void Callback(void* self, uint8_t* stream, int bytes);

  Mixer* mixer_ = nullptr;
  uint32_t device_ = 0;
  std::string driver_;
  std::string fallbackReason_;
  int rate_ = 0;
  int periodFrames_ = 0;
  bool ownsAudioInit_ = false;
};

}  // namespace tavrine
