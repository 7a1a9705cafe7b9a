#include "api/arguments.h"

#include <algorithm>
#include <cmath>
#include <string>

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

}  // namespace tavrine
