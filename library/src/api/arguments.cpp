#include "api/arguments.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "core/audio_format.h"
#include "core/output_clock.h"
#include "core/player.h"
#include "support/last_error.h"

namespace tavrine {

static_assert(kRateRange.low == Player::kMinRate && kRateRange.high == Player::kMaxRate);

bool Bounded(const char* operation, const char* what, float value, FloatRange range,
             float* bounded) noexcept {
  if (std::isnan(value)) {
    try {
      SetLastError(operation, std::string(what) + " is not a number (ignored)");
    } catch (...) {
      SetLastError(operation, "a value is not a number (ignored)");
    }
    return false;
  }
  // + 0.0f turns -0 into 0, so that no getter or debug text shows "-0".
  *bounded = std::clamp(value, range.low, range.high) + 0.0f;
  return true;
}

bool OutputFrameValid(const char* operation, int64_t outputFrame) noexcept {
  if (outputFrame >= 0) return true;
  try {
    SetLastError(operation, "the output frame " + std::to_string(outputFrame) + " is negative");
  } catch (...) {
    SetLastError(operation, "the output frame is negative");
  }
  return false;
}

int64_t ScheduledMixFrame(const OutputClock& clock, int64_t outputFrame) noexcept {
  // At 48 kHz the clock's offset, in whole frames, is added to the frame as it is: exact however
  // far ahead (the clock's double would round frames past 2^53 / 48000).
  if (clock.Rate() == kSampleRate) return outputFrame + static_cast<int64_t>(clock.MixFrameOf(0));
  constexpr double kFar = 0x1p62;
  const double at = clock.MixFrameOf(static_cast<uint64_t>(outputFrame));
  return at >= kFar ? static_cast<int64_t>(kFar) : static_cast<int64_t>(std::llround(at));
}

}  // namespace tavrine
