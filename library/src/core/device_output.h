// The output in DEVICE mode: the SDL device the mix plays through, the device the host chose, and
// the keeper thread ("tavrine-output") that tends it.
//
// The keeper sleeps on a WakeSignal and wakes only for work:
//   - the device's callback saw it fail (unplugged, a write that fell short): the keeper posts
//     kOutputLost and repairs. The chosen device is opened again when it is back (kOutputRestored);
//     meanwhile, when a named device was chosen, the output moves to the system default
//     (kOutputSwitched, detail empty). While the chosen device is not back it tries once a second:
//     the only timed wait, and only while the device is lost. The failed device keeps calling back
//     at its pace into a buffer nobody plays, so the mix and the clock go on in time meanwhile.
//     A device counts as back once it has handed out OutputDevice::kHealthyFrames without
//     failing: one that opens and fails at once (a full disk) is retried, not announced.
//   - the mix has been quiet for restAfterFrames (nothing needs time: everything paused, stopped
//     or ended, the limiter idle): the device rests (closed, so SDL's thread stops waking), and
//     the mixer posts the keeper's signal for every change made meanwhile. The keeper wakes the
//     device as soon as a change makes a voice need time (a start, a resume), before the next
//     period of the reopened device. At rest no frame leaves the library: the output clock stands
//     still and counts on from there when the device wakes.
//   - a host's switch, or the teardown.
//
// Threads: Open and Close on the thread that brings the library up or down; the other calls from
// any thread but the audio thread, serialised by one lock, which the keeper holds while it tends
// the device (opening a device, at most 500 ms waiting for the last period of a failed one).
// The notify function is called under that lock, on the keeper's thread or a switching caller's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "io/output_device.h"
#include "support/wake_signal.h"

namespace tavrine {

class Mixer;
class OutputClock;

// The output's events (the values of TAVRINE_OUTPUT_LOST, _RESTORED, _SWITCHED).
enum OutputEvent : int32_t { kOutputLost = 1, kOutputRestored = 2, kOutputSwitched = 3 };

class DeviceOutput {
 public:
  using Notify = std::function<void(OutputEvent event, const std::string& detail)>;

  DeviceOutput(Mixer& mixer, OutputClock& clock);
  ~DeviceOutput();  // Close
  DeviceOutput(const DeviceOutput&) = delete;
  DeviceOutput& operator=(const DeviceOutput&) = delete;

  // Opens the device as Init does (the default falls back to the silent dummy driver, a named one
  // opens or fails), then starts the keeper. `restAfterFrames` 0: the device never rests.
  bool Open(const DeviceRequest& request, uint64_t restAfterFrames, Notify notify, std::string* cause);
  // Stops the keeper and closes the device.
  void Close();

  // Asks SDL for its output devices now; their names are kept for DeviceName.
  bool EnumerateDevices(int* count, std::string* cause);
  // The name (UTF-8) at `index` of the last enumeration (made now when none was).
  bool DeviceName(int index, std::string* name, std::string* cause);
  // Moves the output to the device `name` (empty: the system default) and makes it the chosen
  // one; see LibraryContext::SetOutputDevice.
  bool SetOutputDevice(const std::string& name, std::string* cause);
  // The device chosen (empty: the system default).
  bool ChosenDevice(std::string* name, std::string* cause);

  // The device's period as SDL gave it at Open.
  int PeriodFrames() const { return givenPeriodFrames_; }
  std::string Description() const;
  std::string FallbackReason() const;
  // At rest now (tests, debug texts).
  bool Resting() const;
  // The chosen device is not the one playing since it was lost.
  bool Lost() const;
  // The output frame the device in use began on (since it opened or woke); -1 before (tests).
  int64_t DeviceStartedAt() const;
  // Tests: runs `change` under the keeper's lock, so that the keeper sees all of it before it
  // next tends the device (a test that swaps a device's file descriptor under it).
  template <class Change>
  void RunLockedForTests(Change change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change();
  }
  // Times the keeper thread woke so far (tests, benchmarks).
  uint64_t KeeperWakeups() const { return wake_.Wakeups(); }

 private:
  void KeeperMain();
  // What a wake-up asks for: a loss, a repair due, a rest, a wake, sound back. mutex_ held.
  void Tend();
  void Repair();
  // Opens `name` beside the device in use, then hands the mix over (the old one ramps out, the
  // new one ramps in). `announce`: the new device tells the keeper when it has proved itself.
  // False with `cause`, the device in use unchanged.
  bool MoveTo(const std::string& name, bool announce, std::string* cause);
  DeviceRequest Request(const std::string& name);
  bool Refused(const char* what, std::string* cause) const;

  Mixer& mixer_;
  OutputClock& clock_;
  Notify notify_;
  uint64_t restAfterFrames_ = 0;
  int periodFrames_ = 0;  // asked of every device: the one Open asked for
  int givenPeriodFrames_ = 0;

  mutable std::mutex mutex_;
  std::unique_ptr<OutputDevice> device_;  // mutex_
  std::string chosen_;                    // mutex_; empty: the system default
  std::vector<std::string> names_;        // mutex_: the last enumeration
  bool enumerated_ = false;               // mutex_
  // Repair state, mutex_: the chosen device was lost and is not back; the default plays meanwhile;
  // the event to post once the device just opened has proved itself (0: none).
  bool lost_ = false;
  bool onDefault_ = false;
  static constexpr std::chrono::seconds kRetryInterval{1};
  std::chrono::steady_clock::time_point nextTry_{};  // the next try of a repair
  OutputEvent announce_ = OutputEvent(0);
  std::string announceDetail_;

  WakeSignal wake_;
  bool stop_ = false;  // mutex_
  std::thread keeper_;
};

}  // namespace tavrine
