// The output's events as the host's callback (Opus_SetOutputCallback) got them, with the frame the
// device in use began on when each was told (device tests).
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/device_output.h"
#include "core/library_context.h"
#include "render_helpers.h"

namespace tavrine::testing {

struct OutputEvents {
  std::mutex mutex;
  std::vector<std::pair<int32_t, std::string>> got;
  std::vector<int64_t> startedAt;  // DeviceOutput::DeviceStartedAt as each event was told; -1: none

  static void Record(int32_t event, const char* detail, void* user) {
    auto* self = static_cast<OutputEvents*>(user);
    const DeviceOutput* output = LibraryContext::Current()->deviceOutput();
    const int64_t started = output ? output->DeviceStartedAt() : -1;
    std::lock_guard<std::mutex> lock(self->mutex);
    self->got.emplace_back(event, detail ? detail : "(null)");
    self->startedAt.push_back(started);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return got.size();
  }
};

// Waits (up to a minute, for a loaded machine) until `done` holds.
template <class Done>
bool Await(Done done) {
  return WaitFor(done, std::chrono::seconds(60));
}

}  // namespace tavrine::testing
