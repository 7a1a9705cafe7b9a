#include "core/device_output.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <utility>

#include "core/mixer.h"
#include "core/output_clock.h"

namespace tavrine {
namespace {

// SDL's output devices now (SDL_GetNumAudioDevices enumerates again); false with `cause`.
bool ListDevices(std::vector<std::string>* names, std::string* cause) {
  const int count = SDL_GetNumAudioDevices(0);
  if (count < 0) {
    *cause = std::string("SDL cannot list the output devices (") + SDL_GetError() + ")";
    return false;
  }
  std::vector<std::string> listed;
  for (int i = 0; i < count; ++i) {
    const char* name = SDL_GetAudioDeviceName(i, 0);
    listed.push_back(name ? name : "");
  }
  names->swap(listed);
  return true;
}

std::string Named(const std::string& name) {
  return name.empty() ? std::string("the default output device") : "the output device '" + name + "'";
}

}  // namespace

DeviceOutput::DeviceOutput(Mixer& mixer, OutputClock& clock) : mixer_(mixer), clock_(clock) {}

DeviceOutput::~DeviceOutput() {
  Close();
}

DeviceRequest DeviceOutput::Request(const std::string& name) {
  DeviceRequest request;
  request.periodFrames = periodFrames_;
  request.name = name;
  request.keeper = &wake_;
  request.restAfterFrames = restAfterFrames_;
  return request;
}

bool DeviceOutput::Open(const DeviceRequest& request, uint64_t restAfterFrames, Notify notify,
                        std::string* cause) {
  notify_ = std::move(notify);
  restAfterFrames_ = restAfterFrames;
  periodFrames_ = request.periodFrames;
  std::unique_ptr<OutputDevice> device = OutputDevice::Open(mixer_, Request(request.name), clock_, cause);
  if (!device) return false;
  givenPeriodFrames_ = device->PeriodFrames();
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = std::move(device);
  chosen_ = request.name;
  keeper_ = std::thread([this] { KeeperMain(); });
  return true;
}

void DeviceOutput::Close() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.Post();
  if (keeper_.joinable()) keeper_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  mixer_.SetPostSignal(nullptr);
  device_.reset();
}

void DeviceOutput::KeeperMain() {
  NameThisThread("tavrine-output");
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    // A timed wait only while the chosen device is lost: until the next try.
    const bool retry = lost_;
    const auto until = nextTry_;
    lock.unlock();
    if (retry) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      wake_.WaitFor(std::max(left, std::chrono::milliseconds(1)));
    } else {
      wake_.Wait();
    }
    lock.lock();
    if (!stop_) Tend();
  }
  lock.unlock();
  SDL_TLSCleanup();  // SDL's error text of this thread (the failed opens wrote it)
}

void DeviceOutput::Tend() {
  if (!device_) return;  // a switch left none; the next switch opens one
  if (announce_ && device_->Healthy()) {
    notify_(std::exchange(announce_, OutputEvent(0)), announceDetail_);
    if (!onDefault_) lost_ = false;
  }
  if (device_->Failed() && announce_) {
    // It failed before it proved itself: still lost, tried again at the next second.
    announce_ = OutputEvent(0);
    return;
  }
  if (device_->Failed() && !lost_) {
    lost_ = true;
    notify_(kOutputLost, Named(chosen_) + " stopped (unplugged, or it failed)");
  }
  if (lost_) {
    Repair();
    return;
  }
  if (!device_->Resting() && restAfterFrames_ > 0 && mixer_.QuietFrames() >= restAfterFrames_) {
    device_->Rest();
    // Every change from now on wakes this thread; one made while the device closed has been
    // taken in by now and is seen just below.
    mixer_.SetPostSignal(&wake_);
  }
  if (device_->Resting() && mixer_.NeedsTime()) {
    mixer_.SetPostSignal(nullptr);
    std::string cause;
    if (!device_->Wake(&cause)) {
      lost_ = true;
      notify_(kOutputLost, cause);
      Repair();
    }
  }
}

void DeviceOutput::Repair() {
  if (announce_) return;  // the device just opened has not proved itself yet
  const auto now = std::chrono::steady_clock::now();
  if (now < nextTry_) return;
  nextTry_ = now + kRetryInterval;
  std::string cause;
  if (MoveTo(chosen_, true, &cause)) {
    onDefault_ = false;
    announce_ = kOutputRestored;
    announceDetail_ = chosen_;
    return;
  }
  // Meanwhile the default, for a host that chose a device by name.
  if (!chosen_.empty() && (!onDefault_ || device_->Failed()) && MoveTo(std::string(), true, &cause)) {
    onDefault_ = true;
    announce_ = kOutputSwitched;
    announceDetail_.clear();
  }
}

