// The float arguments of the entry points, bounded in one place before the core sees them: NaN
// is refused, every other value (infinities included) is clamped into the argument's range.
// Every entry point that takes a float goes through Bounded, so the core only ever gets values
// within range and checks none itself. The frames of the output clock are checked here too.
#pragma once

#include <cstdint>

namespace tavrine {

struct FloatRange {
  float low, high;
};

constexpr FloatRange kVolumeRange{0.0f, 1.0f};
constexpr FloatRange kPanRange{-1.0f, 1.0f};
constexpr FloatRange kRateRange{0.5f, 2.0f};  // Player::kMinRate, Player::kMaxRate

// True with `*bounded` = `value` clamped into `range` (-0 as 0); false, with "<operation>: <what>
// is not a number (ignored)" as the last error, when `value` is NaN: the entry point then fails
// and changes nothing.
bool Bounded(const char* operation, const char* what, float value, FloatRange range, float* bounded) noexcept;

// True when `outputFrame`, a frame of the output clock, is not negative (every later frame is
// taken, however far ahead); false, with "<operation>: the output frame <n> is negative" as the
// last error.
bool OutputFrameValid(const char* operation, int64_t outputFrame) noexcept;

class OutputClock;
// The mixer frame a start or stop scheduled on output frame `outputFrame` (not negative) is placed
// at: the one the clock says leaves as that frame (OutputClock::MixFrameOf), exact at 48 kHz,
// the nearest at another rate; negative for the first frames of an init (the limiter's initial
// silence). Frames beyond any run (2^62 mixer frames) stay that far ahead.
int64_t ScheduledMixFrame(const OutputClock& clock, int64_t outputFrame) noexcept;

}  // namespace tavrine