bool DeviceOutput::MoveTo(const std::string& name, bool announce, std::string* cause) {
  DeviceRequest request = Request(name);
  request.tellWhenHealthy = announce;  // a repair announces the device once it has proved itself
  std::unique_ptr<OutputDevice> next = OutputDevice::OpenPaused(mixer_, request, clock_, cause);
  if (!next) return false;
  mixer_.SetPostSignal(nullptr);
  // One device renders at a time: the old one's last period ramps out (a failed one still calls
  // back), then the new one takes the mix over where it stopped and ramps in.
  if (device_ && !device_->Resting()) device_->RampOutAndStop();
  device_.reset();
  device_ = std::move(next);
  device_->Start();
  return true;
}

bool DeviceOutput::Refused(const char* what, std::string* cause) const {
  if (device_ && !device_->FallbackReason().empty()) {
    *cause = "no device opened at init (playing silently on the dummy driver: " + device_->FallbackReason() +
             "), so " + what;
    return true;
  }
  return false;
}

bool DeviceOutput::EnumerateDevices(int* count, std::string* cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Refused("there are no devices to list", cause)) return false;
  if (!ListDevices(&names_, cause)) return false;
  enumerated_ = true;
  *count = static_cast<int>(names_.size());
  return true;
}

bool DeviceOutput::DeviceName(int index, std::string* name, std::string* cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Refused("there are no device names", cause)) return false;
  if (!enumerated_) {
    if (!ListDevices(&names_, cause)) return false;
    enumerated_ = true;
  }
  if (index < 0 || static_cast<size_t>(index) >= names_.size()) {
    *cause = "index " + std::to_string(index) + " is out of range (0.." +
             std::to_string(static_cast<long long>(names_.size()) - 1) +
             ", as Opus_GetOutputDeviceCount last counted)";
    return false;
  }
  *name = names_[static_cast<size_t>(index)];
  return true;
}

bool DeviceOutput::SetOutputDevice(const std::string& name, std::string* cause) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (Refused("there is no device to switch", cause)) return false;
  if (device_ && name == chosen_ && !lost_ && !device_->Failed()) return true;  // already there
  // The new device opens beside the old one, which then hands the mix over. The library keeps
  // its period (SDL was asked for it again; the output line says what the device gave). SDL's
  // dummy driver opens one device at a time (and leaks a little on each refused open): the old
  // one goes first there.
  const bool closesFirst = device_ && !device_->Resting() && device_->Driver() == "dummy";
  if (closesFirst || !MoveTo(name, false, cause)) {
    if (!device_) return false;  // none was open (a failed switch before): still none
    // A driver that opens one device at a time (SDL's dummy, an exclusive card): the old one
    // closes first, and comes back when the new one does not open.
    const DeviceRequest old = Request(chosen_);
    mixer_.SetPostSignal(nullptr);
    if (!device_->Resting()) device_->RampOutAndStop();
    device_.reset();
    std::unique_ptr<OutputDevice> next = OutputDevice::OpenPaused(mixer_, Request(name), clock_, cause);
    const bool switched = next != nullptr;
    std::string reopenCause;
    if (!next) next = OutputDevice::OpenPaused(mixer_, old, clock_, &reopenCause);
    if (!next) {
      *cause += "; the device in use did not open again either: " + reopenCause;
      return false;  // no output until a switch succeeds
    }
    device_ = std::move(next);
    device_->Start();
    if (!switched) return false;
  }
  chosen_ = name;
  lost_ = false;
  onDefault_ = false;
  announce_ = OutputEvent(0);
  notify_(kOutputSwitched, name);
  return true;
}

bool DeviceOutput::ChosenDevice(std::string* name, std::string* cause) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (Refused("there is no device in use", cause)) return false;
  *name = chosen_;
  return true;
}

std::string DeviceOutput::Description() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!device_) return "no device (a switch failed: the next one opens one)";
  std::string text = device_->Description();
  if (lost_ && onDefault_) text += "; " + Named(chosen_) + " is lost: the default plays meanwhile";
  return text;
}

std::string DeviceOutput::FallbackReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_ ? device_->FallbackReason() : std::string();
}

bool DeviceOutput::Resting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_ && device_->Resting();
}

int64_t DeviceOutput::DeviceStartedAt() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return device_ ? device_->StartedAtFrame() : -1;
}

bool DeviceOutput::Lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

}  // namespace tavrine
